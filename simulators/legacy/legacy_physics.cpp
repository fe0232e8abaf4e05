/*
 * Turns named simulation signals into the raw counts, pin bits and positions that the emulated
 * firmware works on, and turns that state back into named values. Both functions take the device
 * from CurrentDevice, so one must be selected before the call. The name is normalised through the
 * alias table and then compared in one chain of matches. Values go in as doubles and are converted
 * to integer state on the way, so a value read back can differ slightly from the one set.
 */
#include "simulators/legacy/legacy_physics.hpp"

#include <array>
#include <cstdint>

#include "core/convert.h"
#include "simulators/host/sim_physics_names.hpp"
#include "simulators/legacy/legacy_firmware.hpp"
#include "simulators/legacy/legacy_hooks.hpp"
#include "simulators/legacy/legacy_sensors.hpp"
#include "simulators/legacy/legacy_state.hpp"
#include "simulators/legacy/legacy_variant.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::simulators::legacy {
namespace {

using namespace std::string_view_literals;

// The simulation's signal names that reach this device's inputs.
constexpr std::array<SimPhysicsAlias, 10> kAliases = {{
    {":busVoltage"sv, "BusVoltage"sv},
    {":supplyCurrent"sv, "CurrentSupply"sv},
    {":motorCurrent"sv, "CurrentStator"sv},
    {"Analog In:voltage"sv, "AnalogVoltage"sv},
    {"Quad Encoder:rawPositionInput"sv, "QuadEncRawPos"sv},
    {"Quad Encoder:velocity"sv, "QuadEncVel"sv},
    {"Pulse Width Input:connected"sv, "PulseWidthConnected"sv},
    {"Pulse Width Input:position"sv, "PulseWidthPos"sv},
    {"Fwd Limit:value"sv, "LimitFwd"sv},
    {"Rev Limit:value"sv, "LimitRev"sv},
}};

constexpr double kFullOutput = 1023.0;

int32_t Round(double x) { return SaturateRound<int32_t>(x); }

// The whole sample array gets one value, so an average over it shows the new input at once, with
// no ramp from older samples.
void FillSamples(uint16_t (&samples)[kMeasurementSamples], double counts) {
  const auto value = SaturateTrunc<uint16_t>(counts);
  for (uint16_t& sample : samples) sample = value;
}

// The measurement scales: the variant's bus-voltage counts per volt (the
// Brisant's 411 per 12 V, the Ombrel's 514 per 14.72 V); current counts of
// 80 mA, 31 at 0 A.
double BusCounts(double volts) { return volts * kLegacyVariant.busCounts / kLegacyVariant.busVolts; }
// Reading the first sample is enough after FillSamples, which writes them all alike. On the
// Brisant 12 V is stored as 411 counts and reads back as 12 V.
double BusVolts(const LegacyDeviceState& d) {
  return d.busVoltageSamples[0] * kLegacyVariant.busVolts / kLegacyVariant.busCounts;
}

// The Ombrel has no sensor, limit-switch, IMU or current inputs: it takes only
// the bus voltage, and reports only the bus voltage and the output.
bool OmbrelInput(std::string_view name) { return name == "BusVoltage"; }
bool OmbrelValue(std::string_view name) {
  return name == "BusVoltage" || name == "MotorOutputLeadVoltage" || name == "PercentOutput";
}
// 8 A becomes 8000 / 80 + 31 = 131 counts, and Amps turns 131 back into 100 * 80 / 1000 = 8 A. One
// count is 0.08 A, the finest step a current can be read back in.
double CurrentCounts(double amps) { return amps * 1000 / 80 + kCurrentZeroCounts; }
double Amps(uint16_t counts) { return (static_cast<double>(counts) - kCurrentZeroCounts) * 80 / 1000; }

// A NaN compares unequal to 0 and so closes the switch too.
void SetLevel(LegacyDeviceState& d, uint32_t pin, double x) {
  // Level 1 is an open switch: any value but 0 closes it.
  if (x == 0) {
    d.inputPins |= pin;
  } else {
    d.inputPins &= ~pin;
  }
}

}  // namespace

