// The firmware field upgrade of the device interface: a KZM image written to
// a device's bootloader over ISO 15765-2.
//
// Requests and the responseFlags bits their replies set:
//   B9 enter the bootloader (0x2)   BB status (0x80; 0x100: the application runs)
//   B5 bootloader information (0x10; 0x20 it holds an application; 0x400 its
//      lowest accepted application version)
//   B7 erase (0x4)                  B1 write a sector: address big-endian, data (0x8)
//   CC write a chunk of a sector: offset, length (big-endian 16 bits), at most
//      110 bytes; CD commit it: address big-endian (0x8; data-port devices)
//   B8 start the application (0x40)
//
// The device resets into its bootloader and back: each time the bus's
// discovery hands it a new temporary address, which the upgrade asks for and
// rebinds its channel to. The discovery is frozen for the whole flash so its
// front tables keep the device while it re-enumerates.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "diagnostics/device_interface.hpp"
#include "diagnostics/response_flags.hpp"
#include "diagnostics/kzm_file.hpp"
#include "tarvane/platform_can.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

using platform::can::DevIsoTask;
using DeviceRecord = QorvDeviceInterface::DeviceRecord;
using DeviceDescriptor = QorvDeviceInterface::DeviceDescriptor;

constexpr int32_t kTaskPollUs = 100;
constexpr uint16_t kShortWaitMs = 20;
constexpr uint16_t kInfoWaitMs = 200;
constexpr uint16_t kEraseWaitMs = 8000;
constexpr uint16_t kWriteWaitMs = 1000;
constexpr int kTempAddressWaitMs = 3000;
constexpr int kCycleWaitMs = 10000;
constexpr int kDataPortSettleMs = 300;
constexpr int kChannelSettleMs = 10;
constexpr int kRetryPauseMs = 2000;
constexpr int kRestartPauseMs = 100;
constexpr int kRestartRepeats = 10;
constexpr int kBroadcastRepeats = 5;
constexpr int kBroadcastGapMs = 10;
constexpr int kEncorixRebinds = 3;
constexpr int kEncorixAttempts = 6;
constexpr uint32_t kChunkBytes = 110;
constexpr uint16_t kNoVersion = 0xFFFF;

