/*
 * Turns a bus name into its manager through the engine and forwards each call to it, handing the
 * manager's result back to the caller. The send paths first pass the id through ExtendedIdBits and
 * refuse more than 8 bytes for the one name that is always classic. The diagnostic exchange and
 * the bus status bypass the manager's tables and use its transport or driver directly. The first
 * use of Transport::Dispatcher builds the single dispatcher, which starts the engine's thread.
 */
#include "core/can_dispatcher.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/bus_engine.hpp"
#include "core/bus_mgr.hpp"
#include "core/extended_id.hpp"
#include "core/transport_factory.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::platform {
namespace can {
namespace {

// The diagnostic buffer: little-endian header, payload from offset 10 on.
constexpr size_t kDiagCapacityOffset = 0;
constexpr size_t kDiagTimeoutOffset = 2;
// The marker fills bytes 6 and 7. Bytes 4 and 5 are not written by the exchange below and go out
// as the caller left them.
constexpr size_t kDiagMarkerOffset = 6;
constexpr size_t kDiagLengthOffset = 8;
constexpr size_t kDiagServiceOffset = 10;
// Service byte at 10, the request's at 11, the reason at 12: hence the minimum of 3 bytes for a
// negative answer.
constexpr size_t kDiagReasonOffset = 12;
constexpr uint8_t kDiagMarker = 0xAA;
// A positive answer's service byte is the request's plus this.
constexpr uint8_t kPositiveAnswerOffset = 0x40;
constexpr uint8_t kNegativeAnswer = 0x7F;
// A negative answer carries its service byte, the request's and the reason.
constexpr uint32_t kNegativeAnswerBytes = 3;

// Low byte first: 0x1234 is stored as 0x34, 0x12. Bits above the sixteenth are dropped.
void PutU16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// The comparison takes in the NUL: "drovmek1" is an adapter bus like any other.
bool IsClassicBusName(const char* bus) { return std::strcmp(bus, CANbusDispatcher::kClassicBusName) == 0; }

// The bytes a one-shot or periodic send puts on the wire (none without data).
uint8_t WireLength(const uint8_t* data, uint8_t length) {
  return data == nullptr ? 0 : std::min(length, kMaxFrameBytes);
}

// A frame the classic bus "drovmek" cannot carry, whatever its manager says.
bool RefusedByClassicName(const char* bus, const uint8_t* data, uint8_t length) {
  // The length is tested first, so names are compared only for payloads above 8 bytes.
  return WireLength(data, length) > canutil::BusMgr::kClassicFrameBytes && IsClassicBusName(bus);
}

}  // namespace

void BaseCANbusDispatcher::ReceiveMessages(std::span<const uint32_t> arbIds, canframe_t* frames, int32_t* statuses,
                                           const char* bus, bool reportConnection) {
  // Each id is a separate call, so a frame may arrive between two of them and the results need not
  // show one moment.
  for (size_t i = 0; i < arbIds.size(); ++i) ReceiveMessage(arbIds[i], frames[i], &statuses[i], bus, reportConnection);
}

BaseCANbusDispatcher& CANbusDispatcher::GetInstance() {
  // Created once and never replaced, so every later call answers the same one.
  static BaseCANbusDispatcher& dispatcher = ActiveTransport().Dispatcher();
  return dispatcher;
}

CANbusDispatcher::CANbusDispatcher(canutil::BusEngine& engine) : engine_(engine) { engine_.StartThread(); }

canutil::BusRef CANbusDispatcher::Bus(const char* bus, bool reportConnection) {
  return engine_.UseBus(bus, reportConnection);
}

int32_t CANbusDispatcher::NexivoDiagTransaction(uint8_t* buffer, uint32_t requestLength, uint32_t replyCapacity,
                                                uint32_t& replyLength, uint32_t replyTimeoutMs, const char* bus,
                                                bool reportConnection) {
  // Taken before anything is sent: the reply overwrites the request.
  const uint8_t expected = static_cast<uint8_t>(buffer[kDiagServiceOffset] + kPositiveAnswerOffset);
  // The header is written into the caller's buffer in place, so the request's payload must already
  // stand from offset 10 on.
  PutU16(buffer + kDiagCapacityOffset, replyCapacity);
  PutU16(buffer + kDiagTimeoutOffset, replyTimeoutMs);
  buffer[kDiagMarkerOffset] = kDiagMarker;
  buffer[kDiagMarkerOffset + 1] = kDiagMarker;
  PutU16(buffer + kDiagLengthOffset, requestLength);

  const canutil::BusRef mgr = Bus(bus, reportConnection);
  // The raw pointer is valid only while mgr holds the manager, so mgr has to outlive the exchange.
  BusTransport* const transport = mgr->GetTransport();
  if (transport == nullptr) return -1;  // no channel to open
  const int32_t result = transport->DiagTransaction(buffer, requestLength, replyLength);
  if (result != 0) return result;
  // Tested before the service byte is read, because without a reply that byte could still be the
  // request's.
  if (replyLength == 0) return StatusCode::TimeoutIso15Response;
  const uint8_t answer = buffer[kDiagServiceOffset];
  // For a request 0x22, the reply 0x7F 0x22 0x31 returns 0x31, that is 49; callers must therefore
  // treat positive results as refusals, not as success.
  if (answer == kNegativeAnswer) {
    // With fewer than 3 bytes the reason's place is not part of the reply and may hold an old byte
    // of the request.
    if (replyLength < kNegativeAnswerBytes) return StatusCode::InsufficientSz;
    // The reason is handed back as a positive code; a zero reason is judged below.
    if (const uint8_t reason = buffer[kDiagReasonOffset]; reason != 0) return reason;
  }
  // A negative answer with reason 0 also ends here and counts as incorrect, unless the request's
  // service byte was 0x3F, whose positive answer is 0x7F as well.
  return answer == expected ? StatusCode::OK : StatusCode::kDeviceResponseIncorrect;
}

int32_t CANbusDispatcher::RegisterCANbus(const char* bus, bool reportConnection) {
  // The reference is dropped at once; the lookup itself does the registering.
  Bus(bus, reportConnection);
  return StatusCode::OK;
}

std::string CANbusDispatcher::GetNexivoDevName(const char* bus) { return engine_.GetAdapterName(bus); }

std::vector<std::string> CANbusDispatcher::GetCANbusList() { return engine_.GetBusNames(); }

NetworkType CANbusDispatcher::GetNetworkType(const char* bus) {
  // Answered before the lookup, so asking about this name does not register it.
  if (IsClassicBusName(bus)) return CAN2;
  // This call has no reportConnection parameter of its own and looks the bus up with true.
  return Bus(bus, true)->IsFD() ? CANFD : CAN2;
}

void CANbusDispatcher::GetStatus(float& busUtilization, uint32_t& busOffCount, uint32_t& txFullCount, uint32_t& rec,
                                 uint32_t& tec, int32_t& status, const char* bus, bool reportConnection) {
  // Held in a local because the driver works on the manager's transport, which must not be
  // released during the call.
  const canutil::BusRef mgr = Bus(bus, reportConnection);
  mgr->GetDriver().GetBusStatus(busUtilization, busOffCount, txFullCount, rec, tec, status, mgr->GetTransport());
}

int32_t CANbusDispatcher::SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, const char* bus,
                                    bool reportConnection) {
  // The lookup comes before the refusal, so even a refused send registers the bus.
  const canutil::BusRef mgr = Bus(bus, reportConnection);
  if (RefusedByClassicName(bus, data, length)) return StatusCode::TxFailed;
  // The manager repeats the length test against its transport, which covers classic buses of other
  // names.
  return mgr->SendFrame(ExtendedIdBits(arbId), data, length);
}

