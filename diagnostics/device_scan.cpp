// The incremental device scan. Each call, per bus from where the previous one
// stopped: the host-version frame, one broadcast 3E 00 whose alive replies
// create or refresh the records (60 ms of listening), then the in-depth queries
// of up to 4 of the maker's devices (alive, information, status, stored name
// and data-port device) through their temporary addresses. A bus pass ends by
// keeping the devices that answered, marking stale the silent ones with a
// model and dropping the others; a pass spread over several calls ends in the
// call that reaches its last record.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/error_report.hpp"
#include "core/version.hpp"
#include "diagnostics/device_interface.hpp"
#include "diagnostics/response_flags.hpp"
#include "tarvane/platform_can.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

using platform::kLogDevice;
using platform::can::DevIsoTask;
using platform::can::IsoTask;

constexpr const char* kTag = "diag";

constexpr int32_t kTaskPollUs = 3000;
// Shared by all buses visited in one call, not granted per bus.
constexpr int kDeviceBudget = 4;

constexpr uint32_t kHostVersionId = 0x402BF;
constexpr uint32_t kScanRequestId = 0x4F93F;
constexpr uint32_t kScanResponseId = 0x804FC40;
constexpr uint32_t kSessionFilter = 0x4F000;
// Only bits 12-23 are compared, so 0x0204FC45 and 0x0204F943 both match 0x4F000: classes 60 to 63
// pass, for any device type and number.
constexpr uint32_t kSessionMask = 0xFFF000;
constexpr uint16_t kBroadcastListenMs = 60;

constexpr uint32_t kManufacturerBits = 0xFF0000;
constexpr uint32_t kManufacturer = 0x040000;

// The bits the status reply (FB) sets.
constexpr uint32_t kStatusReplyBits = kStatusRead | kApplicationRuns | kStoresNameAndConfigs | kConfigImageReadable |
                                      kReportsDataPortA | kReportsDataPortB | kBlinkVariant | kSimulated;

// These bits live in scanFlags, apart from responseFlags, and record which in-depth queries have
// succeeded. A data-port device with both set isn't queried again.
constexpr uint32_t kScanInformation = 0x1;
constexpr uint32_t kScanStatus = 0x2;
constexpr uint32_t kScanBoth = kScanInformation | kScanStatus;

constexpr uint16_t kAliveWaitMs = 20;
constexpr uint16_t kInformationWaitMs = 200;
constexpr int kInformationTries = 3;
constexpr int kRetryPauseMs = 20;
constexpr uint16_t kStatusWaitMs = 100;
constexpr uint16_t kBootloaderWaitMs = 200;
constexpr uint16_t kNameWaitMs = 200;

// The data-port device of a device: its id in class 61 form.
constexpr uint32_t kDataPortClearBits = 0xBC0;
// Clearing 0xBC0 removes bit 11 and the index: 0x0204FC05 becomes 0x0204F405, the same key that
// ApplyNewId builds.
constexpr uint32_t kDataPortClass = 0xF400;

// A zero timeout only polls the event and doesn't block.
bool Cancelled(const threading::ManualEvent& cancel) { return cancel.WaitForSignal(0); }

bool OfMaker(uint32_t id) { return (id & kManufacturerBits) == kManufacturer; }

template <size_t N>
void Put(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text);
}

}  // namespace

