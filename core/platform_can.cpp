// The platform bus API: thin wrappers over the build's bus dispatcher (those
// of the signal logger are in logger/platform_logger.cpp). Each turns "" into "*" (CANbus_GetNexivoInfo excepted),
// refuses null pointers and runs inside an export guard.
#include "tarvane/platform_can.hpp"

#include "core/can_dispatcher.hpp"
#include "core/export_guard.hpp"
#include "core/transport_factory.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::platform::can {
namespace {

// Called inside the guarded lambdas, so an exception while the dispatcher is obtained is handled
// like one from the operation itself.
BaseCANbusDispatcher& Dispatcher() { return CANbusDispatcher::GetInstance(); }

// "" stands for any adapter; every other name, blanks included, passes as it is.
const char* BusOrAny(const char* bus) { return bus[0] == '\0' ? "*" : bus; }

// Runs a dispatcher operation that reports through a status pointer: nothing
// without one; InvalidParamValue there when a pointer the operation needs is
// null (`valid` false), and the operation is not run.
template <class Operation>
void IntoStatus(const char* where, int32_t* status, bool valid, Operation&& operation) {
  if (status == nullptr) return;
  *status = GuardStatus(where, [&]() -> int32_t {
    // The test comes before the operation runs because the operations call BusOrAny, which reads
    // bus[0] and so needs a bus that is not null.
    if (!valid) return StatusCode::InvalidParamValue;
    // The operation writes to a local that starts as OK, so one that reports nothing counts as a
    // success. The caller's status is written once, at the end; a value the operation set before
    // throwing is lost to the guard's own.
    int32_t result = StatusCode::OK;
    operation(&result);
    return result;
  });
}

}  // namespace

void CANComm_SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t* status, const char* bus,
                         bool reportConnection) {
  // data must not be null even when length is 0.
  IntoStatus("CANComm_SendMessage", status, data != nullptr && bus != nullptr, [&](int32_t* result) {
    Dispatcher().SendMessage(arbId, data, length, result, BusOrAny(bus), reportConnection);
  });
}

void CANComm_SendPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t periodMs,
                                 int32_t* status, const char* bus, bool reportConnection) {
  IntoStatus("CANComm_SendPeriodicMessage", status, data != nullptr && bus != nullptr, [&](int32_t* result) {
    Dispatcher().SendPeriodicMessage(arbId, data, length, periodMs, result, BusOrAny(bus), reportConnection);
  });
}

void CANComm_StopPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t* status,
                                 const char* bus, bool reportConnection) {
  // data is not tested, unlike in the two send calls above: a null one goes on to the dispatcher
  // with its length.
  IntoStatus("CANComm_StopPeriodicMessage", status, bus != nullptr, [&](int32_t* result) {
    Dispatcher().StopPeriodicMessage(arbId, data, length, result, BusOrAny(bus), reportConnection);
  });
}

void CANComm_ReceiveMessage(uint32_t arbId, canframe_t& frame, int32_t* status, const char* bus,
                            bool reportConnection) {
  // A refusal leaves the frame as it was, so the status must be read before the frame.
  IntoStatus("CANComm_ReceiveMessage", status, bus != nullptr, [&](int32_t* result) {
    Dispatcher().ReceiveMessage(arbId, frame, result, BusOrAny(bus), reportConnection);
  });
}

void CANComm_ReceiveMessages(std::span<const uint32_t> arbIds, canframe_t* frames, int32_t* statuses,
                             int32_t* status, const char* bus, bool reportConnection) {
  // The two arrays are needed only when there is at least one id: an empty span with null frames
  // and statuses is valid, while one id with a null statuses is refused.
  const bool valid = bus != nullptr && (arbIds.empty() || (frames != nullptr && statuses != nullptr));
  // The result pointer is ignored because the dispatcher is given the statuses array to report
  // into instead. The overall status therefore stays OK once the call returned without an
  // exception, even if single entries hold errors.
  IntoStatus("CANComm_ReceiveMessages", status, valid, [&](int32_t*) {
    Dispatcher().ReceiveMessages(arbIds, frames, statuses, BusOrAny(bus), reportConnection);
  });
}

void CANComm_WaitForMessages(const std::set<uint32_t>& arbIds, uint16_t timeoutMs, int32_t* status,
                             const char* bus, bool reportConnection) {
  IntoStatus("CANComm_WaitForMessages", status, bus != nullptr, [&](int32_t* result) {
    Dispatcher().WaitForMessages(arbIds, timeoutMs, result, BusOrAny(bus), reportConnection);
  });
}

void CANComm_OpenStreamSession(uint32_t* handle, uint32_t arbId, uint32_t mask, uint32_t depth, int32_t* status,
                               const char* bus, bool reportConnection) {
  IntoStatus("CANComm_OpenStreamSession", status, handle != nullptr && bus != nullptr, [&](int32_t* result) {
    Dispatcher().OpenStreamSession(handle, arbId, mask, depth, result, BusOrAny(bus), reportConnection);
  });
}

void CANComm_ReadStreamSession(uint32_t handle, canframe_t* frames, uint32_t capacity, uint32_t* count,
                               int32_t* status, const char* bus, bool reportConnection) {
  // On a refusal *count is not written; a caller that goes through the frames without looking at
  // the status would use whatever it held before.
  const bool valid = frames != nullptr && count != nullptr && bus != nullptr;
  IntoStatus("CANComm_ReadStreamSession", status, valid, [&](int32_t* result) {
    Dispatcher().ReadStreamSession(handle, frames, capacity, count, result, BusOrAny(bus), reportConnection);
  });
}

