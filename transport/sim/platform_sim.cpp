/*
 * Forwards each Sim call to the one simulation engine, running it as a lambda inside an export
 * guard that is given the calling function's name. The object keeps no state: every call fetches
 * the engine through GetInstance, and the guard's result becomes the answer wherever there is one
 * to return.
 */
#include "transport/sim/platform_sim.hpp"

#include <utility>

#include "core/export_guard.hpp"
#include "transport/sim/sim_engine.hpp"

namespace qorv::tarvane::platform {

using can::SimEngine;

Platform_sim& Platform_sim::GetInstance() {
  // A function-local static, so threads racing on the first call still construct it only once.
  static Platform_sim platform;
  return platform;
}

NetworkListener Platform_sim::SimRegisterNetworkListener() {
  return GuardValue(__func__, NetworkListener{}, [] { return SimEngine::GetInstance().RegisterListener(); });
}

void Platform_sim::SimDeregisterNetworkListener(NetworkListener&& listener) {
  // The capture is by reference, so the engine is handed the caller's own listener object, not a
  // copy.
  GuardVoid(__func__, [&] { SimEngine::GetInstance().DeregisterListener(std::move(listener)); });
}

int32_t Platform_sim::SimCreate(DeviceType type, int32_t id) {
  return GuardStatus(__func__, [&] { return SimEngine::GetInstance().CreateDevice(type, id); });
}

int32_t Platform_sim::SimDestroy(DeviceType type, int32_t id) {
  return GuardStatus(__func__, [&] { return SimEngine::GetInstance().DestroyDevice(type, id); });
}

int32_t Platform_sim::SimDestroyAll() {
  // GuardVoid passes no status on, so the 0 below does not depend on what the engine did.
  GuardVoid(__func__, [] { SimEngine::GetInstance().DestroyAll(); });
  return 0;
}

int32_t Platform_sim::SimSetPhysicsInput(DeviceType type, int32_t id, std::string_view name, double value) {
  return GuardStatus(__func__, [&] { return SimEngine::GetInstance().SetPhysicsInput(type, id, name, value); });
}

int32_t Platform_sim::SimGetPhysicsValue(DeviceType type, int32_t id, std::string_view name, double& value) {
  return GuardStatus(__func__, [&] { return SimEngine::GetInstance().GetPhysicsValue(type, id, name, &value); });
}

int32_t Platform_sim::SimGetLastError(DeviceType type, int32_t id) {
  return GuardStatus(__func__, [&] { return SimEngine::GetInstance().GetLastError(type, id); });
}

}  // namespace qorv::tarvane::platform