// Runs one slice of the scan with lock_ held and returns the number of records in all tables,
// stale ones and other makers' included. Between calls the position is kept in scanBus_,
// scanResumeCount_ and scanPastLastBus_. On cancellation the result is a status code cast to
// size_t, so callers must test for that before using it as a count.
size_t QorvDeviceInterface::GetNumberOfDevices(const threading::ManualEvent& cancel) {
  std::lock_guard guard(lock_);
  // An interrupt counts only if it is raised after this point.
  scanInterrupt_.store(false);
  IsoTask task(kTaskPollUs, [this](const char* bus, uint32_t arbId, const uint8_t* data, uint64_t length) {
    OnDeviceMessage(bus, arbId, data, length);
  });

  if (scanPastLastBus_) {
    // The bus list is read again only when a new round starts. Indexing adds an empty table for a
    // new bus and leaves existing records alone. With no bus at all the flag stays set and the
    // loop below is skipped.
    for (const std::string& bus : platform::can::GetCANbusList()) deviceTables_[bus];
    if (!deviceTables_.empty()) {
      scanBus_ = deviceTables_.begin()->first;
      scanPastLastBus_ = false;
    }
  }

  int major = 0;
  int minor = 0;
  version::GetVersionNumbers(&major, &minor);
  const uint8_t hostVersion[4] = {0x02, static_cast<uint8_t>(major), static_cast<uint8_t>(minor), 0x00};
  int budget = kDeviceBudget;
  while (!scanInterrupt_.load() && !scanPastLastBus_) {
    const auto position = deviceTables_.find(scanBus_);
    if (position == deviceTables_.end()) {  // the tables were released meanwhile
      scanPastLastBus_ = true;
      break;
    }
    const std::string bus = position->first;
    platform::can::CANbus_SendFrame(kHostVersionId, hostVersion, sizeof hostVersion, bus.c_str(), false);
    task.Channel() = platform::can::Iso15765(bus.c_str(), receiveBuffer_, kReceiveBufferSize, kScanRequestId,
                                             kScanResponseId, kScanRequestId, separationTime_.load(),
                                             kSessionFilter, kSessionMask);
    // When cancellation is pending the broadcast is skipped; ScanBusDevices then reports it at the
    // first of the maker's records it works on.
    if (!Cancelled(cancel)) {
      const uint8_t alive[2] = {0x3E, 0x00};
      if (task.Send(alive, sizeof alive, true) != 0) platform::LogMessage(kLogDevice, kTag, "tx not empty");
      task.Spin(kBroadcastListenMs);
    }
    uint64_t visited = 0;
    const int32_t status = ScanBusDevices(bus, position->second, scanResumeCount_, budget, visited, cancel, task);
    // Going through int64_t keeps the sign, so a negative status comes out as a very large value.
    // The resume position isn't advanced.
    if (status != StatusCode::OK) return static_cast<size_t>(static_cast<int64_t>(status));
    // The position is a count of records, not an iterator. With six of the maker's devices, the
    // first call visits 4 and stops at the fifth; the next skips 4, visits 2, reaches 6 and moves
    // on to the next bus.
    scanResumeCount_ += visited;
    // The comparison is >= because FinishBusPass may have erased records, leaving fewer than were
    // visited.
    if (scanResumeCount_ >= position->second.size()) {
      scanResumeCount_ = 0;
      const auto next = std::next(position);
      if (next == deviceTables_.end()) {
        scanPastLastBus_ = true;
      } else {
        scanBus_ = next->first;
      }
    }
    task.Channel().Close();
    if (budget <= 0) break;
  }
  RelaxPacing();
  size_t count = 0;
  for (const auto& table : deviceTables_) count += table.second.size();
  return count;
}

