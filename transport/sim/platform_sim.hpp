// The simulation build's platform object: the Sim calls go to the simulation
// engine, the listener calls to its network listeners; replay is not
// available (the base's answers).
#pragma once

#include "tarvane/platform.hpp"

namespace qorv::tarvane::platform {

class Platform_sim final : public BaseSimPlatform {
 public:
  // Created once, on first use; lives until the process ends.
  static Platform_sim& GetInstance();

  NetworkListener SimRegisterNetworkListener() override;
  void SimDeregisterNetworkListener(NetworkListener&& listener) override;
  int32_t SimCreate(DeviceType type, int32_t id) override;
  int32_t SimDestroy(DeviceType type, int32_t id) override;
  // Always 0.
  int32_t SimDestroyAll() override;
  int32_t SimSetPhysicsInput(DeviceType type, int32_t id, std::string_view name, double value) override;
  int32_t SimGetPhysicsValue(DeviceType type, int32_t id, std::string_view name, double& value) override;
  int32_t SimGetLastError(DeviceType type, int32_t id) override;
};

}  // namespace qorv::tarvane::platform
