// Transport of the replay build: frames replayed from a signal log.
#include "core/transport_factory.hpp"
#include "transport/replay/replay_engine.hpp"

namespace qorv::tarvane::platform {
namespace {

class ReplayTransport final : public Transport {
 public:
  BuildIdentity Identity() const override { return {true, true}; }
  void ShutdownTransport() override {
    if (can::ReplayEngine* engine = can::ReplayEngine::Existing()) engine->Shutdown();
    Transport::ShutdownTransport();
  }
};

}  // namespace

Transport& ActiveTransport() {
  static ReplayTransport transport;
  return transport;
}

}  // namespace qorv::tarvane::platform