// Returns OK both for a finished pass and for one that ran out of budget; the caller tells them
// apart by visited. The only other result is AppIsTerminating, checked between the queries so that
// cancellation doesn't wait for the whole pass.
int32_t QorvDeviceInterface::ScanBusDevices(const std::string& bus, BusTable& table, uint64_t skip, int& budget,
                                            uint64_t& visited, const threading::ManualEvent& cancel,
                                            IsoTask& task) {
  if (table.empty()) {
    FinishBusPass(table);
    return StatusCode::OK;
  }
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (skip > 0) {
      --skip;
      continue;
    }
    ++visited;
    DeviceRecord& record = *it->second;
    DeviceDescriptor& d = record.descriptor;
    DevIsoTask bound(task, &d);
    // Other makers' records count as visited, which keeps the resume position right, but they use
    // up no budget.
    if (!OfMaker(d.deviceArbId)) continue;
    if (--budget < 0 || scanInterrupt_.load()) {
      // The pass goes on in a later call: the records it has not reached yet
      // stay, so that it finds them where it resumes.
      --visited;
      return StatusCode::OK;
    }
    if (Cancelled(cancel)) return StatusCode::AppIsTerminating;
    // Already fully queried. ScanDataPortDevice clears these bits when the owning device stops
    // reporting its data port, which makes the record eligible again.
    if ((d.responseFlags & kDataPortDevice) != 0 && (d.scanFlags & kScanBoth) == kScanBoth) continue;
    if (discovery_.DeviceToTemp(bus, d.deviceArbId, d.channelArbId) == 0) {
      MarkStale(record);
      continue;
    }
    if (Cancelled(cancel)) return StatusCode::AppIsTerminating;
    SetupDeviceChannel(bound, record, kUseScanPacing);
    if (bound.RequestTwoBytes(0x3E, 0x00, kAlive, kAliveWaitMs, true) != StatusCode::OK) continue;

    // Information has to come before status: decoding the status reply needs the firmware version,
    // and the information reply empties softStatus, which would wipe a text written earlier. Only
    // cancellation gives a result other than OK here; a device that fails to send its information
    // still goes on to the status query.
    if (QueryDeviceInformation(bound, record, cancel) != StatusCode::OK) return StatusCode::AppIsTerminating;
    if (Cancelled(cancel)) return StatusCode::AppIsTerminating;
    WaitScanPause();
    QueryDeviceStatus(bound, record);

    const uint32_t sharing = discovery_.CountDevicesWithId(bus, d.deviceArbId);
    // The warning goes in front of the status: "There are 2 devices with this Device ID. Running
    // Application." It doesn't pile up over passes, since QueryDeviceStatus has just rewritten
    // softStatus.
    if (sharing >= 2) {
      const std::string text = "There are " + std::to_string(sharing) + " devices with this Device ID. " +
                               std::string(d.softStatus, strnlen(d.softStatus, sizeof d.softStatus));
      Put(d.softStatus, text.c_str());
    }

    if (Cancelled(cancel)) return StatusCode::AppIsTerminating;
    if ((d.responseFlags & kStoresNameAndConfigs) != 0) {
      WaitScanPause();
      // Bit and text are emptied before asking, so a request without an answer can't leave an
      // earlier name looking current. 0xC8 + 0x40 wraps to 0x08, the stored-name reply.
      d.responseFlags &= ~kStoredNameRead;
      record.storedName[0] = '\0';
      bound.RequestByte(0xC8, kStoredNameRead, kNameWaitMs, true);
    }

    if (!Cancelled(cancel)) {
      if ((d.responseFlags & (kStoresNameAndConfigs | kStoredNameRead)) != 0 && record.storedName[0] != '\0') {
        std::snprintf(d.name, sizeof d.name, "%.*s", static_cast<int>(sizeof d.name - 1), record.storedName);
        d.responseFlags |= kShowsStoredName;
      } else {
        // Only the bit is dropped; the text in d.name stays as it was.
        d.responseFlags &= ~kShowsStoredName;
      }
    }

    if (Cancelled(cancel)) return StatusCode::AppIsTerminating;
    // Both bits must be set; one alone counts as no data port.
    const bool hasDataPort = (d.responseFlags & (kReportsDataPortA | kReportsDataPortB)) ==
                             (kReportsDataPortA | kReportsDataPortB);
    if (ScanDataPortDevice(bus, record, hasDataPort, cancel, task) != StatusCode::OK) {
      return StatusCode::AppIsTerminating;
    }
    if (Cancelled(cancel)) return StatusCode::AppIsTerminating;
  }
  FinishBusPass(table);
  return StatusCode::OK;
}

// Asks up to three times, setting the channel up afresh each time. With the waits used here a
// silent device costs about 3 * 200 + 2 * 20 = 640 ms. Failure is only logged and still returns
// OK; kScanInformation is what tells success.
int32_t QorvDeviceInterface::QueryDeviceInformation(DevIsoTask& task, DeviceRecord& record,
                                                    const threading::ManualEvent& cancel) {
  for (int attempt = 1; attempt <= kInformationTries; ++attempt) {
    SetupDeviceChannel(task, record, kUseScanPacing);
    if (task.RequestByte(0xB0, kInformationRead, kInformationWaitMs, true) == StatusCode::OK) {
      if (attempt > 1) platform::LogFormatted(kLogDevice, kTag, "TP broke but worked after retry %d", attempt);
      record.descriptor.scanFlags |= kScanInformation;
      return StatusCode::OK;
    }
    if (Cancelled(cancel)) return StatusCode::AppIsTerminating;
    // No pause follows the last attempt, as nothing is sent after it.
    if (attempt < kInformationTries) task.Spin(kRetryPauseMs);
  }
  platform::LogMessage(kLogDevice, kTag, "TP broke after three tries.");
  return StatusCode::OK;
}

// Reads the status and turns it into the softStatus text. Old status bits are cleared first
// because the reply handler only sets them; after two failed requests the device therefore shows
// no capabilities and an empty text.
void QorvDeviceInterface::QueryDeviceStatus(DevIsoTask& task, DeviceRecord& record) {
  DeviceDescriptor& d = record.descriptor;
  d.responseFlags &= ~kStatusReplyBits;
  // The && makes the second request a retry: it is sent only if the first one failed.
  if (task.RequestByte(0xBB, kStatusRead, kStatusWaitMs, true) != StatusCode::OK &&
      task.RequestByte(0xBB, kStatusRead, kStatusWaitMs, true) != StatusCode::OK) {
    d.softStatus[0] = '\0';
    return;
  }
  d.scanFlags |= kScanStatus;
  const char* text = "Unknown.";
  if ((d.responseFlags & kApplicationRuns) != 0) {
    if ((d.responseFlags & kSimulated) != 0) {
      text = "Simulated Device.";
    } else if (IsDrakmorFirmwareTooOld(record)) {
      text = "Too Old Firmware.";
    } else {
      text = "Running Application.";
    }
  } else {
    // Status read, no application: the bootloader answers.
    d.responseFlags &= ~(kBootloaderInfo | kHoldsApplication | kBootloaderMinValid);
    // The three bits were cleared just above, so kHoldsApplication read below can only stem from a
    // reply that came after that.
    if (task.RequestByte(0xB5, kBootloaderInfo, kBootloaderWaitMs, true) == StatusCode::OK) {
      text = (d.responseFlags & kHoldsApplication) != 0 ? "Bootloader with App, LED is blinking green/orange."
                                                         : "Bootloader, LED is blinking green/orange.";
    } else {
      text = "";
    }
  }
  Put(d.softStatus, text);
}

