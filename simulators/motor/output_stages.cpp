/*
 * Turns the active request's demand into the one output command kept for the bridge. A stage reads
 * its limits from the configuration, splits the demand if the differential result names that
 * stage, then ramps, applies the neutral deadband and clamps. The duty and voltage stages end in a
 * shared tail that runs the current limiter; the torque stage has its own end. All of them share
 * the ramp and the command in the device's output stages, so Firmware_ConfigureRampForKind has to
 * match the ramp to the control kind for a stage's steps to have the right size. Inversion is
 * applied last, when the command is built.
 */
#include "simulators/motor/output_stages.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/convert.h"
#include "simulators/motor/config_image.hpp"
#include "simulators/motor/control_request.hpp"
#include "simulators/motor/control_step.hpp"
#include "simulators/motor/current_limiters.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/motor_model.hpp"
#include "simulators/motor/remote_frames.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr int16_t kTorqueFullScale = 32767;
// In the voltage stage's unit of 0.01 V this is 12 V: a voltage ramp period is the time for a
// change of 12 V.
constexpr uint16_t kVoltageRampScale = 1200;
// In 0.01 A, so a torque ramp period is the time for a change of 300 A.
constexpr uint16_t kTorqueRampScale = 30000;
// Duty settings are kept in 1/1024, the stages work in 1/16384.
constexpr int32_t kDutyConfigScale = 16;
// Torque peaks are kept in 0.1 A and capped, the stage works in 0.01 A.
constexpr int32_t kTorquePeakCap = 3276;
constexpr int32_t kTorqueConfigScale = 10;
// The request's torque deadband is in whole amperes.
constexpr int32_t kTorqueDeadbandScale = 100;
// Torque ramp periods are kept in units of 10 ms.
constexpr int32_t kTorqueRampUnitMs = 10;
// Periods up to this many ms step in value units.
constexpr uint16_t kRampWholeStepMaxMs = 32;
// The five fraction bits keep slow ramps moving: 1200 over 2000 ms would be a step of 0 in whole
// units, but is 1200 × 32 / 2000 = 19 here.
constexpr int kRampShift = 5;  // the ramp keeps values × 32
// The field-oriented duty command drives ±200 A under its duty ceiling.
constexpr int16_t kFocDutyCurrent = 20000;
// Bit 10 of the back-EMF duty estimate word: the estimate is negative.
constexpr uint32_t kBackEmfNegative = 0x400;

// Takes 32 bits so that -32768 can be negated before it is saturated to 32767.
int16_t Negate16(int32_t value) { return SaturateInt<int16_t>(-value); }
int16_t MotorDirection(int32_t value) {
  return Firmware_EffectiveInversion() ? Negate16(value) : SaturateInt<int16_t>(value);
}
int16_t Abs16(int16_t value) { return SaturateInt<int16_t>(std::abs(int32_t{value})); }

const PrimaryRequest& Request() { return Fw().requests.active.primary; }
// A follower's demand passes the neutral deadband without rescaling, so what lies outside the
// deadband keeps its value.
bool Following() { return Request().mode == kModeFollower; }
CurrentLimiterPair& Limiters() { return Fw().currentLimiters.pairs[0]; }
OutputCommand& Command() { return Fw().outputStages.command; }

int16_t DutyConfig(ConfigId id) { return SaturateInt<int16_t>(Config_Int(id) * kDutyConfigScale); }
int16_t DutyDeadband() { return DutyConfig(ConfigId::Config_DutyCycleNeutralDB); }

// The differential split of v between this side and the partner side (stored
// in `partner`), kept within m..M by shifting both sides together.
int16_t Split(int16_t v, int32_t maximum, int32_t minimum, int16_t& partner) {
  // The division truncates, so an odd differential output loses one unit: 7 gives h = 3 and sides
  // 6 apart.
  const int32_t h = Firmware_DifferentialOutput() / 2;
  int32_t d = SaturateInt<int16_t>(int64_t{v} + h);
  int32_t e = SaturateInt<int16_t>(int64_t{v} - h);
  // References, so the shifts below write straight into d and e and each side keeps its place
  // whichever is larger. With v = 14000, h = 4000 and a maximum of 16384, the sides 18000 and
  // 10000 become 16384 and 8384, still 8000 apart.
  int32_t& high = d >= e ? d : e;
  int32_t& low = d >= e ? e : d;
  if (high > maximum) {
    const int32_t shift = high - maximum;
    high -= shift;
    low -= shift;
    // A split wider than the whole range cannot keep its difference: within ±1000, sides of 2500
    // and -500 shift to 1000 and -2000, and the lower one then stops at -1000.
    low = std::max(low, minimum);
  } else if (low < minimum) {
    const int32_t shift = minimum - low;
    high += shift;
    low += shift;
    high = std::min(high, maximum);
  }
  partner = SaturateInt<int16_t>(e);
  return SaturateInt<int16_t>(d);
}

