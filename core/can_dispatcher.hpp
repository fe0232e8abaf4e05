// The bus dispatcher: the one object every bus operation of the library goes
// through. It turns a bus name into the bus's shared per-bus manager (through
// the transport engine, which owns the map of buses) and forwards the call to
// that manager, or straight to the driver with the manager's transport. It keeps
// no state of its own, so any thread may call it at any time.
//
// BaseCANbusDispatcher is the interface; every build supplies its dispatcher
// through its transport (Transport::Dispatcher). CANbusDispatcher is the one
// over a BusEngine that the hardware build uses and other builds may derive from.
//
// Bus names are NUL-terminated and never null here (the platform bus API checks
// them and turns "" into "*"); output pointers are never null either.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tarvane/can.hpp"

namespace qorv::tarvane::platform::canutil {
class BusEngine;
class BusMgr;
class BusRef;
}  // namespace qorv::tarvane::platform::canutil

namespace qorv::tarvane::platform::can {

class BaseCANbusDispatcher {
 public:
  virtual ~BaseCANbusDispatcher() = default;

  // One request and reply with the adapter of the bus over its diagnostic channel.
  virtual int32_t NexivoDiagTransaction(uint8_t* buffer, uint32_t requestLength, uint32_t replyCapacity,
                                        uint32_t& replyLength, uint32_t replyTimeoutMs, const char* bus,
                                        bool reportConnection) = 0;
  virtual int32_t RegisterCANbus(const char* bus, bool reportConnection) = 0;
  virtual std::string GetNexivoDevName(const char* bus) = 0;
  virtual std::vector<std::string> GetCANbusList() = 0;
  virtual NetworkType GetNetworkType(const char* bus) = 0;
  virtual void GetStatus(float& busUtilization, uint32_t& busOffCount, uint32_t& txFullCount, uint32_t& rec,
                         uint32_t& tec, int32_t& status, const char* bus, bool reportConnection) = 0;
  virtual int32_t SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, const char* bus,
                            bool reportConnection) = 0;
  virtual void SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t* status, const char* bus,
                           bool reportConnection) = 0;
  virtual void SendPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t periodMs,
                                   int32_t* status, const char* bus, bool reportConnection) = 0;
  virtual void StopPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t* status,
                                   const char* bus, bool reportConnection) = 0;
  virtual void ReceiveMessage(uint32_t arbId, canframe_t& frame, int32_t* status, const char* bus,
                              bool reportConnection) = 0;
  virtual void WaitForMessages(const std::set<uint32_t>& arbIds, uint16_t timeoutMs, int32_t* status,
                               const char* bus, bool reportConnection) = 0;
  // ReceiveMessage for each of the ids: frames[i] and statuses[i] answer
  // arbIds[i]. The dispatchers of this library take the bus once and its
  // cache lock once for the whole list; this default asks one id at a time.
  virtual void ReceiveMessages(std::span<const uint32_t> arbIds, canframe_t* frames, int32_t* statuses,
                               const char* bus, bool reportConnection);
  virtual void OpenStreamSession(uint32_t* handle, uint32_t arbId, uint32_t mask, uint32_t depth, int32_t* status,
                                 const char* bus, bool reportConnection) = 0;
  virtual void CloseStreamSession(uint32_t handle, const char* bus, bool reportConnection) = 0;
  virtual void ReadStreamSession(uint32_t handle, canframe_t* frames, uint32_t capacity, uint32_t* count,
                                 int32_t* status, const char* bus, bool reportConnection) = 0;
  virtual int32_t GetTxSchedulerStatus(void* reserved, const char* bus, bool reportConnection) = 0;
  virtual int32_t SetRxSchedPriority(int32_t priority, bool realtime, const char* bus, bool reportConnection) = 0;
  virtual int32_t SetTxSchedPriority(int32_t priority, bool realtime, const char* bus, bool reportConnection) = 0;
  virtual int32_t GetNexivoInfo(uint8_t* record, const char* bus, bool reportConnection) = 0;
};

class CANbusDispatcher : public BaseCANbusDispatcher {
 public:
  // The name of the bus that is always classic CAN 2.0, whatever the adapter reports.
  static constexpr const char* kClassicBusName = "drovmek";

  // The build's dispatcher (Transport::Dispatcher), created on first use.
  static BaseCANbusDispatcher& GetInstance();

  // Starts the engine's thread unless it runs: the first bus operation brings
  // the transport up.
  explicit CANbusDispatcher(canutil::BusEngine& engine);

