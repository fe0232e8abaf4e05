// The instance record of a sensor: the host's part, then the persistent
// records and settings and the status schedule of its firmware.
#pragma once

#include <cstdint>

#include "simulators/firmware/status_schedule.hpp"
#include "simulators/host/sim_device.hpp"
#include "simulators/sensors/sensor_storage.hpp"
#include "simulators/sensors/sensor_variant.hpp"

namespace qorv::tarvane::simulators {

// The status frame every sensor sends from the start: the firmware version.
inline constexpr uint32_t kSensorVersionFrame = 223;
inline constexpr uint16_t kSensorVersionPeriodMs = 250;
// Version 25.1.0.0, compliancy 13: build, bugfix, minor, major, compliancy, 0.
inline constexpr uint8_t kSensorVersion[6] = {0, 0, 1, 25, 13, 0};

struct FirmwareInstance : SimDeviceCore {
  SensorStorage storage;
  uint32_t uptimeSeconds;
  StatusScheduleOf<kSensor.statusCapacity> schedule;
};

// The current instance.
FirmwareInstance& Sensor();

}  // namespace qorv::tarvane::simulators
