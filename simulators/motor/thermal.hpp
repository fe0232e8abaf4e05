// The thermal supervision: the device temperature estimated from the board
// temperature reading corrected for the current the device carries, its rise
// rate, and the debounced device- and processor-temperature faults; the
// opposed-motion monitor, which lowers the temperature thresholds while the
// output drives against the rotor's motion; and the thermal derating limit of
// the main pass. The thermal model is plug-in-wide (with several devices their
// readings mix into one estimate); the opposed-motion monitor and the derating
// are per device.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// Opposed-motion flag bits: the output drives against the rotor for more than
// a second; the rotor turns slowly (below about 10 rotations per second).
inline constexpr uint16_t kOpposedMotion = 0x01;
inline constexpr uint16_t kOpposedSlowRotor = 0x02;

struct OpposedMotionMonitor {
  uint16_t opposedCount;
  uint16_t clearCount;
  uint16_t flags;
  int32_t velocityEstimate;  // × 256
  uint8_t armed;
  int32_t rate;
};

// The rate the velocity estimate starts with.
inline constexpr int32_t kOpposedMotionStartRate = 5;

// The thermal derating of the main pass: the current limit in whole amperes
// (0 to 200), used only while the flag bit is set.
inline constexpr uint16_t kThermalDeratingActive = 0x01;
struct ThermalDerating {
  uint16_t limitA;
  uint16_t flags;
};

// Thermal model flag bits: the current is steady; the filters are initialised;
// the temperature thresholds are lowered.
inline constexpr uint16_t kThermalSteadyCurrent = 0x01;
inline constexpr uint16_t kThermalInitialised = 0x02;
inline constexpr uint16_t kThermalLowered = 0x04;

// Latched thermal flag bits: device hot, hot at boot, processor hot.
inline constexpr uint16_t kThermalDeviceHot = 0x01;
inline constexpr uint16_t kThermalHotAtBoot = 0x02;
inline constexpr uint16_t kThermalProcessorHot = 0x04;

// The four debounced conditions of the thermal flags.
enum ThermalCondition { kThermalOk, kThermalHot, kThermalVeryHot, kThermalProcHot, kThermalConditions };

// The plug-in-wide thermal state; all zero at load.
struct ThermalModel {
  int32_t callCount;  // 0 to 9
  int32_t riseCount;  // 0 to 24
  // The filtered change of the stator current per 10 calls.
  int16_t previousCurrent;
  int32_t currentChangeFilter;
  int16_t currentChange;
  // The temperature filter (°C × 2^20) and the device temperature estimate (°C).
  int32_t filter;
  int16_t temperature;
  uint16_t flags;
  // The mean stator current (× 1024, and as it is).
  int32_t meanFilter;
  int16_t meanCurrent;
  // The last four temperatures, one every 250 ms, and the rise rate (°C per second).
  int16_t history[4];
  int32_t historyPos;
  int32_t historyCount;
  int8_t riseRate;
  // The debounce counters and debounced values of the four conditions.
  uint16_t debounceCounts[kThermalConditions];
  uint8_t debounced[kThermalConditions];
  uint16_t latched;
};
extern ThermalModel g_thermalModel;

// One thermal step per main pass with elapsed time.
void Thermal_Step(uint16_t n);
// The model step of every 10th call, from the raw board reading and the
// stator current (0.01 A).
void Thermal_Model(uint16_t boardReading, int16_t statorCurrent);
// The thresholds, debounced conditions and faults of the current instance.
void Thermal_Flags();
// The opposed-motion monitor of the current instance, once per main pass with elapsed time.
void Firmware_OpposedMotionMonitor(uint16_t n);
// The thermal derating limit of the current instance (main pass, last step).
void Firmware_ThermalDerating();

// The device temperature estimate, °C.
int32_t Firmware_DeviceTemperature();

}  // namespace qorv::tarvane::simulators
