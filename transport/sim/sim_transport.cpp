// Transport of the simulation build: the simulated robot bus.
#include "core/transport_factory.hpp"
#include "transport/sim/platform_sim.hpp"
#include "transport/sim/sim_engine.hpp"

namespace qorv::tarvane::platform {
namespace {

class SimTransport final : public Transport {
 public:
  // The simulation engine is built with the transport (its thread starts with
  // the first device), so that it outlives the library's threads and is there
  // for the unload step.
  SimTransport() { can::SimEngine::GetInstance(); }

  BuildIdentity Identity() const override { return {true, false}; }
  BaseSimPlatform& Platform() override { return Platform_sim::GetInstance(); }
  // The simulation engine's thread first, then the bus managers.
  void ShutdownTransport() override {
    can::SimEngine::GetInstance().DestroyAll();
    Transport::ShutdownTransport();
  }
};

}  // namespace

Transport& ActiveTransport() {
  static SimTransport transport;
  return transport;
}

}  // namespace qorv::tarvane::platform