void CANbusDispatcher::SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t* status,
                                   const char* bus, bool reportConnection) {
  const canutil::BusRef mgr = Bus(bus, reportConnection);
  *status = RefusedByClassicName(bus, data, length) ? StatusCode::TxFailed : mgr->SendMessage(ExtendedIdBits(arbId), data, length);
}

void CANbusDispatcher::SendPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t periodMs,
                                           int32_t* status, const char* bus, bool reportConnection) {
  // A period of 0 or less is accepted: the manager then ends the id's periodic transmission and
  // sends the frame once.
  const canutil::BusRef mgr = Bus(bus, reportConnection);
  *status = RefusedByClassicName(bus, data, length) ? StatusCode::TxFailed
                                                    : mgr->SendPeriodicMessage(ExtendedIdBits(arbId), data, length, periodMs);
}

// The id goes through the same ExtendedIdBits as in the sends, so it matches the key under which
// the entry was stored.
void CANbusDispatcher::StopPeriodicMessage(uint32_t arbId, const uint8_t*, uint8_t, int32_t* status, const char* bus,
                                           bool reportConnection) {
  *status = Bus(bus, reportConnection)->StopPeriodicMessage(ExtendedIdBits(arbId));
}

void CANbusDispatcher::ReceiveMessage(uint32_t arbId, canframe_t& frame, int32_t* status, const char* bus,
                                      bool reportConnection) {
  *status = Bus(bus, reportConnection)->ReceiveMessage(arbId, frame);
}

