// Transport of the simulation build: the simulated robot bus.
#include "core/transport_factory.hpp"
#include "transport/sim/platform_sim.hpp"

namespace qorv::tarvane::platform {
namespace {

class SimTransport final : public Transport {
 public:
  BuildIdentity Identity() const override { return {true, false}; }
  BaseSimPlatform& Platform() override { return Platform_sim::GetInstance(); }
};

}  // namespace

Transport& ActiveTransport() {
  static SimTransport transport;
  return transport;
}

}  // namespace qorv::tarvane::platform