int16_t Clamp16(int16_t value, int32_t minimum, int32_t maximum) {
  // A minimum above the maximum (crossed peak settings) leaves the maximum.
  return SaturateInt<int16_t>(std::min(std::max(int32_t{value}, minimum), maximum));
}

// Drives the duty d: the trapezoidal or, on the Drakmor, the field-oriented command.
void DriveDuty(int16_t d, bool trapezoidal) {
  if constexpr (kDrakmor) {
    if (!trapezoidal) {
      Firmware_SetFocDutyCommand(d);
      return;
    }
  }
  Firmware_SetDutyCommand(d);
}

}  // namespace

bool Firmware_NeutralRuleBrake() {
  const bool configured = Config_Int(ConfigId::Config_NeutralMode) != 0;
  if (!Firmware_RequestLive()) return configured;
  switch (Request().neutralOverride) {
    case 0:
    case 3:
      return configured;
    case 2:
      return true;
    default:  // 1 and every unknown value: coast
      return false;
  }
}

int16_t Firmware_NeutralDeadband(int16_t v, int16_t fullScale, int16_t deadband, bool rescale) {
  // Handled first because |-32768| does not fit the 16-bit result. It counts as full reverse
  // whatever the deadband.
  if (v == INT16_MIN) return fullScale == INT16_MAX ? INT16_MIN : Negate16(fullScale);
  int32_t g = std::abs(int32_t{v});
  if (g <= deadband) return 0;
  g = std::min<int32_t>(g, fullScale);
  if (!rescale) return v;
  const int32_t f = fullScale;
  // Keeps the divisor below at 1 or more when the deadband reaches full scale.
  const int32_t db = deadband >= fullScale ? f - 1 : deadband;
  // The stretch factor × 32768, kept unsigned: with no deadband it is exactly 32768.
  const auto h = static_cast<uint16_t>((f * 32768) / (f - db));
  // Halves the factor, rounding up, so that the product fits 32 bits; the shift by 13 leaves one
  // extra bit for rounding the result. With full scale 16384, deadband 1600 and v = 8192: h =
  // 36314, hh = 18157, p = 18157 × 6592 >> 13 = 14610 and r = 7305.
  const int32_t hh = (h >> 1) + (h & 1);
  const int32_t p = (hh * (g - db)) >> 13;
  // The result never exceeds the input's magnitude, so a peak limit applied before the deadband,
  // as in the voltage stage, still holds after it.
  const int32_t r = std::min((p >> 1) + (p & 1), g);
  return static_cast<int16_t>(v < 0 ? -r : r);
}

int16_t Firmware_RampStep(OutputRamp& ramp, int16_t v) {
  ramp.target = int32_t{v} << kRampShift;
  // Step 0 means no ramp: the value follows the demand at once.
  if (ramp.step == 0) {
    ramp.current = ramp.target;
  } else {
    const int64_t s = ramp.stepMode == kRampStepWhole ? int64_t{ramp.step} << kRampShift : ramp.step;
    ramp.current = static_cast<int32_t>(std::clamp<int64_t>(ramp.target, ramp.current - s, ramp.current + s));
  }
  // The shift rounds toward minus infinity, so equal steps up and down differ by one: 524 gives
  // 16, -524 gives -17.
  return static_cast<int16_t>(ramp.current >> kRampShift);
}

// The ramp's current value is left alone, so a new period changes the slope from wherever the ramp
// stands.
void Firmware_ConfigureOutputRamp(uint16_t p, uint16_t f) {
  OutputRamp& ramp = Fw().outputStages.ramp;
  if (p == ramp.periodMs && f == ramp.fullScale) return;
  if (p == 0) {
    ramp.step = 0;
  } else if (p <= kRampWholeStepMaxMs) {
    ramp.stepMode = kRampStepWhole;
    ramp.step = static_cast<uint16_t>(f / p);
  } else {
    ramp.stepMode = kRampStepScaled;
    ramp.step = static_cast<uint16_t>((uint32_t{f} << kRampShift) / p);
  }
  ramp.periodMs = p;
  ramp.fullScale = f;
}

