// The robot program's side of the replay build's one CAN network: the bus
// dispatcher every bus operation goes through and the logger, which refuses
// to log. Neither keeps state; every bus name means the replay bus, whose
// manager the replay engine holds.
#pragma once

#include <memory>

#include "core/single_bus_dispatcher.hpp"
#include "logger/can_logger.hpp"
#include "tarvane/can.hpp"

namespace qorv::tarvane::platform::can {

// The one-bus dispatcher over the replay bus manager (ReplayEngine::GetBus).
// The network is CAN FD when the loaded file's frames came from a CAN FD bus,
// else (also before a load) classic CAN.
class ReplayCANbusDispatcher final : public SingleBusDispatcher {
 protected:
  std::shared_ptr<canutil::BusMgr> Bus() override;
  NetworkType BusNetworkType() override;
};

// The logger of this build: the base's answers (Start, Stop and user signals
// FeatureNotSupported), never running. Its directory therefore never changes
// from the default.
class ReplayCanLogger final : public BaseCanLogger {
 public:
  // Created on first use under a lock; never destroyed.
  static ReplayCanLogger& GetInstance();
  // Disposes the logger if it exists (nothing to do); creates nothing.
  static void DisposeInstance();

  void Dispose() override {}
  bool IsRunning() const override { return false; }
};

}  // namespace qorv::tarvane::platform::can
