// The replay build's platform object: the Replay calls and the listener calls
// go to the replay engine; the other Sim calls are not available here.
#pragma once

#include "tarvane/platform.hpp"

namespace qorv::tarvane::platform {

class Platform_replay final : public BaseSimPlatform {
 public:
  // Created once, on first use; lives until the process ends.
  static Platform_replay& GetInstance();

  NetworkListener SimRegisterNetworkListener() override;
  void SimDeregisterNetworkListener(NetworkListener&& listener) override;
  // NotSupported for the six below: no device is ever created.
  int32_t SimCreate(DeviceType type, int32_t id) override;
  int32_t SimDestroy(DeviceType type, int32_t id) override;
  int32_t SimDestroyAll() override;
  int32_t SimSetPhysicsInput(DeviceType type, int32_t id, std::string_view name, double value) override;
  int32_t SimGetPhysicsValue(DeviceType type, int32_t id, std::string_view name, double& value) override;
  int32_t SimGetLastError(DeviceType type, int32_t id) override;
  int32_t ReplayLoadFile(const char* path) override;
  void ReplayCloseFile() override;
  bool ReplayIsFileLoaded() override;
  int32_t ReplayPlay() override;
  int32_t ReplayPause() override;
  int32_t ReplayStop() override;
  bool ReplayIsRunning(uint16_t timeoutMs) override;
  void ReplaySetSpeed(double speed) override;
  int32_t ReplayStepTiming(double step) override;
  int32_t ReplayGetUserSignal(std::string_view name, std::string* units, can::UserDataType& type, uint8_t* data,
                              uint8_t& length, double& timestampSeconds) override;
};

}  // namespace qorv::tarvane::platform