void Firmware_ConfigureRampForKind(uint32_t kind) {
  using Id = ConfigId;
  const auto period = [](Id id) { return static_cast<uint16_t>(Config_Int(id)); };
  const auto torquePeriod = [](Id id) { return static_cast<uint16_t>(Config_Int(id) * kTorqueRampUnitMs); };
  switch (kind) {
    case 3:
    case 7:
      return Firmware_ConfigureOutputRamp(period(Id::Config_DutyCycleOpenLoopRampPeriod), kFullDuty);
    case 11:
    case 15:
      return Firmware_ConfigureOutputRamp(period(Id::Config_VoltageOpenLoopRampPeriod), kVoltageRampScale);
    case 12: case 13: case 14: case 16: case 17: case 18: case 30: case 31: case 35: case 36:
      return Firmware_ConfigureOutputRamp(period(Id::Config_VoltageClosedLoopRampPeriod), kVoltageRampScale);
    case 19:
      return Firmware_ConfigureOutputRamp(torquePeriod(Id::Config_TorqueOpenLoopRampPeriod), kTorqueRampScale);
    case 20: case 21: case 22: case 32: case 37:
      return Firmware_ConfigureOutputRamp(torquePeriod(Id::Config_TorqueClosedLoopRampPeriod), kTorqueRampScale);
    case 4: case 5: case 6: case 8: case 9: case 10: case 28: case 29: case 33: case 34:
      return Firmware_ConfigureOutputRamp(period(Id::Config_DutyCycleClosedLoopRampPeriod), kFullDuty);
    default: {  // no output type
      OutputRamp& ramp = Fw().outputStages.ramp;
      ramp.current = 0;
      ramp.step = 0;
    }
  }
}

void Firmware_DutyStage(int32_t r, bool trapezoidal) {
  OutputStages& stages = Fw().outputStages;
  int16_t v = Request().output;
  const int32_t maximum = DutyConfig(ConfigId::Config_PeakForwardDC);
  const int32_t minimum = DutyConfig(ConfigId::Config_PeakReverseDC);
  // The split comes before the ramp, so the partner's share is stored without this side's ramp,
  // deadband or current limit. Without a duty split partnerOutput keeps its last value.
  if (r == kSplitDuty) v = Split(v, maximum, minimum, stages.partnerOutput);
  const int16_t ramped = Firmware_RampStep(stages.ramp, v);
  // The ramp keeps its own value beneath the deadband: at 1000 with a deadband of 1600 the output
  // is 0, but the ramp goes on from 1000.
  const int16_t neutral = Firmware_NeutralDeadband(ramped, kFullDuty, DutyDeadband(), !Following());
  stages.dutyResult = Clamp16(neutral, minimum, maximum);
  Firmware_DutyCommandTail(trapezoidal);
}

void Firmware_VoltageStage(int32_t r, bool trapezoidal) {
  OutputStages& stages = Fw().outputStages;
  int16_t v = Request().output;
  const int32_t peakForward = Config_Int(ConfigId::Config_PeakForwardV);
  const int32_t peakReverse = Config_Int(ConfigId::Config_PeakReverseV);
  if (r == kSplitVoltage) {
    // Millivolts to 0.01 V: 12000 mV gives 1200. The split below is held within the supply as well
    // as the peaks, so neither side is given a voltage the supply cannot reach.
    const int32_t supply = Fw().mainPass.filteredSupplyMv / 10;
    int16_t partner = 0;
    v = Split(v, std::min(peakForward, supply), std::max(peakReverse, -supply), partner);
    stages.partnerOutput = Firmware_VoltageToDuty(partner);
  }
  stages.voltageResult = Clamp16(Firmware_RampStep(stages.ramp, v), peakReverse, peakForward);
  const int16_t duty = Firmware_VoltageToDuty(stages.voltageResult);
  // The deadband is a duty setting, so it can only be applied after the conversion, while the
  // peaks are voltages and are applied before it.
  stages.dutyResult = Firmware_NeutralDeadband(duty, kFullDuty, DutyDeadband(), !Following());
  Firmware_DutyCommandTail(trapezoidal);
}

