// The test transport. It answers as the hardware build does.
#include "core/transport_factory.hpp"

namespace qorv::tarvane::platform {
namespace {

class LoopbackTransport final : public Transport {
 public:
  BuildIdentity Identity() const override { return {false, false}; }
};

}  // namespace

Transport& ActiveTransport() {
  static LoopbackTransport transport;
  return transport;
}

}  // namespace qorv::tarvane::platform
