// Discovery of the maker's devices on one bus: the enumeration handshake that
// gives every device a temporary address (0 to 62), even when several devices
// share one device number, and learns which device each temporary address
// belongs to.
//
// Frames of the handshake (29-bit ids; device type in bits 24-28):
//   0x4F9BF            host -> all     enumerate: devices start the handshake
//   0x4F800-0x4F87F    device -> host  a device waits for a temporary address
//   0x4F87F            host -> all     offer: bytes 6-7 the offered number (big-endian)
//   0x4F880 | number   device -> host  claim: bytes 6-7 the offered number
//   0x4F8FF            host -> all     acknowledgement: the claim's 8 bytes
//   0x4F9FF            host -> all     information request
//   0x4F9C0 | temp     device -> host  information answer: byte 7 the device number
//
// A device address has the form 0x4FC00 | type << 24 | number, a temporary
// address 0x4F800 | type << 24 | temporary number; a data-port device uses
// 0xF400 and 0xF000 in bits 10-15 in their place.
//
// The bus-poll thread steps each DeviceDiscovery every 20 ms (Step); lookups
// come from other threads and read the front tables, which change only when a
// cycle ends (unless frozen) and through MoveAddress.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/os/manual_event.hpp"
#include "tarvane/can.hpp"
#include "tarvane/platform_can.hpp"

namespace qorv::tarvane::diagnostics {

class DeviceDiscovery {
 public:
  // The states of the handshake machine.
  static constexpr int kErr = -1;
  static constexpr int kReset = 0;
  static constexpr int kSetup = 1;
  static constexpr int kWaitDisc = 2;
  static constexpr int kWaitLastInfo = 3;
  static constexpr int kWaitLastGet = 4;
  static constexpr int kIdle = 5;

  static constexpr uint32_t kFrameBufferSize = 128;

  // Logs its first transition line ("Reset => Reset").
  explicit DeviceDiscovery(std::string bus);
  DeviceDiscovery(const DeviceDiscovery&) = delete;
  DeviceDiscovery& operator=(const DeviceDiscovery&) = delete;

  static const char* StateName(int state);

  // One step of the bus-poll thread: the state machine, then the frames read.
  void Step();

  // Temporary addresses the front tables hold for the device address.
  uint32_t CountDevicesWithId(uint32_t id);
  // The count; when non-zero, `temp` becomes the newest temporary address.
  uint32_t DeviceToTemp(uint32_t id, uint32_t& temp);
  // The device address that holds the temporary address.
  bool TempToDevice(uint32_t temp, uint32_t& device);
  // After an id change: the temporary address moves from the old device
  // address to the new one.
  void MoveAddress(uint32_t oldDevice, uint32_t temp, uint32_t newDevice);

  // Arms a request: the next claim of that device gets recorded and reported.
  void RequestTempAddress(uint32_t device);
  // 0 and the temporary address that answered the request, or -1 at the time-out.
  int WaitTempAddress(int ms, uint32_t& temp);
  void ClearCycleEvent();
  // 0 once a cycle has ended within ms, else -1.
  int WaitCycle(int ms);
  void RequestInfoCycle(bool force);
  void RequestEnumeration(bool force);
  // Settled in Idle for more than a second.
  bool IsIdleSettled() const;

  // While frozen, a cycle's end leaves the front tables as they are.
  void Freeze();
  void Release();

  const std::string& Bus() const { return bus_; }
  uint32_t CycleCount() const { return cycleCount_.load(); }

 private:
  using TempTable = std::map<uint32_t, uint32_t>;
  using DeviceTable = std::map<uint32_t, std::map<uint32_t, uint32_t>>;

  void SetState(int next);
  void RunStateMachine();
  void ProcessFrames();
  bool SendEnumerate();
  bool Send(uint32_t id, const uint8_t* data, uint8_t length);
  void OpenSession();
  // Under lock_.
  void RecordAddress(uint32_t device, uint32_t temp, TempTable& temps, DeviceTable& devices);

  const std::string bus_;
  TempTable frontTemps_;
  DeviceTable frontDevices_;
  TempTable backTemps_;
  DeviceTable backDevices_;
  uint32_t enumerationCounter_ = 6;
  uint32_t sequence_ = 0;
  std::atomic<uint32_t> cycleCount_{0};
  std::atomic<uint32_t> msInState_{0};
  std::optional<platform::can::StreamSessionGuard> session_;  // empty: closed
  int state_ = kReset;
  uint32_t errorCount_ = 0;
  uint32_t quietSteps_ = 0;
  uint32_t infoQuietSteps_ = 0;
  std::atomic<bool> infoCycleRequested_{false};
  std::atomic<bool> enumerationRequested_{false};
  std::atomic<uint16_t> msSinceInfoRequest_{0};
  std::atomic<uint16_t> msSinceEnumerate_{0};
  threading::ManualEvent cycleEvent_;
  std::atomic<bool> pendingRequest_{false};
  std::atomic<uint32_t> requestedAddress_{0};
  std::atomic<uint32_t> assignedAddress_{0};
  threading::ManualEvent tempAddressEvent_;
  std::atomic<uint64_t> freezeCount_{0};
  std::recursive_mutex lock_;  // the four tables
  std::vector<platform::can::canframe_t> frames_;
};

// The discoveries of every bus, by bus name.
class DiscoveryTable {
 public:
  // The bus-poll step: a discovery for every listed bus the table lacks, then
  // one step of each, in bus-name order.
  void Update();
  // The bus's discovery, null when it has none yet.
  DeviceDiscovery* Find(const std::string& bus);
  // Forgets every discovery; only once the bus-poll thread has stopped.
  void Clear();

  uint32_t CountDevicesWithId(const std::string& bus, uint32_t id);
  uint32_t DeviceToTemp(const std::string& bus, uint32_t id, uint32_t& temp);
  bool TempToDevice(const std::string& bus, uint32_t temp, uint32_t& device);
  void MoveAddress(const std::string& bus, uint32_t oldDevice, uint32_t temp, uint32_t newDevice);
  void RequestTempAddress(const std::string& bus, uint32_t device);
  int WaitTempAddress(const std::string& bus, int ms, uint32_t& temp);
  void ClearCycleEvent(const std::string& bus);
  int WaitCycle(const std::string& bus, int ms);
  void RequestInfoCycle(const std::string& bus, bool force);
  void RequestEnumeration(const std::string& bus, bool force);
  bool IsIdleSettled(const std::string& bus);
  void Freeze(const std::string& bus);
  void Release(const std::string& bus);

 private:
  std::mutex lock_;  // the map; each discovery guards its own tables
  std::map<std::string, std::unique_ptr<DeviceDiscovery>> discoveries_;
};

}  // namespace qorv::tarvane::diagnostics
