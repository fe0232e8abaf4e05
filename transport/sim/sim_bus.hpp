// The robot program's side of the simulation build's one CAN network: the
// driver under the simulated bus manager, and the bus dispatcher every bus
// operation of the library goes through. Both keep no state; every bus name
// means the one simulated bus, whose manager the simulation engine holds.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/can_dispatcher.hpp"
#include "tarvane/can.hpp"

namespace qorv::tarvane::platform::canutil {
class BusMgr;
}

namespace qorv::tarvane::platform::can {

// The driver: frames sent go to the simulated devices (SimEngine::SendRobotFrame,
// whatever the transport), frames received come from the robot receive queue.
class SimCANDriver final : public CANDriver {
 public:
  // Does nothing: every output stays as the caller set it.
  void GetBusStatus(float& busUtilization, uint32_t& busOffCount, uint32_t& txFullCount, uint32_t& rec,
                    uint32_t& tec, int32_t& status, BusTransport* transport) override;
  int32_t SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, BusTransport* transport) override;
  // The robot receive queue's limit, 10000.
  uint16_t GetRxBatchSize() override;
  // The robot receive queue's Read: 0 with frames, -1 without.
  int32_t ReceiveFrames(canframe_t* frames, uint32_t capacity, uint32_t& count, int32_t timeoutMs,
                        BusTransport* transport) override;
};

// The dispatcher. Every operation first takes the simulated bus manager
// (SimEngine::GetBus), so the first one brings the bus up.
class SimCANbusDispatcher final : public BaseCANbusDispatcher {
 public:
  // FeatureNotSupported.
  int32_t NexivoDiagTransaction(uint8_t* buffer, uint32_t requestLength, uint32_t replyCapacity,
                                uint32_t& replyLength, uint32_t replyTimeoutMs, const char* bus,
                                bool reportConnection) override;
  // NotImplemented.
  int32_t RegisterCANbus(const char* bus, bool reportConnection) override;
  // "".
  std::string GetNexivoDevName(const char* bus) override;
  // One name, "".
  std::vector<std::string> GetCANbusList() override;
  // CANFD for every name.
  NetworkType GetNetworkType(const char* bus) override;
  // The driver's GetBusStatus: nothing is written.
  void GetStatus(float& busUtilization, uint32_t& busOffCount, uint32_t& txFullCount, uint32_t& rec,
                 uint32_t& tec, int32_t& status, const char* bus, bool reportConnection) override;
  // Straight to the driver (no periodic bookkeeping); a length above 64 is
  // refused with InvalidParamValue.
  int32_t SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, const char* bus,
                    bool reportConnection) override;
  // From SendMessage to ReadStreamSession: the bus manager's operations.
  void SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t* status, const char* bus,
                   bool reportConnection) override;
  void SendPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t periodMs, int32_t* status,
                           const char* bus, bool reportConnection) override;
  void StopPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t* status, const char* bus,
                           bool reportConnection) override;
  void ReceiveMessage(uint32_t arbId, canframe_t& frame, int32_t* status, const char* bus,
                      bool reportConnection) override;
  void WaitForMessages(const std::set<uint32_t>& arbIds, uint16_t timeoutMs, int32_t* status, const char* bus,
                       bool reportConnection) override;
  void OpenStreamSession(uint32_t* handle, uint32_t arbId, uint32_t mask, uint32_t depth, int32_t* status,
                         const char* bus, bool reportConnection) override;
  void CloseStreamSession(uint32_t handle, const char* bus, bool reportConnection) override;
  void ReadStreamSession(uint32_t handle, canframe_t* frames, uint32_t capacity, uint32_t* count, int32_t* status,
                         const char* bus, bool reportConnection) override;
  // 0.
  int32_t GetTxSchedulerStatus(void* reserved, const char* bus, bool reportConnection) override;
  // NotSupported for the next three.
  int32_t SetRxSchedPriority(int32_t priority, bool realtime, const char* bus, bool reportConnection) override;
  int32_t SetTxSchedPriority(int32_t priority, bool realtime, const char* bus, bool reportConnection) override;
  int32_t GetNexivoInfo(uint8_t* record, const char* bus, bool reportConnection) override;

 private:
  static std::shared_ptr<canutil::BusMgr> Bus();
};

}  // namespace qorv::tarvane::platform::can