void Firmware_TorqueStage(int32_t r) {
  OutputStages& stages = Fw().outputStages;
  const PrimaryRequest& request = Request();
  int16_t v = request.output;
  // With the cap the limit is at most 3276 × 10 = 32760, which still fits the 16-bit current.
  const int32_t maximum = std::min(Config_Int(ConfigId::Config_PeakForTorqCurr), kTorquePeakCap) * kTorqueConfigScale;
  const int32_t minimum = std::max(Config_Int(ConfigId::Config_PeakRevTorqCurr), -kTorquePeakCap) * kTorqueConfigScale;
  if (r == kSplitTorque) v = Split(v, maximum, minimum, stages.partnerOutput);
  const int16_t ramped = Firmware_RampStep(stages.ramp, v);
  // The larger deadband wins, both in 0.01 A: a request of 5 A counts as 500.
  const int32_t deadband =
      std::max(Config_Int(ConfigId::Config_TorqueNeutralDB), int32_t{request.torqueDeadband} * kTorqueDeadbandScale);
  const int16_t neutral =
      Firmware_NeutralDeadband(ramped, kTorqueFullScale, SaturateInt<int16_t>(deadband), !Following());
  stages.outputDemand = Clamp16(neutral, minimum, maximum);
  const bool brake = Firmware_NeutralRuleBrake();
  stages.torqueResult = Limiter_Torque(Limiters(), stages.outputDemand, request.maxAbsDutyCycle, brake);
  if constexpr (kDrakmor) {
    if (stages.torqueResult != 0) {
      // The duty ceiling, limited around the back-EMF estimate on the side it points to.
      int16_t ceiling = request.maxAbsDutyCycle;
      if ((Firmware_BackEmfDutyWord() & kBackEmfNegative) != 0) ceiling = Negate16(ceiling);
      const int16_t w = Limiter_Duty(Limiters(), ceiling, true, true);
      // The sign only chose the limiter's side; the command carries the ceiling as a magnitude.
      Firmware_SetTorqueCommand(stages.torqueResult, Abs16(w), request.torqueDeadband);
      return;
    }
  }
  // Reached on the Drakmor when the limited torque is 0, and on the Quellis for every demand,
  // since it builds no torque command here.
  Firmware_SetNeutralCommand(brake);
}

void Firmware_DutyCommandTail(bool trapezoidal) {
  OutputStages& stages = Fw().outputStages;
  // Saved before the limiter overwrites dutyResult, so the demand and the limited result can both
  // be read afterwards.
  stages.outputDemand = stages.dutyResult;
  const bool brake = Firmware_NeutralRuleBrake();
  stages.dutyResult = Limiter_Duty(Limiters(), stages.dutyResult, brake);
  // A zero duty under the brake rule still drives: duty 0 holds the motor.
  if (stages.dutyResult != 0 || brake) {
    DriveDuty(stages.dutyResult, trapezoidal);
  } else {
    Firmware_SetNeutralCommand(false);
  }
}

void Firmware_SetDutyCommand(int16_t duty) {
  // Built aside and stored whole, so no field of the previous command survives.
  OutputCommand command = NeutralCommandOfMode(kBridgeDutyTrapez);
  command.duty = MotorDirection(duty);
  Command() = command;
}

void Firmware_SetToneCommand(int16_t frequency, bool loud) {
  OutputCommand command = NeutralCommandOfMode(kBridgeTone);
  command.option = kToneCommandOption;
  command.toneFrequency = frequency;
  command.toneAmplitude = loud ? kLoudToneAmplitude : kQuietToneAmplitude;
  Command() = command;
}

void Firmware_SetNeutralCommand(bool brake) { Command() = NeutralCommandOfMode(brake ? kBridgeBrake : kBridgeCoast); }

void Firmware_SetNeutralByRule() { Firmware_SetNeutralCommand(Firmware_NeutralRuleBrake()); }

void Firmware_SetTorqueCommand(int16_t c, int16_t q, uint8_t b) {
  OutputCommand command = NeutralCommandOfMode(kBridgeTorqueFoc);
  command.current = MotorDirection(c);
  // Rescales full duty from 16384 to 19107: a ceiling of 8192 becomes 9553. It is a magnitude, so
  // inversion leaves it alone.
  command.dutyCeiling = SaturateInt<int16_t>(int32_t{q} * kFullDutyCeiling / kFullDuty);
  // For 5 A this is 2 × (163840 / 327) = 1002; the largest b, 255, gives 51106, which needs the
  // unsigned field.
  command.deadband = static_cast<uint16_t>(2 * (int32_t{b} * 32768 / 327));
  Command() = command;
}

void Firmware_SetFocDutyCommand(int16_t d) {
  // The direction goes into the sign of the current and the size of d into the ceiling: d = -4096
  // gives -20000 under a ceiling of 4776, before inversion.
  const int16_t current = d > 0 ? kFocDutyCurrent : d < 0 ? -kFocDutyCurrent : 0;
  const int16_t magnitude = Abs16(d);
  Firmware_SetTorqueCommand(current, magnitude, 0);
  // Has to follow Firmware_SetTorqueCommand, which replaces the whole command, mode and duty
  // included.
  Command().mode = kBridgeDutyFoc;
  Command().duty = MotorDirection(magnitude);
}

}  // namespace qorv::tarvane::simulators