  // The reply replaces the request in the buffer. Results: the exchange's own
  // failure; -1 for a bus without transport; TimeoutIso15Response for an empty
  // reply; for a negative answer (0x7F) InsufficientSz when it is shorter than 3
  // bytes, else its non-zero reason byte as a positive code; then 0 when the
  // reply is the request's service byte + 0x40, else kDeviceResponseIncorrect.
  int32_t NexivoDiagTransaction(uint8_t* buffer, uint32_t requestLength, uint32_t replyCapacity,
                                uint32_t& replyLength, uint32_t replyTimeoutMs, const char* bus,
                                bool reportConnection) override;
  // Registers the bus; always 0.
  int32_t RegisterCANbus(const char* bus, bool reportConnection) override;
  std::string GetNexivoDevName(const char* bus) override;
  std::vector<std::string> GetCANbusList() override;
  // CAN2 for exactly "drovmek" (nothing registered); otherwise the bus is
  // looked up (registering it) and is CANFD when its transport carries CAN FD.
  NetworkType GetNetworkType(const char* bus) override;
  // The driver's bus status; a bus without transport leaves every output as it was.
  void GetStatus(float& busUtilization, uint32_t& busOffCount, uint32_t& txFullCount, uint32_t& rec,
                 uint32_t& tec, int32_t& status, const char* bus, bool reportConnection) override;
  // One frame straight to the driver; the periodic table is not touched.
  // Payloads above 64 bytes are cut to 64; "drovmek" and every classic bus
  // refuse more than 8 with TxFailed.
  int32_t SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, const char* bus,
                    bool reportConnection) override;
  void SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t* status, const char* bus,
                   bool reportConnection) override;
  void SendPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t periodMs, int32_t* status,
                           const char* bus, bool reportConnection) override;
  // Data and length are not used.
  void StopPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t* status, const char* bus,
                           bool reportConnection) override;
  void ReceiveMessage(uint32_t arbId, canframe_t& frame, int32_t* status, const char* bus,
                      bool reportConnection) override;
  void WaitForMessages(const std::set<uint32_t>& arbIds, uint16_t timeoutMs, int32_t* status, const char* bus,
                       bool reportConnection) override;
  void ReceiveMessages(std::span<const uint32_t> arbIds, canframe_t* frames, int32_t* statuses, const char* bus,
                       bool reportConnection) override;
  void OpenStreamSession(uint32_t* handle, uint32_t arbId, uint32_t mask, uint32_t depth, int32_t* status,
                         const char* bus, bool reportConnection) override;
  void CloseStreamSession(uint32_t handle, const char* bus, bool reportConnection) override;
  void ReadStreamSession(uint32_t handle, canframe_t* frames, uint32_t capacity, uint32_t* count, int32_t* status,
                         const char* bus, bool reportConnection) override;
  int32_t GetTxSchedulerStatus(void* reserved, const char* bus, bool reportConnection) override;
  int32_t SetRxSchedPriority(int32_t priority, bool realtime, const char* bus, bool reportConnection) override;
  int32_t SetTxSchedPriority(int32_t priority, bool realtime, const char* bus, bool reportConnection) override;
  int32_t GetNexivoInfo(uint8_t* record, const char* bus, bool reportConnection) override;

 protected:
  // The bus's manager, registered on first use. The caller holds it for the
  // whole call, so a manager the engine drops meanwhile stays valid.
  canutil::BusRef Bus(const char* bus, bool reportConnection);
  canutil::BusEngine& Engine() const { return engine_; }

 private:
  canutil::BusEngine& engine_;
};

// Stops the transport at library unload: the engine's thread ends and every
// per-bus manager is released. Creates nothing. Later operations get managers
// without transport.
void ShutdownTransport();

// The received-frame cache of a bus, read for several ids at once
// (BaseCANbusDispatcher::ReceiveMessages; "" is any adapter): *status is
// InvalidParamValue for a null bus or null arrays with ids to read, else 0
// with statuses[i] and frames[i] answering arbIds[i]. For the library's own use
// (the status-signal read), not exported.
void CANComm_ReceiveMessages(std::span<const uint32_t> arbIds, canframe_t* frames, int32_t* statuses,
                             int32_t* status, const char* bus, bool reportConnection);

// The adapter's latest 32-byte status record; the bus name is used as given.
// For the library's own use (the diagnostics server), not exported.
int32_t CANbus_GetNexivoInfo(uint8_t* record, const char* bus, bool reportConnection);

}  // namespace qorv::tarvane::platform::can
