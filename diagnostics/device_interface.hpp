// The diagnostics server's one gateway to the devices on the buses. It keeps,
// per bus, the records of the devices it has identified and the bus's
// discovery (diagnostics/device_discovery.hpp); its bus-poll thread
// ("QORV:DiagPoll") steps every discovery every 20 ms from construction until
// StopPollThread.
//
// Every device operation runs through RunDeviceOperation, under the one
// recursive interface lock, so operations, scans and list reads run one at a
// time:
//   1. during a firmware upgrade: TaskIsBusy (-100) at once, without the lock;
//   2. the scan interrupt is raised (a running scan stops at its next device);
//   3. the interface lock is taken;
//   4. an ISO 15765-2 task is built when the operation exchanges messages;
//   5. the device's record is looked up: none gives InvalidDeviceSpec (-101);
//   6. the task is bound to the record;
//   7. the operation's own steps;
//   8. for the operations that change a device, the pacing is reset;
//   9. the task and the lock are released.
//
// Pacing: the background scan asks devices for a 5 ms separation time and
// pauses 3000 µs before certain requests; ResetPacing drops both to 0 and
// every GetNumberOfDevices call climbs them back by 1 ms and 600 µs.
//
// Every complete message a device sends during an exchange of the interface
// goes to the reply classifier (OnDeviceMessage, diagnostics/device_records.cpp),
// which fills the device's record and sets the responseFlags bits requests
// await. GetDeviceList writes the versions file of each listed device
// (diagnostics/versions_files.hpp) under the interface's versions root.
//
// The device scan (diagnostics/device_scan.cpp) keeps the tables current, a
// few devices per call; the identity operations (blink, id and name changes,
// factory default, calibration entry) are in diagnostics/device_identity.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/iso_task.hpp"
#include "configs/config_text.hpp"
#include "core/os/manual_event.hpp"
#include "diagnostics/can_device_interface.hpp"
#include "diagnostics/config_byte_array.hpp"
#include "diagnostics/device_discovery.hpp"
#include "diagnostics/versions_files.hpp"

namespace qorv::tarvane::diagnostics {

class QorvDeviceInterface;

// Whether the id is a diagnostic reply of one of the maker's devices: the reply
// of a device or of a data-port device, on its own address or on a temporary
// address (then `temporary` is set).
bool IsDiagnosticReplyId(uint32_t id, bool& temporary);

namespace testing {
// Replaces every device record of the interface with these descriptors, stored
// under their bus and id as they are; the device type is that of the id.
void ReplaceDeviceList(QorvDeviceInterface& devices, std::vector<CANDeviceInterface::DeviceDescriptor> list);
// The interface lock, held by the caller as a device operation would hold it.
std::unique_lock<std::recursive_mutex> HoldInterfaceLock(QorvDeviceInterface& devices);
// Marks a firmware upgrade as running, or not.
void SetUpgradeInProgress(QorvDeviceInterface& devices, bool inProgress);
}  // namespace testing

class QorvDeviceInterface {
 public:
  using DeviceDescriptor = CANDeviceInterface::DeviceDescriptor;

  static constexpr size_t kDataReplySize = 4096;
  // The last bulk data reply of a device (03, or 05 02).
  struct DataReplyBuffer {
    uint8_t data[kDataReplySize] = {};
    uint32_t length = 0;
  };
  static constexpr size_t kStoredTextSize = 130;

  // The interface's record of one device; its descriptor is what is published.
  struct DeviceRecord {
    uint32_t seq = 0;  // order in which the interface first heard of it (first record 1)
    // From the device-information reply: firmware major, minor, fix and build.
    uint8_t firmwareMajor = 0;
    uint8_t firmwareMinor = 0;
    uint8_t firmwareFix = 0;
    uint8_t firmwareBuild = 0;
    // Bits 24-28 of the id of the device-information reply.
    uint8_t deviceType = 0;
    // The lowest application version the bootloader accepts (reply F5).
    uint8_t bootloaderMinVersion[2] = {};
    uint32_t productCode = 0;
    DeviceDescriptor descriptor;
    char storedName[kStoredTextSize] = {};        // the name stored on the device (reply 08)
    char secondStoredText[kStoredTextSize] = {};  // the text of reply 0A
    std::unique_ptr<DataReplyBuffer> dataReply = std::make_unique<DataReplyBuffer>();
  };

