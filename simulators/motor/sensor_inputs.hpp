// The device's inputs that the simulation sets through the physics names: the
// supply-voltage reading, the limit switches, and the sensor-input block (the
// rotor sensor, and on the Quellis the quadrature and pulse-width inputs),
// with the conversions through which the firmware reads the sensors.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// The rotor sensor as the simulation sets it.
struct RotorSensorInput {
  // Quellis: 1/1792 rotation (readers take × 8 / 7 for 1/2048); Drakmor: 1/2048.
  int32_t position;
  // Quellis: 1/512 rotation per second; Drakmor: 1/204.8.
  int32_t velocity;
  // Quellis: 1/4 rotation per second squared; Drakmor: 1/204.8.
  int32_t acceleration;
};

// The quadrature input (Quellis): raw sensor counts, and the values derived
// from them by Firmware_QuadratureScale.
struct QuadratureInput {
  uint32_t countsPerRotation;  // the edges per rotation the scale was computed for (0: none yet)
  uint32_t scale;              // 2^30 / countsPerRotation
  int32_t rawPosition;         // sensor counts: the total of the host's counts
  int32_t rawVelocity;         // counts per 100 ms
  int32_t rawAcceleration;
  int32_t lastHostCount;  // the count the host gave last
  int32_t position;       // 1/4096 rotation
  int32_t velocity;       // 1/512 rotation per second
  int32_t acceleration;   // 1/4 rotation per second squared
};

// The absolute pulse-width sensor (Quellis).
struct PulseWidthInput {
  int32_t rawPosition;  // 16384 per rotation
  int32_t rawVelocity;  // 1638.4 per rotation per second
  int32_t offset;       // 16384 per rotation, added to the raw position
};

// Zeroed after the boot loop.
struct SensorInputBlock {
  // Drakmor: added to the rotor angle for the absolute position, 2048 per rotation.
  uint16_t absPositionOffset;
  RotorSensorInput rotor;
  QuadratureInput quadrature;
  PulseWidthInput pulseWidth;
  // The time of the last sensor input, in 160-ns ticks (low 32 bits).
  uint32_t inputTicks;
};

// Limit-switch word bits: the switch is closed.
inline constexpr uint8_t kForwardLimitClosed = 0x01;
inline constexpr uint8_t kReverseLimitClosed = 0x02;
// The supply-voltage reading's largest value.
inline constexpr uint16_t kSupplyReadingMax = 4095;

struct HostInputs {
  uint16_t supplyReading;  // counts, 0 to 4095; supply volts = S × 0.0078125 / 1000 × reading
  uint8_t limitSwitches;
};

// Zeroes the sensor-input block of the current instance.
void Firmware_ResetSensorInputs();
// Stamps the time of the last sensor input.
void Firmware_StampSensorInput();

// Sets the rotor position from raw (1/2048 rotation). Quellis: stores raw ×
// 0.875 rounded half away from zero, and stamps. Drakmor: stores raw.
void Firmware_SetRotorPosition(int32_t raw);
// The rotor position count in 1/2048 rotation (Quellis: trunc(count × 8 / 7)).
int32_t Firmware_RawRotorPosition();

// Quellis: the host's new quadrature count. The raw position advances by the
// difference from the host's last count, the derived values follow and the
// input is stamped.
void Firmware_SetQuadratureCount(int32_t count);
// Quellis: recomputes the scale when the configured edges per rotation (0 =
// 4096) changed, then the derived position, velocity and acceleration.
void Firmware_QuadratureScale();
// Quellis: whether a quadrature or pulse-width value is negated: exactly one
// of the sensor phase and the effective inversion is set.
bool Firmware_SensorPhaseFlips();
// Quellis: the derived position, negated when exactly one of the sensor phase
// and the effective inversion is set.
int32_t Firmware_QuadraturePosition();

// Quellis: the pulse-width position (4096 per rotation) and velocity (512 per
// rotation per second), in the direction of the sensor phase.
int32_t Firmware_PulseWidthPosition();
int32_t Firmware_PulseWidthVelocity();

}  // namespace qorv::tarvane::simulators
