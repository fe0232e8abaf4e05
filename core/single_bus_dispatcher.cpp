/*
 * Forwards bus operations to the single manager that Bus() supplies, ignoring the bus name and the
 * reportConnection flag throughout. Status queries and raw sends go to the manager's driver with
 * its transport; messages, periodic sends and stream sessions go to the manager itself. Operations
 * without support on this kind of bus still call Bus() for its effect, then return a fixed answer.
 */
#include "core/single_bus_dispatcher.hpp"

#include "core/bus_mgr.hpp"
#include "core/extended_id.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::platform::can {

int32_t SingleBusDispatcher::NexivoDiagTransaction(uint8_t*, uint32_t, uint32_t, uint32_t&, uint32_t, const char*,
                                                   bool) {
  // replyLength is not written, so it keeps the caller's value.
  Bus();
  return StatusCode::FeatureNotSupported;
}

int32_t SingleBusDispatcher::RegisterCANbus(const char*, bool) {
  Bus();
  return StatusCode::NotImplemented;
}

std::string SingleBusDispatcher::GetNexivoDevName(const char*) {
  Bus();
  return {};
}

std::vector<std::string> SingleBusDispatcher::GetCANbusList() {
  Bus();
  // The list has one entry rather than none, so a caller that loops over the names visits the bus
  // once.
  return {std::string()};
}

// Bus() is not called here, so asking for the type does not by itself bring the bus up.
NetworkType SingleBusDispatcher::GetNetworkType(const char*) { return BusNetworkType(); }

void SingleBusDispatcher::GetStatus(float& busUtilization, uint32_t& busOffCount, uint32_t& txFullCount,
                                    uint32_t& rec, uint32_t& tec, int32_t& status, const char*, bool) {
  // The local pointer keeps the manager alive during the call and ensures that driver and
  // transport come from the same manager.
  const std::shared_ptr<canutil::BusMgr> mgr = Bus();
  mgr->GetDriver().GetBusStatus(busUtilization, busOffCount, txFullCount, rec, tec, status, mgr->GetTransport());
}

int32_t SingleBusDispatcher::SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, const char*, bool) {
  const std::shared_ptr<canutil::BusMgr> mgr = Bus();
  // Bits above the 29 are cleared, so 0x80000123 is sent as 0x123.
  return mgr->GetDriver().SendFrame(ExtendedIdBits(arbId), data, length, mgr->GetTransport());
}

// status is written without a check and must not be null. The temporary pointer from Bus() lives
// to the end of the statement, which covers the call.
void SingleBusDispatcher::SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t* status,
                                      const char*, bool) {
  *status = Bus()->SendMessage(ExtendedIdBits(arbId), data, length);
}

void SingleBusDispatcher::SendPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t periodMs,
                                              int32_t* status, const char*, bool) {
  *status = Bus()->SendPeriodicMessage(ExtendedIdBits(arbId), data, length, periodMs);
}

// The id is reduced just as in SendPeriodicMessage, so the same caller id names the same periodic
// message. The data and length play no part.
void SingleBusDispatcher::StopPeriodicMessage(uint32_t arbId, const uint8_t*, uint8_t, int32_t* status, const char*,
                                              bool) {
  *status = Bus()->StopPeriodicMessage(ExtendedIdBits(arbId));
}

// Unlike the sends, the id is passed on with all 32 bits.
void SingleBusDispatcher::ReceiveMessage(uint32_t arbId, canframe_t& frame, int32_t* status, const char*, bool) {
  *status = Bus()->ReceiveMessage(arbId, frame);
}

void SingleBusDispatcher::WaitForMessages(const std::set<uint32_t>& arbIds, uint16_t timeoutMs, int32_t* status,
                                          const char*, bool) {
  *status = Bus()->WaitForMessages(arbIds, timeoutMs);
}

void SingleBusDispatcher::ReceiveMessages(std::span<const uint32_t> arbIds, canframe_t* frames, int32_t* statuses,
                                          const char*, bool) {
  // No size is passed for frames or statuses; the number of ids is all the manager is told.
  Bus()->ReceiveMessages(arbIds, frames, statuses);
}

void SingleBusDispatcher::OpenStreamSession(uint32_t* handle, uint32_t arbId, uint32_t mask, uint32_t depth,
                                            int32_t* status, const char*, bool) {
  *status = Bus()->OpenStreamSession(handle, arbId, mask, depth);
}

void SingleBusDispatcher::CloseStreamSession(uint32_t handle, const char*, bool) { Bus()->CloseStreamSession(handle); }

void SingleBusDispatcher::ReadStreamSession(uint32_t handle, canframe_t* frames, uint32_t capacity, uint32_t* count,
                                            int32_t* status, const char*, bool) {
  *status = Bus()->ReadStreamSession(handle, frames, capacity, count);
}

int32_t SingleBusDispatcher::GetTxSchedulerStatus(void*, const char*, bool) {
  Bus();
  return StatusCode::OK;
}

int32_t SingleBusDispatcher::SetRxSchedPriority(int32_t, bool, const char*, bool) {
  Bus();
  return StatusCode::NotSupported;
}

int32_t SingleBusDispatcher::SetTxSchedPriority(int32_t, bool, const char*, bool) {
  Bus();
  return StatusCode::NotSupported;
}

int32_t SingleBusDispatcher::GetNexivoInfo(uint8_t*, const char*, bool) {
  // The record is left unwritten, so a caller must look at the status before reading it.
  Bus();
  return StatusCode::NotSupported;
}

}  // namespace qorv::tarvane::platform::can