  // What a device operation's frame does besides the record lookup.
  struct Operation {
    // The poll period of the operation's ISO 15765-2 task in microseconds
    // (3000, 100 for the firmware upgrade); 0: the operation builds no task.
    int32_t isoPollPeriodUs = 3000;
    // Whether the operation raises the scan interrupt before it takes the lock.
    bool raiseScanInterrupt = true;
    // Whether the pacing is reset at the end, whatever the status.
    bool resetPacing = false;
  };
  // The steps of an operation between the lookup and the release: the record,
  // its descriptor and the bound task (null when the operation builds none).
  using OperationSteps = std::function<int32_t(DeviceRecord& record, DeviceDescriptor& descriptor,
                                               platform::can::DevIsoTask* task)>;

  static constexpr uint8_t kScanSeparationTimeMs = 5;
  static constexpr int32_t kScanPauseUs = 3000;

  // Starts the bus-poll thread. The versions files go into `versionsRoot`.
  explicit QorvDeviceInterface(std::string versionsRoot = kVersionsRoot);
  QorvDeviceInterface(const QorvDeviceInterface&) = delete;
  QorvDeviceInterface& operator=(const QorvDeviceInterface&) = delete;
  // Raises the scan interrupt, stops the bus-poll thread and destroys every
  // discovery and record.
  ~QorvDeviceInterface();

  // The incremental device scan, which stops once `cancel` is signalled: the
  // number of devices found. Ends by relaxing the pacing.
  size_t GetNumberOfDevices(const threading::ManualEvent& cancel);
  // Empties `out` and appends, in bus-name and then id order, every record that
  // has an id, whose information and status have been read (flag bits 0x1 and
  // 0x80) and whose firmware text is not marked stale or not responding. The
  // number appended; the versions files of the listed devices are written.
  size_t GetDeviceList(std::vector<DeviceDescriptor>& out);
  // The running upgrade's percent; 0 and false when none runs.
  void GetUpdateProgress(int& percent, bool& inProgress) const;
  // The firmware field upgrade of the device from a KZM image
  // (diagnostics/firmware_upgrade.cpp), in the frame of a device operation:
  // the status; `message` is empty on success, else "<name> : <status name>".
  // The whole image is checked before anything is sent; while the device is
  // being flashed every other operation answers TaskIsBusy. One upgrade at a
  // time: a call while another one has not returned answers TaskIsBusy at
  // once. Once `cancel` is signalled the upgrade stops with AppIsTerminating.
  int32_t UpdateFirmware(const DeviceDescriptor& device, const uint8_t* image, uint32_t size, std::string& message,
                         const threading::ManualEvent& cancel);
  // Stops and joins the bus-poll thread; any number of times, from any thread
  // but the poll thread itself.
  void StopPollThread();
  // Once the bus-poll thread has stopped: every discovery and record goes, and
  // their memory with them (the server keeps its interface until the process
  // ends); no versions file is written after it.
  void ReleaseDeviceList();

  // The frame of every device operation (see above): the status.
  int32_t RunDeviceOperation(const DeviceDescriptor& device, const Operation& operation,
                             const OperationSteps& steps);

  // The record stored under exactly that id on the bus, null when none (an
  // unknown bus gets an empty table).
  DeviceRecord* FindDeviceRecord(const std::string& bus, uint32_t id);
  // For an id of class 63 form: the record of the same device in class 61
  // form; null otherwise.
  DeviceRecord* FindDataPortRecord(const std::string& bus, uint32_t id);
  // The record under the id, created (with the channel id and the next
  // sequence number) when there is none.
  DeviceRecord* GetOrCreateDeviceRecord(const std::string& bus, uint32_t id, uint32_t channel);

  // The reply classifier: every complete message a device sends during an
  // exchange of the interface (the message handler of its tasks). Messages of
  // length 0 or from ids that are not diagnostic replies are ignored; replies
  // for devices without a record are dropped, but an alive reply (7E) creates
  // the record.
  void OnDeviceMessage(const char* bus, uint32_t arbId, const uint8_t* data, uint64_t length);
  // The display name of a record: its stored name when the device stores one
  // (0x800) and has sent it (0x1000), else by product code and model, with
  // "(Device ID n)". Returns 0.
  static int32_t BuildDisplayName(DeviceRecord& record);
  // Re-keys the record stored under the descriptor's deviceArbId to that id with
  // the device number bits (0-9) replaced by `newId`; a record already stored
  // there goes. The old id; nothing happens without a record under it.
  uint32_t MoveDeviceRecord(const DeviceDescriptor& descriptor, uint32_t newId);
  // After a device confirmed an id change: re-keys the bound record (and its
  // data-port record), moves its temporary address in the discovery, waits
  // 333 ms and asks the device for its id again (0xBD 0x02, 200 ms). 0 with the
  // record's new descriptor copied to `caller`; CouldNotConfirmId (-110) when the
  // device does not answer.
  int32_t ApplyNewId(DeviceDescriptor& caller, platform::can::DevIsoTask& task, DeviceRecord& bound, uint32_t newId);

