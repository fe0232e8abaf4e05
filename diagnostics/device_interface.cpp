/*
 * Runs the bus-poll thread, keeps the device records per bus and provides the frame in which
 * device operations execute. RunDeviceOperation finds the record and passes it to the operation's
 * steps with a bound task, whose incoming messages go to OnDeviceMessage. The record tables are
 * used under the recursive interface lock, which lets the helpers here lock again inside an
 * operation. Teardown has a fixed order: the poll thread is joined first, without the interface
 * lock, and the tables are emptied afterwards under it.
 */
#include "diagnostics/device_interface.hpp"
#include "diagnostics/response_flags.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/export_guard.hpp"
#include "core/os/thread.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

using platform::can::DevIsoTask;
using platform::can::IsoTask;

constexpr int kPollPeriodMs = 20;
constexpr const char* kPollThreadName = "QORV:DiagPoll";

// Bits of a descriptor's responseFlags: device information and status read.
// A device found behind another device's data port.
constexpr uint32_t kScanReadBits = 0x3;
constexpr uint32_t kManufacturerBits = 0xFF0000;
constexpr uint32_t kManufacturer = 0x040000;

// From 0, five relaxing steps reach both limits: 5 x 1 ms and 5 x 600 µs = 3000 µs.
constexpr uint8_t kSeparationStepMs = 1;
constexpr int32_t kScanPauseStepUs = 600;

bool Contains(const char (&text)[64], const char* part) {
  const std::string value(text, strnlen(text, sizeof text));
  return value.find(part) != std::string::npos;
}

}  // namespace

QorvDeviceInterface::QorvDeviceInterface(std::string versionsRoot) : versionsRoot_(std::move(versionsRoot)) {
  // Started in the body, when every member exists, because the thread uses stopEvent_ and
  // discovery_ at once.
  pollThread_ = std::thread(&QorvDeviceInterface::PollBuses, this);
}

QorvDeviceInterface::~QorvDeviceInterface() {
  scanInterrupt_.store(true);
  StopPollThread();
  ReleaseDeviceList();
}

void QorvDeviceInterface::PollBuses() {
  os::SetCurrentThreadName(kPollThreadName);
  // The wait is both the poll period and the stop check: a time-out runs a step, the signal ends
  // the loop. The period is thus 20 ms plus the time of the step.
  while (!stopEvent_.WaitForSignal(kPollPeriodMs)) {
    GuardVoid("QorvDeviceInterface::PollBuses", [this] { discovery_.Update(); });
  }
}

void QorvDeviceInterface::StopPollThread() {
  scanInterrupt_.store(true);  // a running scan gives way
  // Keeps the joinable test and the join together, so two callers cannot both join the thread.
  std::lock_guard guard(threadLock_);
  stopEvent_.Signal();
  // A thread cannot join itself, so a call from the poll thread only signals. After the first
  // join, later calls also end here.
  if (!pollThread_.joinable() || pollThread_.get_id() == std::this_thread::get_id()) return;
  pollThread_.join();
}

void QorvDeviceInterface::ReleaseDeviceList() {
  // The poll thread walks the discovery table; stop it before the table goes so no thread keeps
  // a discovery it found there, and clear the table under the lock that callers find it under.
  StopPollThread();
  // Declared outside the locked block, so the records are destroyed after the lock is released.
  std::map<std::string, BusTable> gone;
  {
    std::lock_guard guard(lock_);
    gone.swap(deviceTables_);
    discovery_.Clear();
    // Swapping with a temporary frees the string's memory, which clear() need not do.
    std::string().swap(versionsRoot_);
  }
}

size_t QorvDeviceInterface::GetDeviceList(std::vector<DeviceDescriptor>& out) {
  std::lock_guard guard(lock_);
  out.clear();
  for (const auto& bus : deviceTables_) {
    for (const auto& entry : bus.second) {
      const DeviceDescriptor& d = entry.second->descriptor;
      if (d.deviceArbId == 0) continue;
      // Both bits must be set; a record with only its information read is left out.
      if ((d.responseFlags & (kInformationRead | kStatusRead)) != (kInformationRead | kStatusRead)) continue;
      if (Contains(d.firmwareVersion, "stopped responding") || Contains(d.firmwareVersion, "stale")) continue;
      out.push_back(d);
    }
  }
  // Still under the lock, because ReleaseDeviceList empties versionsRoot_ under it.
  WriteVersionFiles(versionsRoot_, out);
  return out.size();
}

int32_t QorvDeviceInterface::RunDeviceOperation(const DeviceDescriptor& device, const Operation& operation,
                                                const OperationSteps& steps) {
  if (upgradeInProgress_.load()) return StatusCode::TaskIsBusy;
  // Raised before the lock is requested: a running scan can then give way instead of keeping this
  // call waiting for its full pass.
  if (operation.raiseScanInterrupt) scanInterrupt_.store(true);
  std::lock_guard guard(lock_);
  std::unique_ptr<IsoTask> task;
  if (operation.isoPollPeriodUs > 0) {
    task = std::make_unique<IsoTask>(operation.isoPollPeriodUs,
                                     [this](const char* bus, uint32_t arbId, const uint8_t* data, uint64_t length) {
                                       OnDeviceMessage(bus, arbId, data, length);
                                     });
  }
  // `device` is read only before the steps run, since AssignDeviceID and SaveDeviceName overwrite
  // that same descriptor within theirs.
  const std::string bus(device.busName, strnlen(device.busName, sizeof device.busName));
  int32_t status = StatusCode::OK;
  const auto [record, descriptor] = ResolveDeviceRecord(status, FindDeviceRecord(bus, device.deviceArbId));
  std::unique_ptr<DevIsoTask> bound;
  // Declared after the task it refers to, so it is destroyed first; both go before the lock is
  // released.
  if (task && record != nullptr) bound = std::make_unique<DevIsoTask>(*task, descriptor);
  // An OK status guarantees a record here, but the task is null when the poll period is 0.
  if (status == StatusCode::OK) status = steps(*record, *descriptor, bound.get());
  if (operation.resetPacing) ResetPacing();
  return status;
}

