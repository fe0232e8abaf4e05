#include "simulators/motor/current_limiters.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/convert.h"
#include "simulators/motor/config_image.hpp"
#include "simulators/motor/control_limits.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/motor_model.hpp"
#include "simulators/motor/remote_frames.hpp"

namespace qorv::tarvane::simulators {
namespace {

// The window half-width is (limit × k) >> 12.
constexpr int kWindowShift = 12;
// The regulator's correction of the gain per call.
constexpr int32_t kGainStepMin = -20;
constexpr int32_t kGainStepMax = 5;
// The supply window's correction of a torque request.
constexpr int64_t kTorqueCorrectionMax = 30000;

// The back-EMF estimate word: bits 0-10 a signed estimate in 1/1023 of full
// duty; the window works in 1/16384.
constexpr uint32_t kEstimateMask = 0x7FF;
constexpr int32_t kEstimateSign = 0x400;
constexpr int32_t kEstimateScale = 16;

int32_t Abs32(int32_t value) { return SaturateInt<int32_t>(std::abs(int64_t{value})); }

void ClearFlags(CurrentLimiterPair& pair) {
  pair.stator.flags &= ~kLimiting;
  pair.supply.flags &= ~kLimiting;
}

bool Limiting(const SubLimiter& sub) { return (sub.flags & kLimiting) != 0; }

// Bridge states in which no current is driven: coast, brake, the fault and
// the active and variable brakes.
bool NotDriving(int32_t bridgeState) {
  return bridgeState == 0 || bridgeState == 1 || (bridgeState >= 12 && bridgeState <= 15);
}

// The limit in force: the lower limit once the current has been over the limit
// for the lower-limit time.
int64_t LimitInForce(const SubLimiter& sub) {
  return sub.overLimitCount < sub.lowerLimitTime ? sub.limit : sub.lowerLimit;
}

// Whether a limiting call passes its request unchanged: on the Quellis with
// no brushless motor (the flags are cleared then), and with both
// sub-limiters disabled.
bool Bypassed(CurrentLimiterPair& pair) {
  if constexpr (!kDrakmor) {
    if ((Fw().mainPass.motorFlags & kMotorBrushless) == 0) {
      ClearFlags(pair);
      return true;
    }
  }
  return pair.stator.enable == 0 && pair.supply.enable == 0;
}

// What every limiting call does first: the regulator gains, the request and
// the currents of the status values.
void StartLimiting(CurrentLimiterPair& pair, int16_t request) {
  for (SubLimiter* sub : {&pair.stator, &pair.supply}) {
    sub->regulator.settings.gain1 = kLimiterRegulatorGain1;
    sub->regulator.settings.gain2 = kLimiterRegulatorGain2;
  }
  pair.request = request;
  const StatusValues& values = Fw().statusValues;
  pair.statorCurrent = values.torqueCurrent;
  pair.supplyCurrent = values.supplyCurrent;
}

// Clamps the limited output into lower..upper; the sub-limiter's flag tells
// whether it had to.
void ClampIntoWindow(int32_t& output, SubLimiter& sub, int64_t lower, int64_t upper) {
  sub.flags |= kLimiting;
  if (output < lower) {
    output = SaturateInt<int32_t>(lower);
  } else if (output > upper) {
    output = SaturateInt<int32_t>(upper);
  } else {
    sub.flags &= ~kLimiting;
  }
}

void InitSubLimiter(SubLimiter& sub) {
  sub = SubLimiter{};
  sub.regulator.settings.gain1 = kLimiterRegulatorGain1;
  sub.regulator.settings.gain2 = kLimiterRegulatorGain2;
  sub.gain = kLimiterGainStart;
}

}  // namespace

void Firmware_InitCurrentLimiters() {
  for (CurrentLimiterPair& pair : Fw().currentLimiters.pairs) {
    InitSubLimiter(pair.stator);
    InitSubLimiter(pair.supply);
  }
}

int32_t Limiter_AdaptGain(SubLimiter& sub, int32_t i, bool twoSided, bool reversed) {
  int64_t limit = sub.limit;
  const auto over = [&] { return i > limit || (twoSided && i < -limit); };
  if (over() || Limiting(sub)) {
    SaturatingIncrement(sub.overLimitCount);
  } else {
    sub.overLimitCount = 0;
  }
  if (sub.overLimitCount > sub.lowerLimitTime) limit = sub.lowerLimit;
  const bool active = Limiting(sub) || over();

  LimiterRegulatorState& state = sub.regulator.state;
  if (NotDriving(Firmware_AppliedBridgeState()) || !active) {
    state.flags &= ~kRegulatorPreviousValid;
  } else {
    sub.gain = std::max(sub.gain, 1);
    state.target = SaturateInt<int32_t>(std::abs(limit));
    Firmware_LimiterRegulatorStep(sub.regulator, Abs32(i));
    const int32_t step = std::clamp(state.output, kGainStepMin, kGainStepMax);
    state.output = step;
    sub.gain = SaturateInt<int32_t>(int64_t{sub.gain} + (reversed ? -step : step));
  }
  const int32_t previous = sub.gain;
  sub.gain = std::clamp(sub.gain, kLimiterGainMin, kLimiterGainMax);
  return previous;
}

void Limiter_StatorWindow(CurrentLimiterPair& pair, int32_t e) {
  SubLimiter& sub = pair.stator;
  const int64_t w = (LimitInForce(sub) * sub.gain) >> kWindowShift;
  ClampIntoWindow(pair.limitedOutput, sub, e - w, e + w);
}

void Limiter_SupplyWindow(CurrentLimiterPair& pair, int32_t e) {
  SubLimiter& sub = pair.supply;
  // In single precision, as the firmware computes it; a negative radicand
  // (a negative limit) gives a window of width 0.
  const int64_t radicand = int64_t{e} * e / 4 + 4 * LimitInForce(sub) * sub.gain;
  const int64_t r = SaturateTrunc<int32_t>(std::sqrt(static_cast<float>(std::max<int64_t>(radicand, 0))));
  const int64_t half = e / 2;
  ClampIntoWindow(pair.limitedOutput, sub, half - r, half + r);
}

int32_t Limiter_WindowCentre() {
  auto estimate = static_cast<int32_t>(Firmware_BackEmfDutyWord() & kEstimateMask);
  if ((estimate & kEstimateSign) != 0) estimate -= 2 * kEstimateSign;
  return std::max(estimate, 1 - kEstimateSign) * kEstimateScale;
}

int16_t Limiter_Duty(CurrentLimiterPair& pair, int16_t d, bool b, bool hold) {
  if (Bypassed(pair)) {
    pair.request = d;
    pair.limitedOutput = d;
    return d;
  }
  if (!b && d == 0) {
    ClearFlags(pair);
    return 0;
  }
  StartLimiting(pair, d);
  if (!(kDrakmor && hold)) {
    if (pair.stator.enable != 0) Limiter_AdaptGain(pair.stator, pair.statorCurrent, true, false);
    if (pair.supply.enable != 0) Limiter_AdaptGain(pair.supply, pair.supplyCurrent, false, false);
  }

  const int32_t e = Limiter_WindowCentre();
  pair.limitedOutput = d;
  if (pair.stator.enable != 0) {
    Limiter_StatorWindow(pair, e);
  } else {
    pair.stator.flags &= ~kLimiting;
  }
  if (pair.supply.enable != 0) {
    Limiter_SupplyWindow(pair, e);
    if (Limiting(pair.supply)) pair.stator.flags &= ~kLimiting;
  } else {
    pair.supply.flags &= ~kLimiting;
  }

  if (kDrakmor && hold) {
    const int32_t out = pair.limitedOutput;
    const bool widens = (d > 0 && out > d) || (d < 0 && out < d) || (d == 0 && out != 0);
    if (!widens) {
      pair.limitedOutput = d;
      ClearFlags(pair);
    }
  }
  return SaturateInt<int16_t>(pair.limitedOutput);
}

int16_t Limiter_Torque(CurrentLimiterPair& pair, int16_t x, int16_t y, bool f) {
  if (Bypassed(pair)) return x;
  if (!f && x == 0) {
    ClearFlags(pair);
    return 0;
  }
  const int32_t request = x > 0 ? y : x < 0 ? -int32_t{y} : 0;
  StartLimiting(pair, SaturateInt<int16_t>(request));
  if (pair.stator.enable != 0) Limiter_AdaptGain(pair.stator, pair.statorCurrent, true, false);
  if (pair.supply.enable != 0) Limiter_AdaptGain(pair.supply, pair.supplyCurrent, false, true);

  // A disabled sub-limiter only clears its flag.
  const int32_t e = Limiter_WindowCentre();
  int32_t limited = x;
  if (pair.stator.enable == 0) pair.stator.flags &= ~kLimiting;
  if (pair.supply.enable == 0) pair.supply.flags &= ~kLimiting;
  if (pair.stator.enable != 0) {
    pair.limitedOutput = pair.request;
    Limiter_StatorWindow(pair, e);
    if (Limiting(pair.stator)) {
      const int32_t t = static_cast<int16_t>(pair.stator.limit);
      if (limited > t) {
        limited = t;
      } else if (limited < -t) {
        limited = -t;
      } else if (limited == 0 && pair.limitedOutput > 0) {
        limited = -t;
      } else if (limited == 0 && pair.limitedOutput < 0) {
        limited = t;
      } else {
        pair.stator.flags &= ~kLimiting;
      }
    }
  }
  if (pair.supply.enable != 0) {
    pair.limitedOutput = pair.request;
    Limiter_SupplyWindow(pair, e);
    if (Limiting(pair.supply)) {
      const int64_t q = std::clamp((int64_t{pair.limitedOutput} - e) * 4096 / std::max(pair.supply.gain, 1),
                                   -kTorqueCorrectionMax, kTorqueCorrectionMax);
      if (q < 0 && limited < q) {
        limited = static_cast<int32_t>(q);
      } else if (q > 0 && limited > q) {
        limited = static_cast<int32_t>(q);
      } else {
        pair.supply.flags &= ~kLimiting;
      }
      if (Limiting(pair.supply)) pair.stator.flags &= ~kLimiting;
    }
  }
  return SaturateInt<int16_t>(limited);
}

int16_t Firmware_VoltageToDuty(int16_t v) {
  constexpr int32_t kVoltageMax = 3200;  // 0.01 V
  const int32_t c = std::clamp<int32_t>(v, -kVoltageMax, kVoltageMax) * 10;
  const int32_t s = Fw().mainPass.filteredSupplyMv;
  if (s == 0) return 0;
  if (c >= s) return kFullDuty;
  if (-c >= s) return -kFullDuty;
  return static_cast<int16_t>(c * kFullDuty / s);
}

namespace {

// Coast and brake: the braking current cap (0.01 A) by motor arrangement, the
// pass divider of the supply change, the over-voltage reference (mV), the
// speeds (in the scaled velocity g) that start and end braking, the target
// current per rotation per second, and the brake levels.
constexpr int32_t kBrakeCapDefault = 8000;
constexpr int32_t kBrakeCapSmallMotor = 4000;
constexpr uint8_t kSupplyChangePasses = 10;
constexpr int32_t kOverVoltageReferenceMv = 15000;
constexpr int32_t kSupplyChangeTermMax = 2000;
constexpr int32_t kBrakingEntrySpeed = 5120;
constexpr int32_t kBrakingExitSpeed = 4096;
constexpr float kAmpsPerRps = 7.72f;
constexpr float kTargetFilter = 0.25f;
constexpr int32_t kLevelFull = 0x4000;

// The current cap of the braking current: the arrangement's cap, lowered to
// 100 × the thermal derating limit while it is active, and to the stator
// current limit when that is enabled and lower.
int32_t BrakeCap() {
  const uint8_t arrangement = Fw().mainPass.appliedArrangement;
  const int32_t cap = arrangement == 1 || arrangement == 6 ? kBrakeCapSmallMotor : kBrakeCapDefault;
  // The stator limit comes from the setting's value, not from the stored field,
  // which holds it as the signed 13-bit difference from 120 A and wraps above
  // 529.5 A.
  return std::min<int32_t>(cap, 100 * Firmware_StatorLimitInForceA());
}

void Brake(CoastBrakeBlock& block, int32_t u, int32_t cap) {
  float target = -(static_cast<float>(u) / 512.0f) * kAmpsPerRps * 100.0f;
  if ((block.flags & kCoastBrakeRestartFilter) != 0) {
    block.flags &= ~kCoastBrakeRestartFilter;
  } else {
    target = block.targetCurrent + (target - block.targetCurrent) * kTargetFilter;
  }
  block.targetCurrent = target;

  auto current = static_cast<int32_t>(std::clamp(target, static_cast<float>(-cap), static_cast<float>(cap)));
  if (current > 0) {
    current += block.overVoltage;
  } else if (current < 0) {
    current -= block.overVoltage;
  }
  if (!((current > 0 && u < 0) || (current < 0 && u > 0))) current = 0;
  block.brakingCurrent = static_cast<int16_t>(current);

  const int32_t statorA = Fw().statusValues.statorCurrent / 100;
  block.currentError = static_cast<int16_t>(std::abs((current * 41) >> 12) - std::abs(statorA));

  const int32_t before = block.levelAccumulator;
  block.levelAccumulator = SaturateInt<int32_t>(int64_t{before} + int64_t{block.currentError} * 2048 / 625);
  block.outputLevel = static_cast<int16_t>(std::clamp(before, 0, kLevelFull));
  if (before > kLevelFull && block.levelAccumulator > 0) {
    block.levelAccumulator = std::max(0, block.levelAccumulator - (before - kLevelFull));
  } else if (before < 0 && block.levelAccumulator < 0) {
    block.levelAccumulator = std::min(0, block.levelAccumulator - before);
  }
  block.heldCommand = NeutralCommandOfMode(kBridgeVariableBrake);
  block.heldCommand.brakeLevel = static_cast<uint16_t>(std::abs(int32_t{block.outputLevel}));
}

}  // namespace

void Firmware_CoastBrakeStep() {
  if constexpr (kDrakmor) return;
  FirmwareInstance& fw = Fw();
  CoastBrakeBlock& block = fw.currentLimiters.coastBrake;

  // The rotor velocity in the output direction, and scaled (about 2.5 per
  // 1/512 rotation per second).
  int64_t u = fw.sensorInputs.rotor.velocity;
  if (Firmware_EffectiveInversion()) u = -u;
  const int32_t velocity = SaturateInt<int32_t>(u);
  const int64_t g = (((u * 819) >> 11) * 10) >> 2;

  SaturatingIncrement(block.brakeCounter);
  const int32_t outputState = fw.output.outputState;
  block.flags =
      outputState == 10 || outputState == 11 ? block.flags | kCoastBrakeDriving : block.flags & ~kCoastBrakeDriving;
  const int32_t cap = BrakeCap();

  const int16_t supply = Firmware_SupplyVoltageMv();
  if (++block.divider >= kSupplyChangePasses) {
    block.divider = 0;
    block.supplyChange = SaturateInt<int16_t>(int32_t{supply} - block.previousSupply);
    block.previousSupply = supply;
    Firmware_SetFaultBit(kFaultStaticBrakeDisabled, false);
  }

  // The integrator runs toward -cap above 15 V, and back to 0 below.
  const int32_t changeTerm =
      std::clamp((-100 * int32_t{block.supplyChange}) >> 8, -kSupplyChangeTermMax, kSupplyChangeTermMax);
  const int32_t integrator = block.overVoltage + (kOverVoltageReferenceMv - supply) / 100 + changeTerm;
  block.overVoltage = static_cast<int16_t>(std::clamp(integrator, -cap, 0));

  if (block.state == kCoastBrakeIdle && std::abs(g) >= kBrakingEntrySpeed) {
    block.state = kCoastBrakeBraking;
    block.levelAccumulator = kLevelFull;
    block.flags |= kCoastBrakeRestartFilter;
  } else if (block.state == kCoastBrakeBraking && std::abs(g) < kBrakingExitSpeed) {
    block.state = kCoastBrakeIdle;
  }

  if (block.state == kCoastBrakeBraking) {
    Brake(block, velocity, cap);
  } else {
    block.heldCommand = NeutralCommandOfMode(kBridgeBrake);
    block.outputLevel = kLevelFull;
    block.levelAccumulator = kBrakeLevelStart;
  }
}

}  // namespace qorv::tarvane::simulators
