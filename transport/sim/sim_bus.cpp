/*
 * Ties the driver and dispatcher interfaces to the simulation engine: sends and bus lookups go
 * through its instance, receives through a static read.
 */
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

uint16_t SimCANDriver::GetRxBatchSize() { return SimEngine::kQueueLimit; }

int32_t SimCANDriver::ReceiveFrames(canframe_t* frames, uint32_t capacity, uint32_t& count, int32_t timeoutMs,
                                    BusTransport*) {
  // The engine counts in int: without the clamp a capacity of 4294967295 would turn into -1; with
  // it, 2147483647 is asked for.
  const int wanted = static_cast<int>(std::min<uint32_t>(capacity, INT_MAX));
  // Static, so a receive after the engine's destruction still gets its answer.
  return SimEngine::ReadExistingRobotFrames(frames, wanted, &count, timeoutMs);
}

// ---------------------------------------------------------------------------

std::shared_ptr<canutil::BusMgr> SimCANbusDispatcher::Bus() { return SimEngine::GetInstance().GetBus(); }

NetworkType SimCANbusDispatcher::BusNetworkType() {
  // Called for its effect alone; the returned manager is dropped.
  Bus();
  return CANFD;
}

}  // namespace qorv::tarvane::platform::can