// Two device variants also get the enter and start requests as plain frames.
constexpr uint32_t kEnterBootloaderIds[] = {0x104F93F, 0x204F93F, 0x1504F93F, 0x1604F93F};
constexpr uint32_t kStartApplicationId = 0x4F93F;
constexpr uint8_t kEnterBootloaderFrame[8] = {0x01, 0xB9, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
constexpr uint8_t kStartApplicationFrame[8] = {0x01, 0xB8, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};

// The percent the "progress" route reads; written only by the upgrade.
std::atomic<int> g_progress{0};

void SleepMs(int ms) {
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
}

std::string Text(const char (&field)[64]) { return std::string(field, strnlen(field, sizeof field)); }

void PutBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// One upgrade attempt on one bound device.
class Upgrade {
 public:
  Upgrade(QorvDeviceInterface& devices, DeviceRecord& record, DevIsoTask& task, KzmFile& kzm,
          const threading::ManualEvent& cancel)
      : devices_(devices),
        record_(record),
        d_(record.descriptor),
        task_(task),
        kzm_(kzm),
        cancel_(cancel),
        bus_(Text(record.descriptor.busName)) {
    const std::string model = Text(d_.model);
    encorixH_ = model == "Encorix vers. H";
    special_ = encorixH_ || (model == "Auklin 2" && Text(d_.manufactureDate) == "Sept 26, 2022");
  }

  // Flashes the device, then has the bus enumerated again and waits for a
  // fresh discovery cycle.
  int32_t Run() {
    g_progress.store(3);
    inBootloader_ = (d_.responseFlags & kApplicationRuns) == 0;
    int32_t status = StatusCode::AppIsTerminating;
    if (!Cancelled()) status = Flash();
    devices_.Discovery().RequestEnumeration(bus_, true);
    devices_.Discovery().ClearCycleEvent(bus_);
    if (Cancelled()) return status != StatusCode::OK ? status : static_cast<int32_t>(StatusCode::AppIsTerminating);
    devices_.Discovery().WaitCycle(bus_, kCycleWaitMs);
    return status;
  }

 private:
  // On every way out of the flash: the start frames of the two variants, and
  // the discovery let go.
  struct FlashExit {
    Upgrade& upgrade;
    ~FlashExit() {
      if (upgrade.special_) upgrade.Broadcast(kStartApplicationId, kStartApplicationFrame);
      upgrade.devices_.Discovery().Release(upgrade.bus_);
    }
  };

  bool Cancelled() const { return cancel_.WaitForSignal(0); }

  int32_t Flash() {
    devices_.Discovery().Freeze(bus_);
    FlashExit exit{*this};
    return FlashSteps();
  }

  int32_t FlashSteps() {
    constexpr int32_t kCancelled = StatusCode::AppIsTerminating;
    g_progress.store(4);
    devices_.Discovery().RequestTempAddress(bus_, d_.deviceArbId);
    if (task_.RequestByte(0xB9, kBootloaderEntered, kShortWaitMs, true) != StatusCode::OK) {
      return StatusCode::CouldNotEnterBl;
    }
    if (Cancelled()) return kCancelled;
    if (const int32_t status = Rebind(inBootloader_); status != StatusCode::OK) return status;
    if (Cancelled()) return kCancelled;
    if (encorixH_) {
      for (int i = 0; i < kEncorixRebinds; ++i) {
        devices_.Discovery().RequestTempAddress(bus_, d_.deviceArbId);
        if (Rebind(inBootloader_) != StatusCode::OK) break;
      }
    }

    g_progress.store(6);
    d_.responseFlags &= ~kApplicationRuns;
    if (task_.RequestByte(0xBB, kStatusRead, kShortWaitMs, true) != StatusCode::OK ||
        (d_.responseFlags & kApplicationRuns) != 0) {
      return StatusCode::CouldNotConfirmBl;
    }
    if (Cancelled()) return kCancelled;
    d_.responseFlags &= ~(kBootloaderInfo | kHoldsApplication | kBootloaderMinValid);
    task_.RequestByte(0xB5, kBootloaderInfo, kInfoWaitMs, true);
    if ((d_.responseFlags & kBootloaderMinValid) != 0) {
      const uint16_t lowest =
          static_cast<uint16_t>(record_.bootloaderMinVersion[0] << 8 | record_.bootloaderMinVersion[1]);
      if (kzm_.FileVersion() == kNoVersion || kzm_.FileVersion() < lowest) {
        if ((d_.responseFlags & (kBootloaderInfo | kHoldsApplication)) == (kBootloaderInfo | kHoldsApplication)) {
          devices_.Discovery().ClearCycleEvent(bus_);
          task_.RequestByte(0xB8, kApplicationStarted, kShortWaitMs, true);
        }
        return StatusCode::AppTooOld;
      }
    }
    if (Cancelled()) return kCancelled;
    if (special_) {
      for (const uint32_t id : kEnterBootloaderIds) Broadcast(id, kEnterBootloaderFrame);
    }

    g_progress.store(8);
    if (task_.RequestByte(0xB7, kErased, kEraseWaitMs, true) != StatusCode::OK) return StatusCode::CouldNotErase;
    if (Cancelled()) return kCancelled;

    g_progress.store(10);
    // The image was checked whole before: every sector reads. A sector's
    // address may have its top bit set, so the data, not the address, tells
    // that one was read.
    for (KzmSector sector = kzm_.FirstSector(); sector.data != nullptr; sector = kzm_.NextSector()) {
      if (Cancelled()) return kCancelled;
      const int attempts = encorixH_ ? kEncorixAttempts : 1;
      int32_t status = StatusCode::CouldNotSendFlash;
      for (int attempt = 0; attempt < attempts && status != StatusCode::OK; ++attempt) status = WriteSector(sector);
      if (status != StatusCode::OK) return status;
      const uint32_t percent = kzm_.Progress();
      if (percent >= 11 && percent <= 89) g_progress.store(static_cast<int>(percent));
    }
    if (kzm_.Status() != StatusCode::OK && kzm_.Status() != StatusCode::InvalidKzmNoSects) return kzm_.Status();

    g_progress.store(93);
    if (task_.RequestByte(0xB5, kBootloaderInfo | kHoldsApplication, kInfoWaitMs, true) != StatusCode::OK) {
      return StatusCode::CouldNotValidate;
    }
    g_progress.store(96);
    devices_.Discovery().RequestTempAddress(bus_, d_.deviceArbId);
    if (task_.RequestByte(0xB8, kApplicationStarted, kShortWaitMs, true) != StatusCode::OK) {
      return StatusCode::CouldNotRunApp;
    }
    g_progress.store(97);
    for (int i = 0; i < kRestartRepeats; ++i) {
      SleepMs(kRestartPauseMs);
      task_.RequestByte(0xB8, kApplicationStarted, kShortWaitMs, false);
    }
    if (Cancelled()) return kCancelled;
    if (const int32_t status = Rebind(false); status != StatusCode::OK) return status;
    if (Cancelled()) return kCancelled;

    g_progress.store(99);
    d_.responseFlags &= ~(kStatusRead | kApplicationRuns);
    if (task_.RequestByte(0xBB, kStatusRead, kShortWaitMs, true) != StatusCode::OK) {
      // This model's application does not always answer its first status request.
      return encorixH_ ? static_cast<int32_t>(StatusCode::OK) : static_cast<int32_t>(StatusCode::CouldNotValidate);
    }
    if ((d_.responseFlags & kApplicationRuns) == 0) return StatusCode::CouldNotRunApp;
    return StatusCode::OK;
  }

  int32_t WriteSector(const KzmSector& sector) {
    const auto address = static_cast<uint32_t>(sector.address);
    if ((d_.responseFlags & kDataPortDevice) != 0) return WriteChunked(address, sector.data, sector.length);
    std::vector<uint8_t> message = {0xB1};
    PutBigEndian32(message, address);
    message.insert(message.end(), sector.data, sector.data + sector.length);
    if (task_.RequestBuffer(message.data(), message.size(), false, kFlashWritten, kWriteWaitMs, true) !=
        StatusCode::OK) {
      return StatusCode::CouldNotSendFlash;
    }
    return StatusCode::OK;
  }

  // A request that is tried once more after a pause.
  bool RequestTwice(const std::vector<uint8_t>& message) {
    if (task_.RequestBuffer(message.data(), message.size(), false, kFlashWritten, kWriteWaitMs, true) ==
        StatusCode::OK) {
      return true;
    }
    SleepMs(kRetryPauseMs);
    return task_.RequestBuffer(message.data(), message.size(), false, kFlashWritten, kWriteWaitMs, true) ==
           StatusCode::OK;
  }

  int32_t WriteChunked(uint32_t address, const uint8_t* data, uint32_t length) {
    for (uint32_t offset = 0; offset < length;) {
      const uint32_t chunk = std::min(length - offset, kChunkBytes);
      std::vector<uint8_t> message = {0xCC, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
                                      static_cast<uint8_t>(chunk >> 8), static_cast<uint8_t>(chunk)};
      message.insert(message.end(), data + offset, data + offset + chunk);
      if (!RequestTwice(message)) return StatusCode::CouldNotSendFlash;
      offset += chunk;
    }
    std::vector<uint8_t> commit = {0xCD};
    PutBigEndian32(commit, address);
    return RequestTwice(commit) ? static_cast<int32_t>(StatusCode::OK)
                                : static_cast<int32_t>(StatusCode::CouldNotSendFlash);
  }

  // After a reset: the channel follows the device to its new temporary address.
  int32_t Rebind(bool skip) {
    if (skip) return StatusCode::OK;
    if ((d_.responseFlags & kDataPortDevice) != 0) {
      SleepMs(kDataPortSettleMs);
      return StatusCode::OK;
    }
    uint32_t temp = 0;
    if (devices_.Discovery().WaitTempAddress(bus_, kTempAddressWaitMs, temp) != 0) return StatusCode::DidNotGetDhcp;
    d_.channelArbId = temp;
    devices_.SetupDeviceChannel(task_, record_, QorvDeviceInterface::kUseScanPacing);
    SleepMs(kChannelSettleMs);
    return StatusCode::OK;
  }

  void Broadcast(uint32_t id, const uint8_t (&frame)[8]) {
    for (int i = 0; i < kBroadcastRepeats; ++i) {
      platform::can::CANbus_SendFrame(id, frame, sizeof frame, d_.busName, false);
      SleepMs(kBroadcastGapMs);
    }
  }

  QorvDeviceInterface& devices_;
  DeviceRecord& record_;
  DeviceDescriptor& d_;
  DevIsoTask& task_;
  KzmFile& kzm_;
  const threading::ManualEvent& cancel_;
  const std::string bus_;
  bool encorixH_ = false;
  bool special_ = false;
  bool inBootloader_ = false;
};

}  // namespace