// Blocks the calling thread for up to timeoutMs, with the manager held all that time.
void CANbusDispatcher::WaitForMessages(const std::set<uint32_t>& arbIds, uint16_t timeoutMs, int32_t* status,
                                       const char* bus, bool reportConnection) {
  *status = Bus(bus, reportConnection)->WaitForMessages(arbIds, timeoutMs);
}

void CANbusDispatcher::ReceiveMessages(std::span<const uint32_t> arbIds, canframe_t* frames, int32_t* statuses,
                                       const char* bus, bool reportConnection) {
  // The temporary reference lives until the end of the full expression, so the manager is held for
  // the whole read. One lookup serves the whole list.
  Bus(bus, reportConnection)->ReceiveMessages(arbIds, frames, statuses);
}

// Sessions belong to the bus's manager, so the handle has meaning only together with the same bus:
// read and close it under that name.
void CANbusDispatcher::OpenStreamSession(uint32_t* handle, uint32_t arbId, uint32_t mask, uint32_t depth,
                                         int32_t* status, const char* bus, bool reportConnection) {
  *status = Bus(bus, reportConnection)->OpenStreamSession(handle, arbId, mask, depth);
}

void CANbusDispatcher::CloseStreamSession(uint32_t handle, const char* bus, bool reportConnection) {
  Bus(bus, reportConnection)->CloseStreamSession(handle);
}

void CANbusDispatcher::ReadStreamSession(uint32_t handle, canframe_t* frames, uint32_t capacity, uint32_t* count,
                                         int32_t* status, const char* bus, bool reportConnection) {
  *status = Bus(bus, reportConnection)->ReadStreamSession(handle, frames, capacity, count);
}

// The pointer is ignored. A -1 is used up by the call that gets it, so two callers polling one bus
// share a single report.
int32_t CANbusDispatcher::GetTxSchedulerStatus(void*, const char* bus, bool reportConnection) {
  return Bus(bus, reportConnection)->GetTxSchedulerStatus();
}

int32_t CANbusDispatcher::SetRxSchedPriority(int32_t priority, bool realtime, const char* bus,
                                             bool reportConnection) {
  return Bus(bus, reportConnection)->SetRxSchedPriority(priority, realtime);
}

int32_t CANbusDispatcher::SetTxSchedPriority(int32_t priority, bool realtime, const char* bus,
                                             bool reportConnection) {
  return Bus(bus, reportConnection)->SetTxSchedPriority(priority, realtime);
}

int32_t CANbusDispatcher::GetNexivoInfo(uint8_t* record, const char* bus, bool reportConnection) {
  // A null record is refused by the manager with InvalidParamValue, after the bus has been looked
  // up.
  return Bus(bus, reportConnection)->GetNexivoInfo(record);
}

// Asks the transport directly instead of going through GetInstance, which would build the
// dispatcher and start the engine's thread just to stop it.
void ShutdownTransport() { ActiveTransport().ShutdownTransport(); }

}  // namespace can

can::BaseCANbusDispatcher& Transport::Dispatcher() {
  // Created once, under the lock of the function-local static, and never
  // destroyed: built after the library's unload handlers were registered, a
  // static would be destroyed before them, while the library's threads still
  // call it. It holds nothing but the engine's address.
  alignas(can::CANbusDispatcher) static unsigned char storage[sizeof(can::CANbusDispatcher)];
  // Placement new builds the object in the static bytes, which need the class's alignment. The
  // static itself is a plain pointer, so nothing is destroyed at exit.
  static can::CANbusDispatcher* const dispatcher = new (storage) can::CANbusDispatcher(Engine());
  return *dispatcher;
}

}  // namespace qorv::tarvane::platform
