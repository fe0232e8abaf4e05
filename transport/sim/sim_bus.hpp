// The robot program's side of the simulation build's one CAN network: the
// driver under the simulated bus manager, and the bus dispatcher every bus
// operation of the library goes through. Both keep no state; every bus name
// means the one simulated bus, whose manager the simulation engine holds.
#pragma once

#include <cstdint>
#include <memory>

#include "core/can_dispatcher.hpp"
#include "core/single_bus_dispatcher.hpp"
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
  // The robot receive queue's Read: 0 with frames, -1 without. Once the
  // engine is destroyed, -1 with count 0 after the time-out.
  int32_t ReceiveFrames(canframe_t* frames, uint32_t capacity, uint32_t& count, int32_t timeoutMs,
                        BusTransport* transport) override;
};

// The dispatcher: the one-bus dispatcher over the simulated bus manager
// (SimEngine::GetBus), whose network is CAN FD.
class SimCANbusDispatcher final : public SingleBusDispatcher {
 protected:
  std::shared_ptr<canutil::BusMgr> Bus() override;
  // CANFD, once the bus is up.
  NetworkType BusNetworkType() override;
};

}  // namespace qorv::tarvane::platform::can
