// The physics names of the motor controller: the inputs a robot program sets
// (supply voltage, limit switches, rotor, quadrature and pulse-width sensors)
// and the values it reads back (duty cycle, motor voltage, currents and the
// sensors), each converted between its unit and the firmware's fixed-point
// field. A set takes the accepted name (the host normalises the input name);
// a get compares the name as it is. The Drakmor has no quadrature or
// pulse-width input, holds its rotor in 2048 steps and its rotor velocity in
// 1/204.8 rotation per second.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <string_view>

#include "core/convert.h"
#include "simulators/motor/firmware_entries.hpp"
#include "simulators/motor/feedback_readouts.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/sensor_calibration.hpp"
#include "simulators/motor/sensor_inputs.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::simulators {
namespace {

using namespace std::string_view_literals;

// The rotor sensor's units per rotation per second (and per second squared),
// and their values in rotations: the Quellis 512 and 4 (exact fractions), the
// Drakmor 204.8 for both, read back as × 0.0048828125 (5 / 1024).
constexpr double kRotorVelocityUnits = kDrakmor ? 204.8 : 512.0;
constexpr double kRotorAccelerationUnits = kDrakmor ? 204.8 : 4.0;
constexpr double kRotorVelocityValue = kDrakmor ? 0.0048828125 : 1.0 / 512.0;
constexpr double kRotorAccelerationValue = kDrakmor ? 0.0048828125 : 0.25;

struct SetRow {
  std::string_view name;
  void (*apply)(double value);
};
struct GetRow {
  std::string_view name;
  double (*read)();
};

// The row of a name in the rows of both controllers, then in the variant's own.
template <class Row>
const Row* FindRow(std::span<const Row> common, std::span<const Row> variant, std::string_view name) {
  for (const std::span<const Row> rows : {common, variant}) {
    for (const Row& row : rows) {
      if (row.name == name) return &row;
    }
  }
  return nullptr;
}

// [x]: x rounded half away from zero into a 32-bit integer.
int32_t Whole(double x) { return SaturateRound<int32_t>(x); }
int32_t Sum(int64_t a, int64_t b) { return SaturateInt<int32_t>(a + b); }

RotorSensorInput& Rotor() { return Fw().sensorInputs.rotor; }
QuadratureInput& Quadrature() { return Fw().sensorInputs.quadrature; }
PulseWidthInput& PulseWidth() { return Fw().sensorInputs.pulseWidth; }

// Supply: the reading in counts of S × 0.0078125 mV, at most 4095, computed
// in double so that no finite voltage wraps; below 0 V (and NaN) reads 0.
void SetSupplyVoltage(double volts) {
  if (!(volts > 0)) volts = 0;
  const uint16_t scale = g_sensorCalibration.supplyScale;
  // With a scale of 0 every supply above 0 V is beyond the largest reading.
  const double counts = scale == 0 ? (volts > 0 ? kSupplyReadingMax : 0) : volts * 128000.0 / scale;
  Fw().hostInputs.supplyReading = SaturateTrunc<uint16_t>(std::min(counts, double{kSupplyReadingMax}));
}
double SupplyVoltage() {
  return g_sensorCalibration.supplyScale * 0.0078125 / 1000.0 * Fw().hostInputs.supplyReading;
}

// A limit switch is closed for any value but 0 (NaN included).
void SetLimit(uint8_t bit, double value) {
  uint8_t& word = Fw().hostInputs.limitSwitches;
  word = value != 0 ? static_cast<uint8_t>(word | bit) : static_cast<uint8_t>(word & ~bit);
}
double Limit(uint8_t bit) { return (Fw().hostInputs.limitSwitches & bit) != 0 ? 1.0 : 0.0; }

double DutyCycle() { return Fw().statusValues.appliedDutyCycle / kDutyCycleScale; }

// The Drakmor's absolute rotor position: bits 11 to 22 of the motor model's
// rotor angle word (its angle in 16384 counts per rotation, truncated) as a
// signed 12-bit number, plus the absolute-position offset, in 2048 steps.
double RotorAbsPosition() {
  const int32_t angle = SaturateTrunc<int32_t>(Fw().motorModel.rotorAngleCounts);
  int32_t field = (angle >> 11) & 0xFFF;
  if (field >= 0x800) field -= 0x1000;
  return ((field + Fw().sensorInputs.absPositionOffset) & 0x7FF) / 2048.0;
}

// Both controllers: the supply, the limit switches and the rotor sensor.
constexpr auto kCommonSet = std::to_array<SetRow>({
    {"SupplyVoltage"sv, &SetSupplyVoltage},
    {"ForwardLimit"sv, [](double v) { SetLimit(kForwardLimitClosed, v); }},
    {"ReverseLimit"sv, [](double v) { SetLimit(kReverseLimitClosed, v); }},
    {"RawRotorPosition"sv, [](double v) { Firmware_SetRotorPosition(Whole(v * 2048)); }},
    {"AddRotorPosition"sv,
     [](double v) { Firmware_SetRotorPosition(Sum(Whole(v * 2048), Firmware_RawRotorPosition())); }},
    {"RotorVelocity"sv,
     [](double v) {
       Rotor().velocity = Whole(v * kRotorVelocityUnits);
       Firmware_StampSensorInput();
     }},
    {"RotorAcceleration"sv, [](double v) { Rotor().acceleration = Whole(v * kRotorAccelerationUnits); }},
});

// The Quellis only: the quadrature and pulse-width sensors.
constexpr auto kQuellisSet = std::to_array<SetRow>({
    {"RawQuadraturePosition"sv, [](double v) { Firmware_SetQuadratureCount(Whole(v)); }},
    {"AddQuadraturePosition"sv,
     [](double v) { Firmware_SetQuadratureCount(Sum(Whole(v * 2048), Quadrature().rawPosition)); }},
    {"QuadratureVelocity"sv,
     [](double v) {
       Quadrature().rawVelocity = Whole(v / 10);
       Firmware_QuadratureScale();
       Firmware_StampSensorInput();
     }},
    {"QuadratureAcceleration"sv,
     [](double v) {
       Quadrature().rawAcceleration = Whole(v / 10);
       Firmware_QuadratureScale();
     }},
    {"PulseWidthPosition"sv,
     [](double v) {
       PulseWidth().rawPosition = Whole(v * 16384);
       Firmware_StampSensorInput();
     }},
    {"PulseWidthVelocity"sv,
     [](double v) {
       PulseWidth().rawVelocity = Whole(v * 1638.4);
       Firmware_StampSensorInput();
     }},
});

constexpr auto kCommonGet = std::to_array<GetRow>({
    {"DutyCycle"sv, &DutyCycle},
    {"MotorVoltage"sv, [] { return SupplyVoltage() * DutyCycle(); }},
    {"SupplyVoltage"sv, &SupplyVoltage},
    {"SupplyCurrent"sv, [] { return Fw().statusValues.supplyCurrent * 0.01; }},
    {"TorqueCurrent"sv, [] { return Fw().statusValues.torqueCurrent * 0.01; }},
    {"ForwardLimit"sv, [] { return Limit(kForwardLimitClosed); }},
    {"ReverseLimit"sv, [] { return Limit(kReverseLimitClosed); }},
    {"RotorPosition"sv, [] { return Firmware_RotorPosition() / 4096.0; }},
    {"RawRotorPosition"sv, [] { return Firmware_RawRotorPosition() / 2048.0; }},
    {"RotorVelocity"sv, [] { return Rotor().velocity * kRotorVelocityValue; }},
    {"RotorAcceleration"sv, [] { return Rotor().acceleration * kRotorAccelerationValue; }},
});

constexpr auto kQuellisGet = std::to_array<GetRow>({
    {"QuadraturePosition"sv, [] { return Firmware_QuadraturePosition() / 4096.0; }},
    {"RawQuadraturePosition"sv, [] { return static_cast<double>(Quadrature().rawPosition); }},
    {"QuadratureVelocity"sv, [] { return Quadrature().rawVelocity * 10.0; }},
    {"QuadratureAcceleration"sv, [] { return Quadrature().rawAcceleration * 10.0; }},
    {"PulseWidthPosition"sv, [] { return PulseWidth().rawPosition / 16384.0; }},
    {"PulseWidthVelocity"sv, [] { return PulseWidth().rawVelocity * 0.0006103515625; }},
});

constexpr auto kDrakmorGet = std::to_array<GetRow>({
    {"RotorAbsPosition"sv, &RotorAbsPosition},
});

constexpr std::span<const SetRow> kVariantSet = kDrakmor ? std::span<const SetRow>() : kQuellisSet;
constexpr std::span<const GetRow> kVariantGet = kDrakmor ? std::span<const GetRow>(kDrakmorGet) : kQuellisGet;

}  // namespace

int Firmware_SetPhysicsInput(std::string_view name, double value) {
  const SetRow* const row = FindRow<SetRow>(kCommonSet, kVariantSet, name);
  if (row == nullptr) return StatusCode::SimPhysicsTypeNotSupported;
  row->apply(value);
  return StatusCode::OK;
}

bool Firmware_GetPhysicsValue(std::string_view name, double& value) {
  const GetRow* const row = FindRow<GetRow>(kCommonGet, kVariantGet, name);
  if (row == nullptr) return false;
  value = row->read();
  return true;
}

}  // namespace qorv::tarvane::simulators
