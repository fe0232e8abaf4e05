#include "transport/sim/sim_bus.hpp"

#include <algorithm>
#include <climits>

#include "core/bus_mgr.hpp"
#include "tarvane/status_code.hpp"
#include "transport/sim/sim_engine.hpp"

namespace qorv::tarvane::platform::can {

void SimCANDriver::GetBusStatus(float&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, int32_t&, BusTransport*) {}

int32_t SimCANDriver::SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, BusTransport*) {
  return SimEngine::GetInstance().SendRobotFrame(arbId, data, length);
}

uint16_t SimCANDriver::GetRxBatchSize() { return SimEngine::GetInstance().GetRxCapacity(); }

int32_t SimCANDriver::ReceiveFrames(canframe_t* frames, uint32_t capacity, uint32_t& count, int32_t timeoutMs,
                                    BusTransport*) {
  const int wanted = static_cast<int>(std::min<uint32_t>(capacity, INT_MAX));
  return SimEngine::GetInstance().ReadRobotFrames(frames, wanted, &count, timeoutMs);
}

// ---------------------------------------------------------------------------

std::shared_ptr<canutil::BusMgr> SimCANbusDispatcher::Bus() { return SimEngine::GetInstance().GetBus(); }

int32_t SimCANbusDispatcher::NexivoDiagTransaction(uint8_t*, uint32_t, uint32_t, uint32_t&, uint32_t, const char*,
                                                   bool) {
  Bus();
  return StatusCode::FeatureNotSupported;
}

int32_t SimCANbusDispatcher::RegisterCANbus(const char*, bool) {
  Bus();
  return StatusCode::NotImplemented;
}

std::string SimCANbusDispatcher::GetNexivoDevName(const char*) {
  Bus();
  return {};
}

std::vector<std::string> SimCANbusDispatcher::GetCANbusList() {
  Bus();
  return {std::string()};
}

NetworkType SimCANbusDispatcher::GetNetworkType(const char*) {
  Bus();
  return CANFD;
}

void SimCANbusDispatcher::GetStatus(float& busUtilization, uint32_t& busOffCount, uint32_t& txFullCount,
                                    uint32_t& rec, uint32_t& tec, int32_t& status, const char*, bool) {
  const std::shared_ptr<canutil::BusMgr> mgr = Bus();
  mgr->GetDriver().GetBusStatus(busUtilization, busOffCount, txFullCount, rec, tec, status, mgr->GetTransport());
}

int32_t SimCANbusDispatcher::SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, const char*, bool) {
  const std::shared_ptr<canutil::BusMgr> mgr = Bus();
  return mgr->GetDriver().SendFrame(arbId, data, length, mgr->GetTransport());
}

void SimCANbusDispatcher::SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t* status,
                                      const char*, bool) {
  *status = Bus()->SendMessage(arbId, data, length);
}

void SimCANbusDispatcher::SendPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int32_t periodMs,
                                              int32_t* status, const char*, bool) {
  *status = Bus()->SendPeriodicMessage(arbId, data, length, periodMs);
}

void SimCANbusDispatcher::StopPeriodicMessage(uint32_t arbId, const uint8_t*, uint8_t, int32_t* status, const char*,
                                              bool) {
  *status = Bus()->StopPeriodicMessage(arbId);
}

void SimCANbusDispatcher::ReceiveMessage(uint32_t arbId, canframe_t& frame, int32_t* status, const char*, bool) {
  *status = Bus()->ReceiveMessage(arbId, frame);
}

void SimCANbusDispatcher::WaitForMessages(const std::set<uint32_t>& arbIds, uint16_t timeoutMs, int32_t* status,
                                          const char*, bool) {
  *status = Bus()->WaitForMessages(arbIds, timeoutMs);
}

void SimCANbusDispatcher::OpenStreamSession(uint32_t* handle, uint32_t arbId, uint32_t mask, uint32_t depth,
                                            int32_t* status, const char*, bool) {
  *status = Bus()->OpenStreamSession(handle, arbId, mask, depth);
}

void SimCANbusDispatcher::CloseStreamSession(uint32_t handle, const char*, bool) { Bus()->CloseStreamSession(handle); }

void SimCANbusDispatcher::ReadStreamSession(uint32_t handle, canframe_t* frames, uint32_t capacity, uint32_t* count,
                                            int32_t* status, const char*, bool) {
  *status = Bus()->ReadStreamSession(handle, frames, capacity, count);
}

int32_t SimCANbusDispatcher::GetTxSchedulerStatus(void*, const char*, bool) {
  Bus();
  return StatusCode::OK;
}

int32_t SimCANbusDispatcher::SetRxSchedPriority(int32_t, bool, const char*, bool) {
  Bus();
  return StatusCode::NotSupported;
}

int32_t SimCANbusDispatcher::SetTxSchedPriority(int32_t, bool, const char*, bool) {
  Bus();
  return StatusCode::NotSupported;
}

int32_t SimCANbusDispatcher::GetNexivoInfo(uint8_t*, const char*, bool) {
  Bus();
  return StatusCode::NotSupported;
}

}  // namespace qorv::tarvane::platform::can
