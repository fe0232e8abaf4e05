// Transport of the simulation build: the simulated robot bus.
#include "core/transport_factory.hpp"

namespace qorv::tarvane::platform {
namespace {

class SimTransport final : public Transport {
 public:
  BuildIdentity Identity() const override { return {true, false}; }
};

}  // namespace

Transport& ActiveTransport() {
  static SimTransport transport;
  return transport;
}

}  // namespace qorv::tarvane::platform