  // Device identity operations, each in the frame of a device operation: the
  // status. AssignDeviceID and SaveDeviceName copy the record's new descriptor
  // into `device` once the device has confirmed the change.
  int32_t BlinkDevice(const DeviceDescriptor& device);
  int32_t AssignDeviceID(DeviceDescriptor& device, uint32_t newId);
  int32_t SaveDeviceName(DeviceDescriptor& device, const std::string& name);
  int32_t FactoryDefault(const DeviceDescriptor& device);
  int32_t EnterCalibration(const DeviceDescriptor& device);

  // Self-test operations (diagnostics/device_selftest.cpp). ReadSelfTestElements
  // appends the device's self-test elements (1 s) in the frame of a device
  // operation, addressing the device by its record's channel; GetLegacySelfTest
  // writes the plain-text report of a previous-generation device and resets the
  // pacing; GetSelfTestTemplate copies the page of the device's model (no lock,
  // nothing sent): 0, or InvalidHandle with `text` empty.
  int32_t ReadSelfTestElements(const DeviceDescriptor& device, std::vector<tarvane6::configs::_ConfigAllElement>& elements);
  int32_t GetLegacySelfTest(const DeviceDescriptor& device, std::string& text);
  static int32_t GetSelfTestTemplate(const DeviceDescriptor& device, std::string& text);

  // Config image operations (diagnostics/device_config.cpp). GetConfigParameters
  // reads the device's raw config image (C3, or C5 02 for a device of kind 4)
  // into `image`: 0, or NoConfigs (-128) for an unanswered request or an empty
  // image. A third and further read within 1 s does not interrupt a running
  // scan. SaveConfigParameters writes the image (C4 + its bytes) and reads it
  // back into `readBack`: 0; FeatureNotSupported (-125) for a device without the
  // config-image capability (nothing sent); a refusal mapped from the device's
  // negative code (EE: -10042, EF: -10028, else -133), nothing read back.
  int32_t GetConfigParameters(const DeviceDescriptor& device, config2::ConfigByteArray& image);
  int32_t SaveConfigParameters(const DeviceDescriptor& device, const config2::ConfigByteArray& image,
                               config2::ConfigByteArray& readBack);
  // Makes the image to write from the one the device holds: 0, or the status
  // that ends the save with nothing written.
  using ComposeConfigImage =
      std::function<int32_t(const config2::ConfigByteArray& held, config2::ConfigByteArray& image)>;
  // SaveConfigParameters of the image `compose` makes from the device's own,
  // read first in the same operation (no other operation comes between the
  // read and the write): its statuses, or NoConfigs (-128) when the read is
  // not answered, or the composer's status; nothing written then.
  int32_t SaveConfigParameters(const DeviceDescriptor& device, const ComposeConfigImage& compose,
                               config2::ConfigByteArray& readBack);
  // The record's cached config image (its last data reply) copied into
  // `image`, at most the image's capacity: the used length it sets.
  static int32_t CopyCachedConfigImage(const DeviceRecord& record, config2::ConfigByteArray& image);

  // Pacing word of SetupDeviceChannel: with this bit the channel asks for the
  // interface's separation time, else for the word's low byte.
  static constexpr uint16_t kUseScanPacing = 0x8000;
  // Builds the ISO 15765-2 channel of the record's device into the task (the
  // alternate channel for a temporary address).
  void SetupDeviceChannel(platform::can::IsoTask& task, const DeviceRecord& record, uint16_t pacing);
  // Points the record's channel at its device's newest temporary address, builds
  // the channel and opens the exchange with 0xBB: 0, or EcuIsNotPresent (-102).
  // `sharedId`, when given, tells whether several devices answer under the id.
  int32_t OpenDeviceExchange(platform::can::DevIsoTask& task, DeviceRecord& record, bool* sharedId = nullptr);