int SetPhysicsInput(std::string_view input, double x) {
  LegacyDeviceState& d = *CurrentDevice();
  const std::string_view name = SimPhysicsNames::Normalize(input, kAliases);
  if constexpr (kOmbrel) {
    if (!OmbrelInput(name)) return StatusCode::SimPhysicsTypeNotSupported;
  }
  if (name == "AnalogPos") {
    SetAnalogSample(Round(x));
  } else if (name == "AnalogAddPos") {
    // The sum is formed in 64 bits and then saturated, so a large step near the end of the 32-bit
    // range stops at the limit instead of overflowing.
    SetAnalogSample(SaturateInt<int32_t>(static_cast<int64_t>(Round(x)) + d.analogPosition));
  } else if (name == "AnalogVel") {
    d.analogVelocityInput = Round(x);
  } else if (name == "AnalogVoltage") {
    // Full scale is 3.3 V for 1023 counts, so 3.3 V gives 1023 and 0 V gives 0.
    SetAnalogSample(Round(x / 3.3 * 1023));
  } else if (name == "BusVoltage") {
    FillSamples(d.busVoltageSamples, BusCounts(x));
  } else if (name == "CurrentSupply") {
    FillSamples(d.supplyCurrentSamples, CurrentCounts(x));
  } else if (name == "CurrentStator") {
    FillSamples(d.statorCurrentSamples, CurrentCounts(x));
  } else if (name == "LimitFwd") {
    SetLevel(d, kPinForwardLimit, x);
  } else if (name == "LimitRev") {
    SetLevel(d, kPinReverseLimit, x);
  } else if (name == "PulseWidthConnected") {
    d.pulseWidthConnected = static_cast<uint8_t>(SaturateTrunc<int32_t>(x));
  } else if (name == "PulseWidthPos") {
    SetPulsePosition(Round(x));
  } else if (name == "PulseWidthAddPos") {
    SetPulsePosition(SaturateInt<int32_t>(static_cast<int64_t>(Round(x)) + d.pulsePosition));
  } else if (name == "PulseWidthVel") {
    // While the sensor is not connected x is ignored, but the stored velocity is still pushed, so
    // each call advances the median filter by one entry.
    if (d.pulseWidthConnected != 0) d.pulseVelocity = Round(x);
    const int32_t median = LegacyHooks().pushPulseVelocity(d.pulseVelocity);
    // The filtered value replaces the input, with a dead band around zero: a median of 2 is stored
    // as 0, a median of 3 stays 3.
    d.pulseVelocity = median >= -2 && median <= 2 ? 0 : median;
  } else if (name == "PulseWidthUs") {
    // Stored in nanoseconds, so fractions of a microsecond survive: 1500.5 becomes 1500500.
    if (d.pulseWidthConnected != 0) d.pulseWidthNs = SaturateTrunc<uint32_t>(x * 1000);
  } else if (name == "AuklinAttached") {
    if (x != 0 || x != x) d.inputPins |= kPinImuAttached;  // NaN counts as not 0
  } else if (name == "QuadEncPos") {
    d.quadPosition = Round(x);
  } else if (name == "QuadEncRawPos") {
    const int32_t v = Round(x);
    // The position moves by the change of the raw input, which keeps the offset between the two.
    // With position 1000 and raw 200, a new raw value of 250 gives position 1050. The old raw
    // value is needed here, so it is replaced afterwards; unsigned arithmetic lets both wrap.
    d.quadPosition = static_cast<int32_t>(static_cast<uint32_t>(d.quadPosition) + static_cast<uint32_t>(v) -
                                          static_cast<uint32_t>(d.quadRawPosition));
    d.quadRawPosition = v;
  } else if (name == "QuadEncAddPos") {
    const uint32_t v = static_cast<uint32_t>(Round(x));
    // Raw and reported position take the same step, so their offset stays as it was.
    d.quadRawPosition = static_cast<int32_t>(static_cast<uint32_t>(d.quadRawPosition) + v);
    d.quadPosition = static_cast<int32_t>(static_cast<uint32_t>(d.quadPosition) + v);
  } else if (name == "QuadEncVel") {
    d.quadVelocity = Round(x);
  } else {
    return StatusCode::SimPhysicsTypeNotSupported;
  }
  return StatusCode::OK;
}

bool GetPhysicsValue(std::string_view input, double& value) {
  const LegacyDeviceState& d = *CurrentDevice();
  const std::string_view name = SimPhysicsNames::Normalize(input, kAliases);
  if constexpr (kOmbrel) {
    if (!OmbrelValue(name)) return false;
  }
  if (name == "AnalogPos") {
    value = d.analogPosition;
  } else if (name == "AnalogVel") {
    // The velocity comes from the firmware's hook, not from the analogVelocityInput that setting
    // this name writes.
    value = LegacyHooks().analogVelocity();
  } else if (name == "BusVoltage") {
    value = BusVolts(d);
  } else if (name == "CurrentSupply") {
    value = Amps(d.supplyCurrentSamples[0]);
  } else if (name == "CurrentStator") {
    value = Amps(d.statorCurrentSamples[0]);
  } else if (name == "LimitFwd") {
    // The inverse of SetLevel: a cleared bit is a closed switch and reads 1.
    value = (d.inputPins & kPinForwardLimit) == 0 ? 1 : 0;
  } else if (name == "LimitRev") {
    value = (d.inputPins & kPinReverseLimit) == 0 ? 1 : 0;
  } else if (name == "MotorOutputLeadVoltage") {
    // Signed by the applied output, without regard to the invert flag: -1023 at 12 V reads -12 V.
    value = BusVolts(d) * (d.appliedOutput / kFullOutput);
  } else if (name == "PercentOutput") {
    // Unlike the lead voltage, this undoes the inversion: an applied output of -1023 with the flag
    // set reads 1.0.
    const int output = (d.outputFlags & kOutputInverted) != 0 ? -d.appliedOutput : d.appliedOutput;
    value = output / kFullOutput;
  } else if (name == "PulseWidthConnected") {
    // A connected sensor still reads 0 here until a pulse width other than 0 has been set.
    value = d.pulseWidthConnected != 0 && d.pulseWidthNs != 0 ? 1 : 0;
  } else if (name == "PulseWidthPos") {
    value = d.pulsePosition;
  } else if (name == "PulseWidthVel") {
    value = d.pulseVelocity;
  } else if (name == "PulseWidthUs") {
    value = d.pulseWidthConnected != 0 ? d.pulseWidthNs / 1000.0 : 0;
  } else if (name == "AuklinAttached") {
    value = (d.inputPins & kPinImuAttached) != 0 ? 1 : 0;
  } else if (name == "QuadEncPos") {
    value = d.quadPosition;
  } else if (name == "QuadEncRawPos") {
    value = d.quadRawPosition;
  } else if (name == "QuadEncVel") {
    value = d.quadVelocity;
  } else {
    return false;
  }
  return true;
}

}  // namespace qorv::tarvane::simulators::legacy