void CANComm_CloseStreamSession(uint32_t handle, const char* bus, bool reportConnection) {
  GuardVoid("CANComm_CloseStreamSession", [&] {
    // There is no status to report through, so a null bus is passed over silently and no session
    // is closed.
    if (bus != nullptr) Dispatcher().CloseStreamSession(handle, BusOrAny(bus), reportConnection);
  });
}

int32_t CANComm_GetTxSchedulerStatus(void* reserved, const char* bus, bool reportConnection) {
  return GuardStatus("CANComm_GetTxSchedulerStatus", [&]() -> int32_t {
    if (bus == nullptr) return StatusCode::InvalidParamValue;
    // reserved is handed on untested, null included.
    return Dispatcher().GetTxSchedulerStatus(reserved, BusOrAny(bus), reportConnection);
  });
}

int32_t CANComm_SetRxSchedPriority(int32_t priority, bool realtime, const char* bus, bool reportConnection) {
  return GuardStatus("CANComm_SetRxSchedPriority", [&]() -> int32_t {
    if (bus == nullptr) return StatusCode::InvalidParamValue;
    return Dispatcher().SetRxSchedPriority(priority, realtime, BusOrAny(bus), reportConnection);
  });
}

int32_t CANComm_SetTxSchedPriority(int32_t priority, bool realtime, const char* bus, bool reportConnection) {
  return GuardStatus("CANComm_SetTxSchedPriority", [&]() -> int32_t {
    if (bus == nullptr) return StatusCode::InvalidParamValue;
    return Dispatcher().SetTxSchedPriority(priority, realtime, BusOrAny(bus), reportConnection);
  });
}

NetworkType CANbus_GetNetworkType(const char* bus) {
  // Refusals and exceptions travel through the same cast as a real answer, so the returned
  // NetworkType can hold a status number; a null bus gives the number of InvalidParamValue.
  return static_cast<NetworkType>(GuardStatus("CANbus_GetNetworkType", [&]() -> int32_t {
    if (bus == nullptr) return StatusCode::InvalidParamValue;
    return Dispatcher().GetNetworkType(BusOrAny(bus));
  }));
}

void CANbus_GetStatus(float& busUtilization, uint32_t& busOffCount, uint32_t& txFullCount, uint32_t& rec,
                      uint32_t& tec, int32_t& status, const char* bus, bool reportConnection) {
  // The driver writes the status itself; it is replaced only by a refusal or an exception.
  const int32_t outcome = GuardStatus("CANbus_GetStatus", [&]() -> int32_t {
    if (bus == nullptr) return StatusCode::InvalidParamValue;
    Dispatcher().GetStatus(busUtilization, busOffCount, txFullCount, rec, tec, status, BusOrAny(bus),
                           reportConnection);
    return StatusCode::OK;
  });
  // With a null bus only the status changes; the five figures keep what the caller had in them.
  if (outcome != StatusCode::OK) status = outcome;
}

int32_t CANbus_SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, const char* bus,
                         bool reportConnection) {
  return GuardStatus("CANbus_SendFrame", [&]() -> int32_t {
    if (data == nullptr || bus == nullptr) return StatusCode::InvalidParamValue;
    return Dispatcher().SendFrame(arbId, data, length, BusOrAny(bus), reportConnection);
  });
}

int32_t CANbus_GetNexivoInfo(uint8_t* record, const char* bus, bool reportConnection) {
  return GuardStatus("CANbus_GetNexivoInfo", [&]() -> int32_t {
    if (record == nullptr || bus == nullptr) return StatusCode::InvalidParamValue;
    // The name goes on as given: an empty one reaches the dispatcher empty and is not turned into
    // the wildcard.
    return Dispatcher().GetNexivoInfo(record, bus, reportConnection);
  });
}

int32_t NexivoDiagTransaction(uint8_t* buffer, uint32_t requestLength, uint32_t replyCapacity,
                              uint32_t& replyLength, uint32_t replyTimeoutMs, const char* bus,
                              bool reportConnection) {
  return GuardStatus("NexivoDiagTransaction", [&]() -> int32_t {
    // There is one buffer for both directions: the request is taken from it and the reply has no
    // other place to go. It must therefore hold the larger of the two sizes: a request of 10 bytes
    // with a reply capacity of 40 needs 40.
    if (buffer == nullptr || bus == nullptr) return StatusCode::InvalidParamValue;
    return Dispatcher().NexivoDiagTransaction(buffer, requestLength, replyCapacity, replyLength, replyTimeoutMs,
                                              BusOrAny(bus), reportConnection);
  });
}

int32_t RegisterCANbus(const char* bus, bool reportConnection) {
  return GuardStatus("RegisterCANbus", [&]() -> int32_t {
    if (bus == nullptr) return StatusCode::InvalidParamValue;
    return Dispatcher().RegisterCANbus(BusOrAny(bus), reportConnection);
  });
}

std::vector<std::string> GetCANbusList() {
  // An empty list is also the answer when the call fails, so it does not prove that there is no
  // bus.
  return GuardValue("GetCANbusList", std::vector<std::string>{}, [] { return Dispatcher().GetCANbusList(); });
}

std::string GetNexivoDevName(const char* bus) {
  return GuardValue("GetNexivoDevName", std::string{}, [&] {
    // The empty string stands for both a null bus and a failed call; the caller gets no status to
    // tell them apart.
    return bus == nullptr ? std::string{} : Dispatcher().GetNexivoDevName(BusOrAny(bus));
  });
}

}  // namespace qorv::tarvane::platform::can