  // Separation time 0 and no scan pause; every data-port record's scan flags
  // lose bits 0-1, so that the next scan reads it again.
  void ResetPacing();
  // Sleeps the scan pause (none when it is 0), in whole milliseconds rounded up.
  void WaitScanPause() const;
  uint8_t GetSeparationTime() const { return separationTime_.load(); }
  int32_t GetScanPauseUs() const { return scanPauseUs_.load(); }

  // Raised by every device operation: a running scan stops at its next device.
  bool IsScanInterruptRaised() const { return scanInterrupt_.load(); }
  DiscoveryTable& Discovery() { return discovery_; }
  // The 4096-byte receive buffer every channel of the interface shares (under the lock).
  uint8_t* ReceiveBuffer() { return receiveBuffer_; }
  static constexpr size_t kReceiveBufferSize = 4096;

 private:
  friend void testing::ReplaceDeviceList(QorvDeviceInterface&, std::vector<DeviceDescriptor>);
  friend std::unique_lock<std::recursive_mutex> testing::HoldInterfaceLock(QorvDeviceInterface&);
  friend void testing::SetUpgradeInProgress(QorvDeviceInterface&, bool);

  using BusTable = std::map<uint32_t, std::unique_ptr<DeviceRecord>>;

  // The config read throttle: whether this read is to interrupt a running scan
  // (not when two reads came within the last second); records its time.
  bool TakeConfigReadTurn();
  // The two saves: `image` as it is, or the one `compose` makes.
  int32_t SaveConfigImage(const DeviceDescriptor& device, const config2::ConfigByteArray* image,
                          const ComposeConfigImage* compose, config2::ConfigByteArray& readBack);
  void PollBuses();
  void RelaxPacing();
  // Steps of the device scan (diagnostics/device_scan.cpp).
  int32_t ScanBusDevices(const std::string& bus, BusTable& table, uint64_t skip, int& budget, uint64_t& visited,
                         const threading::ManualEvent& cancel, platform::can::IsoTask& task);
  int32_t QueryDeviceInformation(platform::can::DevIsoTask& task, DeviceRecord& record,
                                 const threading::ManualEvent& cancel);
  void QueryDeviceStatus(platform::can::DevIsoTask& task, DeviceRecord& record);
  int32_t ScanDataPortDevice(const std::string& bus, DeviceRecord& record, bool hasDataPort,
                             const threading::ManualEvent& cancel, const platform::can::IsoTask& task);
  void FinishBusPass(BusTable& table);
  static bool IsDrakmorFirmwareTooOld(const DeviceRecord& record);
  static void MarkStale(DeviceRecord& record);
  // Decodes the device-information reply (F0) into the record of `device`.
  void OnDeviceInformation(const std::string& bus, uint32_t device, const uint8_t* data, uint64_t length,
                           uint32_t replyId);
  // The record and its descriptor; none (and InvalidDeviceSpec) without a record.
  std::pair<DeviceRecord*, DeviceDescriptor*> ResolveDeviceRecord(int32_t& status, DeviceRecord* record);

  std::string versionsRoot_;  // emptied by ReleaseDeviceList
  std::atomic<bool> upgradeInProgress_{false};
  // Taken by UpdateFirmware for its whole call, before it waits for the lock.
  std::atomic<bool> upgradeClaimed_{false};
  uint8_t receiveBuffer_[kReceiveBufferSize];
  std::map<std::string, BusTable> deviceTables_;
  DiscoveryTable discovery_;
  std::atomic<uint8_t> separationTime_{kScanSeparationTimeMs};
  std::atomic<int32_t> scanPauseUs_{kScanPauseUs};
  std::atomic<uint32_t> nextRecordNumber_{1};
  std::atomic<bool> scanInterrupt_{false};
  // The steady-clock times (ns) of the two most recent config reads, oldest
  // at configReadOldest_; its own lock, taken before the interface lock.
  std::mutex configReadLock_;
  int64_t configReadTimes_[2] = {};
  uint32_t configReadOldest_ = 0;
  uint32_t configReadCount_ = 0;
  // The scan's position: the bus it works on, unless it is past the last bus;
  // and the records of that bus already visited in earlier calls.
  std::string scanBus_;
  bool scanPastLastBus_ = true;
  uint64_t scanResumeCount_ = 0;
  threading::ManualEvent stopEvent_;
  std::mutex threadLock_;  // stopping and joining the poll thread
  std::recursive_mutex lock_;
  std::thread pollThread_;
};

}  // namespace qorv::tarvane::diagnostics
