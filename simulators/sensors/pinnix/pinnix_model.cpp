// The Pinnix's device model: the physics inputs a simulation sets and the
// values it reads back, the closed flags of the digital inputs, the
// pulse-width positions and their offsets, the quadrature arithmetic, and
// the two device steps of the main pass (the pulse-width offsets, the
// switched output). Inputs keep their last value until set again.
#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string_view>

#include "core/convert.h"
#include "simulators/sensors/pinnix/pinnix_configs.hpp"
#include "simulators/sensors/pinnix/pinnix_device.hpp"
#include "simulators/sensors/sensor_device.hpp"
#include "simulators/sensors/sensor_physics.hpp"

namespace qorv::tarvane::simulators {
namespace {

using namespace std::string_view_literals;

// Pulse-width periods the device measures: half the rise-to-rise time in
// this range (µs), and not below half the rise-to-fall time.
constexpr int32_t kMinHalfPeriodUs = 351;
constexpr int32_t kMaxHalfPeriodUs = 9999;
// Rise-to-rise times beyond this are reported as 0xFFFF.
constexpr int32_t kMaxRiseToRiseUs = 0x1FFFD;
// Pulse-width positions are kept in 1/16384 rotation and reported in 1/4096.
constexpr double kPwmFineUnits = 16384.0;
constexpr int32_t kPwmStep = 4;
constexpr int32_t kRotationUnits = 4096;
constexpr double kVelocityUnits = 512.0;
// The quadrature arithmetic: 2^30 over the edges per rotation.
constexpr int64_t kQuadratureScale = 1073741824;

PinnixInputs& In() { return Pinnix().inputs; }

void SetRawQuadrature(double value) {
  PinnixInputs& in = In();
  const int32_t raw = SaturateRound<int32_t>(value);
  in.rawQuadratureCount = SaturateInt<int32_t>(int64_t{in.rawQuadratureCount} + int64_t{raw} - in.lastRawQuadrature);
  in.lastRawQuadrature = raw;
  Pinnix_RecomputeQuadrature();
}

void SetQuadratureVelocity(double value) {
  In().quadratureVelocityIn = SaturateRound<int32_t>(value / 10.0);
  Pinnix_RecomputeQuadrature();
}

// A measured time in seconds as whole microseconds.
int32_t Microseconds(double seconds) { return SaturateRound<int32_t>(seconds * 1000000.0); }
// A measured time as read back: even microseconds, in seconds.
double TimeValue(int32_t us) { return static_cast<double>((us >> 1) * 2) / 1000000.0; }

constexpr auto kSetRows = std::to_array<SensorSetRow>({
    {"S1State"sv, [](double v) { In().state[kPinnixS1] = SaturateTrunc<int32_t>(v); }},
    {"S2State"sv, [](double v) { In().state[kPinnixS2] = SaturateTrunc<int32_t>(v); }},
    {"SupplyVoltage"sv, [](double v) { In().supplyVoltage = Firmware_FloatScaled(v, 256.0f); }},
    {"RequestedOutputCurrent"sv, [](double v) { In().requestedCurrentMa = Firmware_FloatScaled(v, 1000.0f); }},
    {"PWM1Position"sv, [](double v) { In().pwm[kPinnixPwm1].position = v; }},
    {"PWM2Position"sv, [](double v) { In().pwm[kPinnixPwm2].position = v; }},
    {"PWM1Velocity"sv, [](double v) { In().pwm[kPinnixPwm1].velocity = v; }},
    {"PWM2Velocity"sv, [](double v) { In().pwm[kPinnixPwm2].velocity = v; }},
    {"PWM1Connected"sv, [](double v) { In().pwm[kPinnixPwm1].connected = SaturateTrunc<uint8_t>(v); }},
    {"PWM2Connected"sv, [](double v) { In().pwm[kPinnixPwm2].connected = SaturateTrunc<uint8_t>(v); }},
    {"PWM1RiseToRise"sv, [](double v) { In().pwm[kPinnixPwm1].riseToRiseUs = Microseconds(v); }},
    {"PWM2RiseToRise"sv, [](double v) { In().pwm[kPinnixPwm2].riseToRiseUs = Microseconds(v); }},
    {"PWM1RiseToFall"sv, [](double v) { In().pwm[kPinnixPwm1].riseToFallUs = Microseconds(v); }},
    {"PWM2RiseToFall"sv, [](double v) { In().pwm[kPinnixPwm2].riseToFallUs = Microseconds(v); }},
    {"RawQuadraturePosition"sv, &SetRawQuadrature},
    {"QuadratureVelocity"sv, &SetQuadratureVelocity},
});

constexpr auto kGetRows = std::to_array<SensorGetRow>({
    {"S1State"sv, [] { return static_cast<double>(In().state[kPinnixS1]); }},
    {"S2State"sv, [] { return static_cast<double>(In().state[kPinnixS2]); }},
    {"S1Closed"sv, [] { return Pinnix_InputClosed(kPinnixS1) ? 1.0 : 0.0; }},
    {"S2Closed"sv, [] { return Pinnix_InputClosed(kPinnixS2) ? 1.0 : 0.0; }},
    {"SupplyVoltage"sv, [] { return In().supplyVoltage / 256.0; }},
    {"RequestedOutputCurrent"sv, [] { return In().requestedCurrentMa / 1000.0; }},
    {"OutputCurrent"sv, [] { return In().outputCurrentMa / 1000.0; }},
    {"PWM1Position"sv, [] { return In().pwm[kPinnixPwm1].position; }},
    {"PWM2Position"sv, [] { return In().pwm[kPinnixPwm2].position; }},
    {"PWM1Velocity"sv, [] { return In().pwm[kPinnixPwm1].velocity; }},
    {"PWM2Velocity"sv, [] { return In().pwm[kPinnixPwm2].velocity; }},
    {"PWM1Connected"sv, [] { return static_cast<double>(In().pwm[kPinnixPwm1].connected); }},
    {"PWM2Connected"sv, [] { return static_cast<double>(In().pwm[kPinnixPwm2].connected); }},
    {"PWM1RiseToRise"sv, [] { return TimeValue(In().pwm[kPinnixPwm1].riseToRiseUs); }},
    {"PWM2RiseToRise"sv, [] { return TimeValue(In().pwm[kPinnixPwm2].riseToRiseUs); }},
    {"PWM1RiseToFall"sv, [] { return TimeValue(In().pwm[kPinnixPwm1].riseToFallUs); }},
    {"PWM2RiseToFall"sv, [] { return TimeValue(In().pwm[kPinnixPwm2].riseToFallUs); }},
    {"RawQuadraturePosition"sv, [] { return static_cast<double>(In().lastRawQuadrature); }},
    {"QuadraturePosition"sv, [] { return Pinnix_QuadraturePosition() / 4096.0; }},
    {"QuadratureVelocity"sv, [] { return In().quadratureVelocityIn * 10.0; }},
});

// Fixes a pulse-width input's position offset on its first valid period:
// the offset moves the reported position into the rotation that the
// discontinuity point starts.
void FixPwmOffset(int index) {
  PinnixPwmInput& pwm = In().pwm[index];
  if (!Pinnix_PwmPeriodValid(pwm) || pwm.offsetFixed != 0) return;
  const int32_t d = Pinnix_PwmPosition(index, false);
  const int32_t within = d & 0xFFF;
  int32_t f = within - d;
  if (((Pinnix_DiscontinuityCode(index) + 2048) & 0xFFFF) < within) f -= kRotationUnits;
  pwm.positionOffset = SaturateInt<int32_t>(int64_t{f} * kPwmStep);
  pwm.offsetFixed = 1;
}

}  // namespace

bool Pinnix_Closed(int32_t state, uint32_t closeState) {
  switch (state) {
    case kPinnixFloating:
      return closeState == 1 || closeState == 2 || closeState == 4;
    case kPinnixLow:
      return closeState == 0 || closeState == 2 || closeState == 5;
    case kPinnixHigh:
      return closeState == 0 || closeState == 3 || closeState == 4;
    default:
      return false;
  }
}

bool Pinnix_InputClosed(int input) { return Pinnix_Closed(In().state[input], Pinnix_CloseState(input)); }

bool Pinnix_PwmPeriodValid(const PinnixPwmInput& pwm) {
  const int32_t half = pwm.riseToRiseUs >> 1;
  return half >= (pwm.riseToFallUs >> 1) && half >= kMinHalfPeriodUs && half <= kMaxHalfPeriodUs;
}

int32_t Pinnix_PwmPosition(int index, bool withOffset) {
  const PinnixPwmInput& pwm = In().pwm[index];
  int64_t a = int64_t{SaturateTrunc<int32_t>(pwm.position * kPwmFineUnits)} + (withOffset ? pwm.positionOffset : 0);
  if (Pinnix_Inverted(kPinnixPwmInverted[index])) a = -a;
  return SaturateInt<int32_t>((a + int64_t{Pinnix_AbsoluteOffset(index)} * kPwmStep) >> 2);
}

int32_t Pinnix_PwmVelocity(int index) { return SaturateTrunc<int32_t>(In().pwm[index].velocity * kVelocityUnits); }

uint16_t Pinnix_RiseToRiseField(int32_t riseToRiseUs) {
  if (riseToRiseUs > kMaxRiseToRiseUs) return 0xFFFF;
  return static_cast<uint16_t>(riseToRiseUs >> 1);
}

// Computed in 64 bits: with 32-bit products the position would overflow from
// 8192 raw counts at 4096 edges per rotation.
void Pinnix_RecomputeQuadrature() {
  PinnixInputs& in = In();
  const int64_t k = kQuadratureScale / Pinnix_EdgesPerRotation();
  in.quadraturePosition = SaturateInt<int32_t>((k * in.rawQuadratureCount) >> 18);
  in.quadratureVelocity = SaturateInt<int32_t>((((k * in.quadratureVelocityIn) >> 4) * 10) >> 17);
}

int32_t Pinnix_QuadraturePosition() {
  const int64_t position = In().quadraturePosition;
  return SaturateInt<int32_t>(Pinnix_Inverted(kPinnixQuadratureInverted) ? -position : position);
}

int32_t Pinnix_QuadratureVelocity() {
  const int64_t velocity = In().quadratureVelocity;
  return SaturateInt<int32_t>(Pinnix_Inverted(kPinnixQuadratureInverted) ? -velocity : velocity);
}

// The pulse-width offsets are fixed anew after each init.
void Firmware_DeviceInit() {
  for (PinnixPwmInput& pwm : In().pwm) {
    pwm.positionOffset = 0;
    pwm.offsetFixed = 0;
  }
}

void Firmware_DeviceStepA() {
  FixPwmOffset(kPinnixPwm1);
  FixPwmOffset(kPinnixPwm2);
}

void Firmware_DeviceStepB() {
  PinnixInputs& in = In();
  in.overcurrent = in.requestedCurrentMa > kPinnixOutputLimitMa ? 1 : 0;
  in.outputCurrentMa = in.overcurrent != 0 ? 0 : in.requestedCurrentMa;
}

int Firmware_SetPhysicsInput(std::string_view name, double value) {
  return Firmware_SetPhysicsRow(kSetRows, name, value);
}

bool Firmware_GetPhysicsValue(std::string_view name, double& value) {
  return Firmware_GetPhysicsRow(kGetRows, name, value);
}

}  // namespace qorv::tarvane::simulators
