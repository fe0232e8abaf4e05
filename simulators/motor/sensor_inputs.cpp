/*
 * Turns the counts the simulation writes into the positions and velocities the firmware reads, all
 * held in the current instance's sensor-input block. Setters convert and store on entry, and the
 * quadrature setter also refreshes its derived values. Readers apply direction at read time, so an
 * inversion taken from a leader takes effect without new input.
 */
#include "simulators/motor/sensor_inputs.hpp"

#include <cstring>

#include "core/convert.h"
#include "simulators/host/sim_clock.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/remote_frames.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr uint32_t kEdgesPerRotationMask = 0xFFFFF;
constexpr uint32_t kSensorPhaseBit = 1u << 20;
constexpr uint32_t kDefaultEdgesPerRotation = 4096;
// The Quellis rotor count holds 7/8 of the 2048 steps per rotation.
constexpr double kRotorCountPerRaw = 0.875;

}  // namespace

bool Firmware_SensorPhaseFlips() {
  const bool phase = (Config_QuadratureWord() & kSensorPhaseBit) != 0;
  return phase != Firmware_EffectiveInversion();
}

// Zeroing countsPerRotation forces the next scale computation, and a zero lastHostCount makes the
// next host count add in full.
void Firmware_ResetSensorInputs() { std::memset(&Fw().sensorInputs, 0, sizeof(SensorInputBlock)); }

void Firmware_StampSensorInput() { Fw().sensorInputs.inputTicks = static_cast<uint32_t>(Firmware_Ticks160ns()); }

void Firmware_SetRotorPosition(int32_t raw) {
  RotorSensorInput& rotor = Fw().sensorInputs.rotor;
  if constexpr (kDrakmor) {
    rotor.position = raw;
  } else {
    rotor.position = SaturateRound<int32_t>(raw * kRotorCountPerRaw);
    Firmware_StampSensorInput();
  }
}

int32_t Firmware_RawRotorPosition() {
  const int32_t count = Fw().sensorInputs.rotor.position;
  if constexpr (kDrakmor) return count;
  // Truncation makes the round trip lossy: raw 5 is stored as 4 and reads back as 4.
  return static_cast<int32_t>(int64_t{count} * 8 / 7);
}

void Firmware_SetQuadratureCount(int32_t count) {
  QuadratureInput& quadrature = Fw().sensorInputs.quadrature;
  // Only the change since the last host count is added, so repeating a count moves nothing but
  // still renews the stamp.
  quadrature.rawPosition =
      SaturateInt<int32_t>(int64_t{quadrature.rawPosition} + int64_t{count} - int64_t{quadrature.lastHostCount});
  quadrature.lastHostCount = count;
  Firmware_QuadratureScale();
  Firmware_StampSensorInput();
}

void Firmware_QuadratureScale() {
  QuadratureInput& quadrature = Fw().sensorInputs.quadrature;
  uint32_t edges = Config_QuadratureWord() & kEdgesPerRotationMask;
  if (edges == 0) edges = kDefaultEdgesPerRotation;
  if (edges != quadrature.countsPerRotation) {
    quadrature.countsPerRotation = edges;
    quadrature.scale = (uint32_t{1} << 30) / edges;
  }
  // 64-bit products, arithmetic shifts; the results keep their low 32 bits.
  const int64_t scale = quadrature.scale;
  quadrature.position = static_cast<int32_t>((scale * quadrature.rawPosition) >> 18);
  // Shifting by 4 before the × 10 keeps the largest product within 64 bits. With 4096 edges the
  // scale is 2^18, so 4096 counts per 100 ms give 5120, or 10 rotations per second.
  quadrature.velocity = static_cast<int32_t>((((scale * quadrature.rawVelocity) >> 4) * 10) >> 17);
  quadrature.acceleration = static_cast<int32_t>((((scale * quadrature.rawAcceleration) >> 4) * 10) >> 24);
}

int32_t Firmware_QuadraturePosition() {
  const int64_t position = Fw().sensorInputs.quadrature.position;
  return static_cast<int32_t>(Firmware_SensorPhaseFlips() ? -position : position);
}

int32_t Firmware_PulseWidthPosition() {
  const PulseWidthInput& pulseWidth = Fw().sensorInputs.pulseWidth;
  int64_t p = int64_t{pulseWidth.rawPosition} + pulseWidth.offset;
  if (Firmware_SensorPhaseFlips()) p = -p;
  // The configured offset is added after the sign flip, so direction never negates it, unlike
  // pulseWidth.offset.
  return static_cast<int32_t>(2 * int64_t{Config_AbsoluteSensorOffset()} + (p >> 2));
}

int32_t Firmware_PulseWidthVelocity() {
  int64_t v = Fw().sensorInputs.pulseWidth.rawVelocity;
  if (Firmware_SensorPhaseFlips()) v = -v;
  return static_cast<int32_t>((v * 10) >> 5);
}

}  // namespace qorv::tarvane::simulators
