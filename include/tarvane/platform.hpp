// The platform object: the Sim and Replay calls of every build. The hardware
// build answers them with "not available"; the simulation and replay builds put
// their own platform behind the same interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tarvane/can.hpp"
#include "tarvane/export.h"
#include "tarvane/sim_types.hpp"

namespace qorv::tarvane::platform {

class TARVANE_API BaseSimPlatform {
 public:
  // The build's platform object, created on first use; it lives until the process ends.
  static BaseSimPlatform& GetInstance();

  virtual ~BaseSimPlatform() = default;

  virtual NetworkListener SimRegisterNetworkListener();
  // Leaves the listener zeroed.
  virtual void SimDeregisterNetworkListener(NetworkListener&& listener);
  virtual int32_t SimCreate(DeviceType type, int32_t id);
  virtual int32_t SimDestroy(DeviceType type, int32_t id);
  virtual int32_t SimDestroyAll();
  virtual int32_t SimSetPhysicsInput(DeviceType type, int32_t id, std::string_view name, double value);
  virtual int32_t SimGetPhysicsValue(DeviceType type, int32_t id, std::string_view name, double& value);
  virtual int32_t SimGetLastError(DeviceType type, int32_t id);
  virtual int32_t ReplayLoadFile(const char* path);
  virtual void ReplayCloseFile();
  virtual bool ReplayIsFileLoaded();
  virtual int32_t ReplayPlay();
  virtual int32_t ReplayPause();
  virtual int32_t ReplayStop();
  // Waits at most timeoutMs for playback to run; true at once outside the replay build.
  virtual bool ReplayIsRunning(uint16_t timeoutMs);
  virtual void ReplaySetSpeed(double speed);
  virtual int32_t ReplayStepTiming(double step);
  // The latest value of a user signal of the loaded log: at most 64 bytes into
  // `data`. On 0 the units, type, length and time stamp (seconds) are filled.
  virtual int32_t ReplayGetUserSignal(std::string_view name, std::string* units, can::UserDataType& type,
                                      uint8_t* data, uint8_t& length, double& timestampSeconds);
};

TARVANE_API NetworkListener SimRegisterNetworkListener();
TARVANE_API void SimDeregisterNetworkListener(NetworkListener&& listener);
TARVANE_API int32_t SimCreate(DeviceType type, int32_t id);
TARVANE_API int32_t SimDestroy(DeviceType type, int32_t id);
TARVANE_API int32_t SimDestroyAll();
TARVANE_API int32_t SimSetPhysicsInput(DeviceType type, int32_t id, std::string_view name, double value);
TARVANE_API int32_t SimGetPhysicsValue(DeviceType type, int32_t id, std::string_view name, double& value);
TARVANE_API int32_t SimGetLastError(DeviceType type, int32_t id);
TARVANE_API int32_t ReplayLoadFile(const char* path);
TARVANE_API void ReplayCloseFile();
TARVANE_API bool ReplayIsFileLoaded();
TARVANE_API int32_t ReplayPlay();
TARVANE_API int32_t ReplayPause();
TARVANE_API int32_t ReplayStop();
TARVANE_API bool ReplayIsRunning(uint16_t timeoutMs);
TARVANE_API void ReplaySetSpeed(double speed);
TARVANE_API int32_t ReplayStepTiming(double step);
TARVANE_API int32_t ReplayGetUserSignal(std::string_view name, std::string* units, can::UserDataType& type,
                                        uint8_t* data, uint8_t& length, double& timestampSeconds);

}  // namespace qorv::tarvane::platform
