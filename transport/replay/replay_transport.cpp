// Transport of the replay build: frames replayed from a signal log.
#include <new>
#include <string>
#include <string_view>

#include "configs/config_exchange.hpp"
#include "core/transport_factory.hpp"
#include "tarvane/status_code.hpp"
#include "transport/replay/platform_replay.hpp"
#include "transport/replay/replay_bus.hpp"
#include "transport/replay/replay_engine.hpp"

namespace qorv::tarvane::platform {
namespace {

// There are no devices to ask: a read gives FeatureNotSupported and an empty
// text (a caller's text pointer null), a write is taken without reading the
// text or sending anything.
class ReplayConfigAnswers final : public tarvane6::configs::ConfigAnswers {
 public:
  int32_t ReadConfigs(const tarvane6::configs::ConfigTarget&, double, std::string& text) override {
    text.clear();
    return StatusCode::FeatureNotSupported;
  }
  int32_t WriteConfigs(const tarvane6::configs::ConfigTarget&, double, std::string_view, bool, bool) override {
    return StatusCode::OK;
  }
};

// Built with the transport, at load, before any library thread starts; so it
// goes only after the unload has stopped them all (ShutdownTransport), and it
// then frees the engine, which the library's threads may use until then. From
// then on no engine is created.
struct EngineReleaseAtUnload {
  ~EngineReleaseAtUnload() { can::ReplayEngine::DestroyAtUnload(); }
};

void EngineRelease() { static EngineReleaseAtUnload release; }

class ReplayTransport final : public Transport {
 public:
  // The driver, the platform object and the logger are built with the
  // transport, so that they outlive the library's threads. The engine starts
  // when it is first used.
  ReplayTransport() {
    can::ReplayCANDriver::Instance();
    Platform_replay::GetInstance();
    can::ReplayCanLogger::GetInstance();
    EngineRelease();
  }

  BuildIdentity Identity() const override { return {true, true}; }
  can::CANDriver& Driver() override { return can::ReplayCANDriver::Instance(); }
  BaseSimPlatform& Platform() override { return Platform_replay::GetInstance(); }
  can::BaseCANbusDispatcher& Dispatcher() override {
    // Stateless, and never destroyed, so the library's threads may use it to the end.
    alignas(can::ReplayCANbusDispatcher) static unsigned char storage[sizeof(can::ReplayCANbusDispatcher)];
    static can::ReplayCANbusDispatcher* const dispatcher = new (storage) can::ReplayCANbusDispatcher;
    return *dispatcher;
  }
  can::BaseCanLogger& Logger() override { return can::ReplayCanLogger::GetInstance(); }
  void DisposeLogger() override { can::ReplayCanLogger::DisposeInstance(); }
  tarvane6::configs::ConfigAnswers& Configs() override {
    static ReplayConfigAnswers answers;
    return answers;
  }
  // The replay engine's thread and bus first, then the base's engine (it has
  // no buses in this build).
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