// Keeps the data-port record in step with its owner. Once the owner no longer reports a data port,
// the record's information and scan bits are cleared, so that it is queried afresh if the port
// returns. A data-port device that has no temporary address or doesn't answer isn't an error;
// AppIsTerminating is returned only on cancellation.
int32_t QorvDeviceInterface::ScanDataPortDevice(const std::string& bus, DeviceRecord& record, bool hasDataPort,
                                                const threading::ManualEvent& cancel, const IsoTask& task) {
  const uint32_t id = record.descriptor.deviceArbId;
  if (!hasDataPort) {
    if (DeviceRecord* port = FindDataPortRecord(bus, id)) {
      port->descriptor.responseFlags &= ~kInformationRead;
      port->descriptor.scanFlags &= ~kScanBoth;
    }
    return StatusCode::OK;
  }
  DeviceRecord* port = GetOrCreateDeviceRecord(bus, (id & ~kDataPortClearBits) | kDataPortClass, 0);
  DeviceDescriptor& d = port->descriptor;
  d.responseFlags |= kDataPortDevice;
  IsoTask own(task);  // a transport state of its own
  DevIsoTask bound(own, &d);
  const uint32_t count = discovery_.DeviceToTemp(bus, d.deviceArbId, d.channelArbId);
  if (count == 0 || (d.scanFlags & kScanBoth) == kScanBoth) return StatusCode::OK;
  if (Cancelled(cancel)) return StatusCode::AppIsTerminating;
  SetupDeviceChannel(bound, *port, kUseScanPacing);
  if (bound.RequestTwoBytes(0x3E, 0x00, kAlive, kAliveWaitMs, true) != StatusCode::OK) return StatusCode::OK;
  if (QueryDeviceInformation(bound, *port, cancel) != StatusCode::OK) return StatusCode::AppIsTerminating;
  if (Cancelled(cancel)) return StatusCode::AppIsTerminating;
  QueryDeviceStatus(bound, *port);
  return StatusCode::OK;
}

// Must run only after the whole table has been walked: a record not yet reached may lack its
// information bit and would be erased or marked stale too early. Erasing frees the record, so
// pointers to it must not be kept across this call.
void QorvDeviceInterface::FinishBusPass(BusTable& table) {
  for (auto it = table.begin(); it != table.end();) {
    DeviceRecord& record = *it->second;
    const DeviceDescriptor& d = record.descriptor;
    if (!OfMaker(d.deviceArbId) || (d.responseFlags & (kAlive | kInformationRead)) == (kAlive | kInformationRead)) {
      ++it;
    } else if (d.model[0] != '\0') {
      MarkStale(record);
      ++it;
    } else {
      it = table.erase(it);
    }
  }
}

bool QorvDeviceInterface::IsDrakmorFirmwareTooOld(const DeviceRecord& record) {
  // Major and minor are packed so that one comparison orders them: 20.3 is 0x1403, 20.2 is 0x1402
  // and too old, and 19.9 is 0x1309 and too old as well.
  constexpr unsigned kFirstSupported = 20u << 8 | 3u;
  return std::strcmp(record.descriptor.model, "Drakmor") == 0 &&
         (unsigned{record.firmwareMajor} << 8 | record.firmwareMinor) < kFirstSupported;
}

// The text is rebuilt from the numeric fields rather than appended to, so marking a record twice
// doesn't repeat the remark. The next information reply overwrites it.
void QorvDeviceInterface::MarkStale(DeviceRecord& record) {
  std::snprintf(record.descriptor.firmwareVersion, sizeof record.descriptor.firmwareVersion,
                "%u.%u (Device is not responding, this is stale)", record.firmwareMajor, record.firmwareMinor);
}

}  // namespace qorv::tarvane::diagnostics
