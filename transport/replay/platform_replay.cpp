/*
 * Passes replay and listener calls to the one ReplayEngine, wrapped in guard helpers, and refuses
 * device calls outright. The object holds no state: records, clock and playing state live in the
 * engine, which starts its thread when first asked for. A successful load already starts playing;
 * pause, step and stop then act on that same replay until the file is closed.
 */
#include "transport/replay/platform_replay.hpp"

#include "core/export_guard.hpp"
#include "tarvane/status_code.hpp"
#include "transport/replay/replay_engine.hpp"

namespace qorv::tarvane::platform {

using can::ReplayEngine;

Platform_replay& Platform_replay::GetInstance() {
  static Platform_replay platform;
  return platform;
}

NetworkListener Platform_replay::SimRegisterNetworkListener() {
  return GuardValue(__func__, NetworkListener{}, [] { return ReplayEngine::GetInstance().RegisterListener(); });
}

// The engine closes the listener's queue, which ends a read waiting on it, and resets the caller's
// object to an empty listener.
void Platform_replay::SimDeregisterNetworkListener(NetworkListener&& listener) {
  GuardVoid(__func__, [&] { ReplayEngine::GetInstance().DeregisterListener(listener); });
}

int32_t Platform_replay::SimCreate(DeviceType, int32_t) { return StatusCode::NotSupported; }
int32_t Platform_replay::SimDestroy(DeviceType, int32_t) { return StatusCode::NotSupported; }
int32_t Platform_replay::SimDestroyAll() { return StatusCode::NotSupported; }
int32_t Platform_replay::SimSetPhysicsInput(DeviceType, int32_t, std::string_view, double) {
  return StatusCode::NotSupported;
}
// The output value is left untouched.
int32_t Platform_replay::SimGetPhysicsValue(DeviceType, int32_t, std::string_view, double&) {
  return StatusCode::NotSupported;
}
int32_t Platform_replay::SimGetLastError(DeviceType, int32_t) { return StatusCode::NotSupported; }

// A null path gives InvalidFile. While a file is loaded another load is refused, so
// ReplayCloseFile comes first.
int32_t Platform_replay::ReplayLoadFile(const char* path) {
  return GuardStatus(__func__, [&] { return ReplayEngine::GetInstance().LoadFile(path); });
}

void Platform_replay::ReplayCloseFile() {
  GuardVoid(__func__, [] { ReplayEngine::GetInstance().CloseFile(); });
}

bool Platform_replay::ReplayIsFileLoaded() {
  return GuardValue(__func__, false, [] { return ReplayEngine::GetInstance().IsFileLoaded(); });
}

int32_t Platform_replay::ReplayPlay() {
  return GuardStatus(__func__, [] { return ReplayEngine::GetInstance().Play(); });
}

int32_t Platform_replay::ReplayPause() {
  return GuardStatus(__func__, [] { return ReplayEngine::GetInstance().Pause(); });
}

// Rewinds to time 0 but keeps the file loaded; ReplayPause keeps the position.
int32_t Platform_replay::ReplayStop() {
  return GuardStatus(__func__, [] { return ReplayEngine::GetInstance().Stop(); });
}

// Also true while a step is pending.
bool Platform_replay::ReplayIsRunning(uint16_t timeoutMs) {
  return GuardValue(__func__, false, [&] { return ReplayEngine::GetInstance().IsRunning(timeoutMs); });
}

void Platform_replay::ReplaySetSpeed(double speed) {
  GuardVoid(__func__, [&] { ReplayEngine::GetInstance().SetSpeed(speed); });
}

// Needs a paused replay. The step is in seconds and ignores the speed: 0.5 advances the clock by
// 500000 us. The wait for completion is short, so frames may still be arriving on return.
int32_t Platform_replay::ReplayStepTiming(double step) {
  return GuardStatus(__func__, [&] { return ReplayEngine::GetInstance().StepTiming(step); });
}

// Units and data may be null; otherwise data must have room for the whole recorded value.
int32_t Platform_replay::ReplayGetUserSignal(std::string_view name, std::string* units, can::UserDataType& type,
                                             uint8_t* data, uint8_t& length, double& timestampSeconds) {
  return GuardStatus(__func__, [&] {
    return ReplayEngine::GetInstance().GetUserSignal(name, units, type, data, length, timestampSeconds);
  });
}

}  // namespace qorv::tarvane::platform
