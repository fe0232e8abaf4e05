// The bus dispatcher of a build with one network of its own (the simulated or
// the replayed robot bus): every bus name means that one bus. It keeps no
// state; a build names the bus's manager (Bus) and the network's type
// (BusNetworkType), and every operation first takes the manager, so the first
// one brings the bus up. The adapter operations give fixed answers. As the
// hardware build's dispatcher does, the send operations keep only the 29 bits
// of an extended identifier of the caller's id.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/can_dispatcher.hpp"
#include "tarvane/can.hpp"

namespace qorv::tarvane::platform::can {

class SingleBusDispatcher : public BaseCANbusDispatcher {
 public:
  // FeatureNotSupported.
  int32_t NexivoDiagTransaction(uint8_t* buffer, uint32_t requestLength, uint32_t replyCapacity,
                                uint32_t& replyLength, uint32_t replyTimeoutMs, const char* bus,
                                bool reportConnection) final;
  // NotImplemented.
  int32_t RegisterCANbus(const char* bus, bool reportConnection) final;
  // "".
  std::string GetNexivoDevName(const char* bus) final;
  // One name, "".
  std::vector<std::string> GetCANbusList() final;
  // BusNetworkType, for every name.
  NetworkType GetNetworkType(const char* bus) final;
  // The driver's GetBusStatus: nothing is written here.
  void GetStatus(float& busUtilization, uint32_t& busOffCount, uint32_t& txFullCount, uint32_t& rec,
                 uint32_t& tec, int32_t& status, const char* bus, bool reportConnection) final;
  // Straight to the driver (no periodic bookkeeping).
  int32_t SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, const char* bus,
                    bool reportConnection) final;
  // From SendMessage to ReadStreamSession: the bus manager's operations.
  void SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t* status, const char* bus,
                   bool reportConnection) final;
  void SendPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t periodMs, int32_t* status,
                           const char* bus, bool reportConnection) final;
  void StopPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t* status, const char* bus,
                           bool reportConnection) final;
  void ReceiveMessage(uint32_t arbId, canframe_t& frame, int32_t* status, const char* bus,
                      bool reportConnection) final;
  void WaitForMessages(const std::set<uint32_t>& arbIds, uint16_t timeoutMs, int32_t* status, const char* bus,
                       bool reportConnection) final;
  void ReceiveMessages(std::span<const uint32_t> arbIds, canframe_t* frames, int32_t* statuses, const char* bus,
                       bool reportConnection) final;
  void OpenStreamSession(uint32_t* handle, uint32_t arbId, uint32_t mask, uint32_t depth, int32_t* status,
                         const char* bus, bool reportConnection) final;
  void CloseStreamSession(uint32_t handle, const char* bus, bool reportConnection) final;
  void ReadStreamSession(uint32_t handle, canframe_t* frames, uint32_t capacity, uint32_t* count, int32_t* status,
                         const char* bus, bool reportConnection) final;
  // 0.
  int32_t GetTxSchedulerStatus(void* reserved, const char* bus, bool reportConnection) final;
  // NotSupported for the next three.
  int32_t SetRxSchedPriority(int32_t priority, bool realtime, const char* bus, bool reportConnection) final;
  int32_t SetTxSchedPriority(int32_t priority, bool realtime, const char* bus, bool reportConnection) final;
  int32_t GetNexivoInfo(uint8_t* record, const char* bus, bool reportConnection) final;

 protected:
  // The manager of the build's bus, never null.
  virtual std::shared_ptr<canutil::BusMgr> Bus() = 0;
  // The type of the build's network.
  virtual NetworkType BusNetworkType() = 0;
};

}  // namespace qorv::tarvane::platform::can
