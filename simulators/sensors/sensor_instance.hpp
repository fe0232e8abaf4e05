// The instance record of a sensor: the host's part, then the persistent
// records and settings, the status schedule, the LEDs and the runtime state
// of its firmware (faults, robot enable, time sync, requests, counters).
#pragma once

#include <cstdint>

#include "simulators/firmware/status_leds.hpp"
#include "simulators/firmware/status_schedule.hpp"
#include "simulators/host/sim_device.hpp"
#include "simulators/sensors/sensor_service.hpp"
#include "simulators/sensors/sensor_storage.hpp"
#include "simulators/sensors/sensor_variant.hpp"

namespace qorv::tarvane::simulators {

// The status frame every sensor sends from the start: the firmware version.
inline constexpr uint32_t kSensorVersionFrame = 223;
inline constexpr uint16_t kSensorVersionPeriodMs = 250;
// Version 25.1.0.0, compliancy 13: build, bugfix, minor, major, compliancy, 0.
inline constexpr uint8_t kSensorVersion[6] = {0, 0, 1, 25, 13, 0};

// Live fault bit 0 shows on the LEDs; bit 4 is a boot while the robot was enabled.
inline constexpr int kSensorFaultLedBit = 0;
inline constexpr int kSensorFaultBootDuringEnable = 4;

// Reset request kinds: a reset, and a reset into the boot loader.
inline constexpr uint8_t kSensorResetDevice = 1;
inline constexpr uint8_t kSensorResetToBootLoader = 3;

// What the runtime keeps per device beside its storage, schedule and LEDs.
struct SensorRuntimeState {
  uint64_t liveFaults;  // one bit per fault in force; the sticky word is in the fault record

  // Robot frames: the enable window (ms), the time since the last robot frame
  // (ms, saturating at 255) and the robot frames counted (wrapping).
  uint8_t enableCountdownMs;
  uint8_t msSinceRobotFrame;
  uint8_t robotFrameCount;

  // Time sync: main passes since the last time-sync frame (saturating) and
  // whether that count is below 500.
  uint16_t passesSinceSync;
  uint8_t synced;

  // Requests the service channel places: a reset after its countdown, and an
  // identification blink while its countdown runs.
  uint16_t resetCountdownMs;
  uint8_t resetKind;
  uint16_t blinkCountdownMs;

  // The LEDs' phase counters, one step per main pass, wrapped past the period.
  uint16_t ledPhase[2];

  // Milliseconds since firmware init (signed saturating), a second such
  // counter, and the total that grows only by passes of 1 to 199 ms.
  int16_t msSinceInit;
  int16_t msSinceInit2;
  uint32_t totalMs;
};

struct FirmwareInstance : SimDeviceCore {
  SensorStorage storage;
  StatusScheduleOf<kSensor.statusCapacity> schedule;
  StatusLeds leds;
  SensorRuntimeState runtime;
  SensorServiceState service;
};

// The current instance.
FirmwareInstance& Sensor();

}  // namespace qorv::tarvane::simulators
