// Transport of the simulation build: the simulated robot bus.
#include <new>

#include "core/transport_factory.hpp"
#include "transport/sim/platform_sim.hpp"
#include "transport/sim/sim_bus.hpp"
#include "transport/sim/sim_can_logger.hpp"
#include "transport/sim/sim_engine.hpp"

namespace qorv::tarvane::platform {
namespace {

// Never destroyed: a bus manager that a caller still holds during the unload
// may use it to the end.
can::SimCANDriver& SimDriver() {
  alignas(can::SimCANDriver) static unsigned char storage[sizeof(can::SimCANDriver)];
  static can::SimCANDriver* const driver = new (storage) can::SimCANDriver;
  return *driver;
}

class SimTransport final : public Transport {
 public:
  // The driver, the platform object and the simulation engine are built with
  // the transport (the engine's thread starts with the first device), so that
  // they outlive the library's threads and are there for the unload step (the
  // logger's stop reaches the engine through the platform object); the
  // engine's bus manager uses the driver until the engine goes.
  SimTransport() {
    SimDriver();
    Platform_sim::GetInstance();
    can::SimEngine::GetInstance();
  }

  BuildIdentity Identity() const override { return {true, false}; }
  can::CANDriver& Driver() override { return SimDriver(); }
  BaseSimPlatform& Platform() override { return Platform_sim::GetInstance(); }
  can::BaseCANbusDispatcher& Dispatcher() override {
    // Stateless, and never destroyed, so the library's threads may use it to the end.
    alignas(can::SimCANbusDispatcher) static unsigned char storage[sizeof(can::SimCANbusDispatcher)];
    static can::SimCANbusDispatcher* const dispatcher = new (storage) can::SimCANbusDispatcher;
    return *dispatcher;
  }
  can::BaseCanLogger& Logger() override { return can::SimCanLogger::GetInstance(); }
  void DisposeLogger() override { can::SimCanLogger::DisposeInstance(); }
  // The simulation engine's thread and the simulated bus first, then the
  // base's engine (it has no buses in this build).
  void ShutdownTransport() override {
    can::SimEngine::GetInstance().Shutdown();
    Transport::ShutdownTransport();
  }
};

}  // namespace

Transport& ActiveTransport() {
  static SimTransport transport;
  return transport;
}

}  // namespace qorv::tarvane::platform