std::pair<QorvDeviceInterface::DeviceRecord*, QorvDeviceInterface::DeviceDescriptor*>
QorvDeviceInterface::ResolveDeviceRecord(int32_t& status, DeviceRecord* record) {
  if (status != StatusCode::OK) return {nullptr, nullptr};
  if (record == nullptr) {
    status = StatusCode::InvalidDeviceSpec;
    return {nullptr, nullptr};
  }
  return {record, &record->descriptor};
}

// The lock taken here ends with the return, so a caller must hold the interface lock itself for as
// long as it uses the pointer.
QorvDeviceInterface::DeviceRecord* QorvDeviceInterface::FindDeviceRecord(const std::string& bus, uint32_t id) {
  std::lock_guard guard(lock_);
  BusTable& table = deviceTables_[bus];
  const auto found = table.find(id);
  return found == table.end() ? nullptr : found->second.get();
}

QorvDeviceInterface::DeviceRecord* QorvDeviceInterface::FindDataPortRecord(const std::string& bus, uint32_t id) {
  if ((id & 0xFC00) != 0xFC00) return nullptr;
  // Clears bits 6-9 and turns class 63 into 61: 0x0404FC45 becomes 0x0404F405.
  const uint32_t dataPortId = (id & ~0x3C0u & ~0x800u) | 0x400 | 0xF000;
  std::lock_guard guard(lock_);
  BusTable& table = deviceTables_[bus];
  const auto found = table.find(dataPortId);
  return found == table.end() ? nullptr : found->second.get();
}

QorvDeviceInterface::DeviceRecord* QorvDeviceInterface::GetOrCreateDeviceRecord(const std::string& bus, uint32_t id,
                                                                                  uint32_t channel) {
  std::lock_guard guard(lock_);
  // Indexing adds an empty slot for a new id, which is filled below. An existing record keeps its
  // channel and sequence number, and `channel` is ignored.
  std::unique_ptr<DeviceRecord>& record = deviceTables_[bus][id];
  if (!record) {
    record = std::make_unique<DeviceRecord>();
    record->descriptor.deviceArbId = id;
    record->descriptor.channelArbId = channel;
    record->seq = nextRecordNumber_.fetch_add(1);
    std::snprintf(record->descriptor.busName, sizeof record->descriptor.busName, "%s", bus.c_str());
  }
  return record.get();
}

void QorvDeviceInterface::ResetPacing() {
  std::lock_guard guard(lock_);
  separationTime_.store(0);
  scanPauseUs_.store(0);
  for (auto& bus : deviceTables_) {
    for (auto& entry : bus.second) {
      DeviceDescriptor& d = entry.second->descriptor;
      // Only ids with 0x04 in bits 16-23 that are also flagged as data-port devices are reset.
      if ((d.deviceArbId & kManufacturerBits) == kManufacturer && (d.responseFlags & kDataPortDevice) != 0) {
        d.scanFlags &= ~kScanReadBits;
      }
    }
  }
}

void QorvDeviceInterface::RelaxPacing() {
  if (separationTime_.load() < kScanSeparationTimeMs) separationTime_.fetch_add(kSeparationStepMs);
  const int32_t pause = scanPauseUs_.load();
  if (pause < kScanPauseUs) scanPauseUs_.store(std::min(pause + kScanPauseStepUs, kScanPauseUs));
}

void QorvDeviceInterface::WaitScanPause() const {
  const int32_t pauseUs = scanPauseUs_.load();
  if (pauseUs <= 0) return;
  // Rounds up to whole milliseconds: 600 µs waits 1 ms, 1800 µs waits 2 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds((pauseUs + 999) / 1000);
  std::this_thread::sleep_until(deadline);
}

namespace testing {

// Discovery and the record numbering are left as they are. Of two descriptors with the same bus
// and id, the later one wins.
void ReplaceDeviceList(QorvDeviceInterface& devices, std::vector<CANDeviceInterface::DeviceDescriptor> list) {
  std::lock_guard guard(devices.lock_);
  devices.deviceTables_.clear();
  for (const CANDeviceInterface::DeviceDescriptor& descriptor : list) {
    const std::string bus(descriptor.busName, strnlen(descriptor.busName, sizeof descriptor.busName));
    auto record = std::make_unique<QorvDeviceInterface::DeviceRecord>();
    record->descriptor = descriptor;
    record->deviceType = static_cast<uint8_t>((descriptor.deviceArbId >> 24) & 0x1F);  // as the identity reply's id gives it
    record->seq = devices.nextRecordNumber_.fetch_add(1);
    devices.deviceTables_[bus][descriptor.deviceArbId] = std::move(record);
  }
}

// The lock is recursive, so it holds back operations on other threads only, until the returned
// object is destroyed or unlocked.
std::unique_lock<std::recursive_mutex> HoldInterfaceLock(QorvDeviceInterface& devices) {
  return std::unique_lock<std::recursive_mutex>(devices.lock_);
}

// Sets only the flag that RunDeviceOperation tests; upgradeClaimed_ is not touched.
void SetUpgradeInProgress(QorvDeviceInterface& devices, bool inProgress) {
  devices.upgradeInProgress_.store(inProgress);
}

}  // namespace testing

}  // namespace qorv::tarvane::diagnostics