void QorvDeviceInterface::GetUpdateProgress(int& percent, bool& inProgress) const {
  inProgress = upgradeInProgress_.load();
  percent = inProgress ? g_progress.load() : 0;
}

int32_t QorvDeviceInterface::UpdateFirmware(const DeviceDescriptor& device, const uint8_t* image, uint32_t size,
                                            std::string& message, const threading::ManualEvent& cancel) {
  // Claimed at once, not after the wait for the lock: of two requests that
  // arrive together only one may flash the device.
  if (upgradeClaimed_.exchange(true)) {
    message = Text(device.name) + " : " + StatusCode(StatusCode::TaskIsBusy).GetName();
    return StatusCode::TaskIsBusy;
  }
  struct Claim {
    std::atomic<bool>& flag;
    ~Claim() { flag.store(false); }
  } claim{upgradeClaimed_};
  Operation operation;
  operation.isoPollPeriodUs = kTaskPollUs;
  operation.resetPacing = true;
  const int32_t status = RunDeviceOperation(device, operation, [&](DeviceRecord& record, DeviceDescriptor&,
                                                                   DevIsoTask* task) {
    // The whole image is checked before the device is touched: a bad sector
    // found half-way would leave it erased and half written.
    KzmFile kzm;
    kzm.Open(image, size, static_cast<int32_t>(record.productCode));
    int32_t result = kzm.CheckSectors();
    if (result != StatusCode::OK) return result;
    // Reset before the flag goes up: "progress" reads the flag first, so it
    // never shows the last upgrade's percent as this one's.
    g_progress.store(0);
    struct InProgress {
      std::atomic<bool>& flag;
      explicit InProgress(std::atomic<bool>& f) : flag(f) { flag.store(true); }
      ~InProgress() { flag.store(false); }
    } running(upgradeInProgress_);
    result = OpenDeviceExchange(*task, record);
    g_progress.store(2);
    if (result == StatusCode::OK) result = Upgrade(*this, record, *task, kzm, cancel).Run();
    return result;
  });
  message.clear();
  if (status != StatusCode::OK) message = Text(device.name) + " : " + StatusCode(status).GetName();
  return status;
}

}  // namespace qorv::tarvane::diagnostics
