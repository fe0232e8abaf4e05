/*
 * Carries a demanded output to the bridge, holding it at neutral while a limit blocks its
 * direction. Three values in the current device's state form the path: the requested output gives
 * the direction for the limit checks, the target output is what the ramp heads for, and the ramped
 * output is what UpdateOutputStage limits and sends. OutputStageMs runs once per millisecond,
 * counts the ages, moves the ramp and then runs that stage; SetDemandDirect can also run it
 * between ticks. Faults are raised and cleared along the way, with a sticky copy that outlives the
 * clearing. The LED sequencer shares only the output block and steps independently of the demand.
 */
#include "simulators/legacy/legacy_output.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "simulators/legacy/legacy_config.hpp"
#include "simulators/legacy/legacy_hooks.hpp"
#include "simulators/legacy/legacy_loops.hpp"
#include "simulators/legacy/legacy_sensors.hpp"
#include "simulators/legacy/legacy_state.hpp"
#include "simulators/legacy/legacy_variant.hpp"

namespace qorv::tarvane::simulators::legacy {
namespace {

constexpr uint16_t kFaultGraceTicks = 270;
constexpr uint16_t kRemoteLimitLostMs = 100;
constexpr uint16_t kRemoteAgeLimit = 255;
constexpr uint16_t kPhaseMismatchMs = 250;
constexpr int kPhaseOutput = 256;
constexpr int kPhaseVelocity = 409;
constexpr uint16_t kLimitFaults = kFaultForwardLimit | kFaultReverseLimit | kFaultForwardSoftLimit |
                                  kFaultReverseSoftLimit;

// limitStatus bits.
constexpr uint32_t kRemoteForwardLevel = 1u << 0;
constexpr uint32_t kRemoteReverseLevel = 1u << 1;
constexpr uint32_t kOverrideLimits = 1u << 2;
constexpr uint32_t kOverrideSoftLimits = 1u << 3;
// Bits 4 to 13 are worked out anew in each UpdateOutputStage pass; the four below them are inputs
// which that pass only reads.
constexpr uint32_t kDemandForward = 1u << 4;
constexpr uint32_t kDemandReverse = 1u << 5;
constexpr uint32_t kForwardDisabled = 1u << 6;
constexpr uint32_t kReverseDisabled = 1u << 7;
constexpr uint32_t kForwardLevel = 1u << 8;
constexpr uint32_t kReverseLevel = 1u << 9;
constexpr uint32_t kForwardLost = 1u << 10;
constexpr uint32_t kReverseLost = 1u << 11;
constexpr uint32_t kForwardNormallyClosed = 1u << 12;
constexpr uint32_t kReverseNormallyClosed = 1u << 13;

// Values of the 4-bit fields in the limit word. A source of 1 or 2 is remote, 3 switches the limit
// off, and any other value reads the local pin.
constexpr uint32_t kSourceDeactivated = 3;
constexpr uint32_t kStateNormallyClosed = 1;
constexpr uint32_t kStateDisabled = 2;

void SetBit(uint32_t& word, uint32_t bit, bool on) { word = on ? word | bit : word & ~bit; }
bool RemoteSource(uint32_t source) { return source == 1 || source == 2; }

void ClearFaults(LegacyDeviceState& d, uint16_t bits) { d.faults = static_cast<uint16_t>(d.faults & ~bits); }

// Raised from 270 ticks after boot on.
void RaiseLateFault(LegacyDeviceState& d, uint16_t bit) {
  if (d.msSinceBoot >= kFaultGraceTicks) RaiseOutputFault(bit);
}

// A neutral output for a limit: the fault raised, the other limit faults cleared.
void LimitNeutral(LegacyDeviceState& d, uint16_t fault) {
  // The request is kept, so the demand direction and with it the limit still hold on the next
  // pass. The target is zeroed too, so the output stays at zero after the limit releases until a
  // target is set again.
  NeutralOutput(0);
  RaiseOutputFault(fault);
  ClearFaults(d, static_cast<uint16_t>(kLimitFaults & ~fault));
}

// The limit level of one direction: remote or local.
void LimitLevel(LegacyDeviceState& d, uint32_t source, uint32_t remoteLevel, uint16_t& remoteAge, uint32_t level,
                uint32_t lost, uint32_t normallyClosed, uint32_t pin) {
  uint32_t& s = d.limitStatus;
  if (RemoteSource(source)) {
    SetBit(s, level, (s & remoteLevel) != 0);
    // This check follows the remote level because it replaces that level with a made-up one. A
    // limit counts as asserted when its level equals its normally-closed bit: without the released
    // flag the level becomes that bit, so a lost limit stops the output; with the flag it becomes
    // the opposite, so the output may run.
    if (remoteAge >= kRemoteLimitLostMs) {
      s |= lost;
      const bool released = (RecordU32(d.config, kRecordConfigFlags) & kFlagLostRemoteLimitReleased) != 0;
      SetBit(s, level, ((s & normallyClosed) != 0) != released);
    } else {
      // Its frames come again: no longer lost, so fault 11 can clear.
      s &= ~lost;
    }
  } else {
    // Without limit inputs the own input reads open (level 1).
    SetBit(s, level, !kLegacyVariant.limitInputs || (d.inputPins & pin) != 0);
    s &= ~lost;
    // A local source holds the age at zero, so a later change to a remote source gets the full 100
    // ms before it counts as lost.
    remoteAge = 0;
  }
}

}  // namespace

void RaiseOutputFault(uint16_t bit) {
  LegacyDeviceState& d = *CurrentDevice();
  // ClearFaults touches only this live word, so a fault that has passed stays visible in the
  // sticky word and its mirror.
  d.faults |= bit;
  d.stickyFaults |= bit;
  d.stickyFaultsMirror = d.stickyFaults;
}

void ConfigureOutputStage(uint16_t overrideLimits, uint16_t ramp, uint16_t neutralMode, uint16_t overrideSoftLimits,
                          uint8_t currentLimit) {
  LegacyDeviceState& d = *CurrentDevice();
  LegacyOutputBlock& o = d.output;
  // Only a build with a current limiter takes the request.
  o.currentLimitEnable = kLegacyVariant.currentMeasurement && currentLimit != 0 ? 1 : 0;
  SetBit(d.limitStatus, kOverrideLimits, overrideLimits != 0);
  SetBit(d.limitStatus, kOverrideSoftLimits, overrideSoftLimits != 0);
  if (ramp == 0) {
    o.rampValue = 0;
  } else {
    o.rampValue = ramp;
    // Restarted only for a changed ramp, so repeated calls with the same value don't disturb the
    // running step sequence. The ramp is the change per 10 ticks: 25 gives steps that add up to 25
    // over ten calls.
    if (o.rampStepper.target != ramp) StepGeneratorRestart(o.rampStepper, ramp, 10, false);
  }
  // Modes 0 and 3 follow the device's stored neutral mode, 1 and 2 override it, and any other
  // value leaves the flag as it was.
  switch (neutralMode) {
    case 0:
    case 3:
      d.outputFlags = d.identity.neutralModeWord == kNeutralBrake ? d.outputFlags | kOutputBrakeInNeutral
                                                                  : d.outputFlags & ~kOutputBrakeInNeutral;
      break;
    case 1: d.outputFlags &= static_cast<uint8_t>(~kOutputBrakeInNeutral); break;
    case 2: d.outputFlags |= kOutputBrakeInNeutral; break;
    default: break;
  }
}

void SetDemandDirect(int16_t demand) {
  LegacyDeviceState& d = *CurrentDevice();
  d.requestedOutput = d.targetOutput = demand;
  // With a ramp or a current limiting request, only the target is set here and the next
  // OutputStageMs applies it. Otherwise the stage runs at once, with 0 so that the limiter's time
  // above the peak isn't counted for a call between ticks.
  if (d.output.rampValue == 0 && !CurrentLimitRequested()) {
    d.rampedOutput = demand;
    UpdateOutputStage(0);
  }
}

void NeutralOutput(uint8_t clearRequest) {
  LegacyDeviceState& d = *CurrentDevice();
  // Both values must go to zero: with the target left standing, the next tick would move the
  // output back towards it.
  d.targetOutput = d.rampedOutput = 0;
  LegacyHooks().commandBridge(0);
  if (clearRequest == 1) {
    d.requestedOutput = 0;
    ClearFaults(d, kLimitFaults);
  }
}

void UpdateOutputStage(uint8_t perMs) {
  LegacyDeviceState& d = *CurrentDevice();
  uint32_t& s = d.limitStatus;
  const uint32_t configFlags = RecordU32(d.config, kRecordConfigFlags);
  const uint32_t limits = RecordU32(d.config, kRecordLimitWord);
  const uint32_t forwardSource = limits & 0xF;
  const uint32_t reverseSource = (limits >> 4) & 0xF;
  const uint32_t forwardState = (limits >> 8) & 0xF;
  const uint32_t reverseState = (limits >> 12) & 0xF;
  // 1, 2.
  SetBit(s, kDemandForward, d.requestedOutput > 0);
  // The direction comes from the request, not from the ramped output, which a limit has already
  // set to zero. A request of zero sets neither bit, and no limit is then checked.
  SetBit(s, kDemandReverse, d.requestedOutput < 0);
  uint32_t invalid = 0;
  int32_t p = LegacyHooks().selectedSensorPosition(&invalid);
  const bool sensorValid = (invalid & kSensorInvalid) == 0;
  // 3, 4.
  const bool overridden = (s & kOverrideLimits) != 0;
  SetBit(s, kForwardDisabled, overridden || forwardSource == kSourceDeactivated || forwardState == kStateDisabled);
  SetBit(s, kReverseDisabled, overridden || reverseSource == kSourceDeactivated || reverseState == kStateDisabled);
  SetBit(s, kForwardNormallyClosed, forwardState == kStateNormallyClosed);
  SetBit(s, kReverseNormallyClosed, reverseState == kStateNormallyClosed);
  // 5, 6.
  LimitLevel(d, forwardSource, kRemoteForwardLevel, d.remoteFwdLimitAge, kForwardLevel, kForwardLost,
             kForwardNormallyClosed, kPinForwardLimit);
  LimitLevel(d, reverseSource, kRemoteReverseLevel, d.remoteRevLimitAge, kReverseLevel, kReverseLost,
             kReverseNormallyClosed, kPinReverseLimit);
  // 7.
  if ((s & (kForwardLost | kReverseLost)) != 0) {
    RaiseLateFault(d, kFaultRemoteLimitLost);
  } else {
    ClearFaults(d, kFaultRemoteLimitLost);
  }
  // 8. The raw level, at most once.
  if (((s & (kForwardLevel | kForwardLost)) == 0 && (configFlags & kFlagClearOnForwardLimit) != 0) ||
      ((s & (kReverseLevel | kReverseLost)) == 0 && (configFlags & kFlagClearOnReverseLimit) != 0)) {
    // The position p was read earlier, so the soft limits of this pass still compare with the
    // value before the zeroing.
    SetSelectedSensorPosition(0);
  }
  // 9. Soft limits, with a substitute position while the sensor is invalid.
  const bool softOverridden = (s & kOverrideSoftLimits) != 0;
  const bool forwardSoft = (configFlags & kFlagForwardSoftLimit) != 0 && !softOverridden;
  const bool reverseSoft = (configFlags & kFlagReverseSoftLimit) != 0 && !softOverridden;
  const auto forwardThreshold = static_cast<int32_t>(RecordU32(d.config, kRecordSoftLimitForward));
  const auto reverseThreshold = static_cast<int32_t>(RecordU32(d.config, kRecordSoftLimitReverse));
  if ((!forwardSoft && !reverseSoft) || sensorValid) {
    ClearFaults(d, kFaultSoftLimitWithoutSensor);
  } else {
    RaiseLateFault(d, kFaultSoftLimitWithoutSensor);
    if ((configFlags & kFlagSoftLimitsWithoutSensor) != 0) {
      // The midpoint lies between the thresholds, so neither limit stops the output: 4000 and
      // -1000 give 1500. The 64-bit sum can't overflow.
      p = static_cast<int32_t>((int64_t{forwardThreshold} + reverseThreshold) >> 1);
    } else if ((s & kDemandForward) != 0) {
      // One past the threshold makes the limit in the demanded direction hold. At the largest
      // value the threshold itself is enough, since the comparison includes equality, and adding 1
      // would overflow.
      p = forwardThreshold == std::numeric_limits<int32_t>::max() ? forwardThreshold : forwardThreshold + 1;
    } else if ((s & kDemandReverse) != 0) {
      p = reverseThreshold == std::numeric_limits<int32_t>::min() ? reverseThreshold : reverseThreshold - 1;
    }
  }
  // 10. The first limit in the direction of the demand.
  const auto asserted = [&s](uint32_t level, uint32_t normallyClosed) {
    // A normally open contact (bit 0) is asserted at level 0, a normally closed one (bit 1) at
    // level 1. An open local input reads 1, so a broken wire on a normally closed switch stops the
    // output.
    return ((s & level) != 0) == ((s & normallyClosed) != 0);
  };
  if ((s & kForwardDisabled) == 0 && (s & kDemandForward) != 0 && asserted(kForwardLevel, kForwardNormallyClosed)) {
    LimitNeutral(d, kFaultForwardLimit);
  } else if ((s & kReverseDisabled) == 0 && (s & kDemandReverse) != 0 &&
             asserted(kReverseLevel, kReverseNormallyClosed)) {
    LimitNeutral(d, kFaultReverseLimit);
  } else if (forwardSoft && (s & kDemandForward) != 0 && p >= forwardThreshold) {
    LimitNeutral(d, kFaultForwardSoftLimit);
  } else if (reverseSoft && (s & kDemandReverse) != 0 && p <= reverseThreshold) {
    LimitNeutral(d, kFaultReverseSoftLimit);
  } else {
    int32_t out = d.rampedOutput;
    if constexpr (kLegacyVariant.currentMeasurement) {
      const int32_t current = CurrentFromAdc(d.statorCurrentSamples[0], d.rampedOutput);
      // Clamped before the value is narrowed to 16 bits below.
      out = std::clamp(CurrentLimiter(d.rampedOutput, current, perMs != 0), -1023, 1023);
    }
    // The limited value is written back, so an active ramp continues from what was really applied.
    // Without a ramp, the next tick starts again from the target.
    d.rampedOutput = static_cast<int16_t>(out);
    d.outputFlags = (configFlags & kFlagInvertOutput) != 0 ? d.outputFlags | kOutputInverted
                                                           : d.outputFlags & ~kOutputInverted;
    d.output.deadbandByte = static_cast<uint8_t>(RecordU32(d.config, kRecordOutputWord) & 0xFF);
    LegacyHooks().commandBridge(static_cast<int16_t>(out));
    ClearFaults(d, kLimitFaults);
  }
}

void OutputStageMs() {
  LegacyDeviceState& d = *CurrentDevice();
  LegacyOutputBlock& o = d.output;
  // 1, 2.
  if (d.remoteFwdLimitAge < kRemoteAgeLimit) ++d.remoteFwdLimitAge;
  if (d.remoteRevLimitAge < kRemoteAgeLimit) ++d.remoteRevLimitAge;
  // A matching tick sets the age to 0 at the end of this function. After it, 250 mismatched ticks
  // bring the age to 250 and the next one raises the fault; a later match clears it one tick
  // afterwards.
  if (o.phaseMismatchAge < kPhaseMismatchMs) {
    ++o.phaseMismatchAge;
    ClearFaults(d, kFaultPhase);
  } else {
    RaiseOutputFault(kFaultPhase);
  }
  // 3. The ramp.
  if (o.rampValue == 0) {
    d.rampedOutput = d.targetOutput;
  } else {
    // Small ramps give some steps of zero, which leave the output alone for that tick.
    const int32_t step = StepGeneratorNext(o.rampStepper);
    if (step > 0) {
      const int32_t gap = d.targetOutput - d.rampedOutput;
      // The clamp lands exactly on the target: from 95 to 100 with a step of 10, only 5 is added.
      d.rampedOutput = static_cast<int16_t>(d.rampedOutput + std::clamp(gap, -step, step));
    }
  }
  // 4.
  UpdateOutputStage(1);
  // 5. The phase check.
  const int o1 = d.rampedOutput > kPhaseOutput ? 1 : d.rampedOutput < -kPhaseOutput ? -1 : 0;
  const int32_t velocity = LegacyHooks().selectedSensorVelocity(nullptr);
  const int v = velocity > kPhaseVelocity ? 1 : velocity < -kPhaseVelocity ? -1 : 0;
  // Only opposite signs differ by 2. Output 300 with velocity -500 lets the age run on, while
  // output 300 with velocity 0 counts as a match, as does any output within 256 of zero.
  if (std::abs(o1 - v) < 2) o.phaseMismatchAge = 0;
}

// The first reset of the defaults: the whole block, the LED channels, the
// ramp and the phase check with it; the limiter, the bridge and the
// measurement filters take their start values from their own resets.
void ResetLeds() {
  LegacyOutputBlock& o = CurrentDevice()->output;
  // The zeroed stepper target also makes the next non-zero ramp restart the step generator.
  std::memset(&o, 0, sizeof o);
}

void LedSequencerTick() {
  for (LegacyLedChannel& ch : CurrentDevice()->output.leds) {
    // The counter runs from 0 to the period inclusive, so a cycle takes one tick more than the
    // period. It stops at 0xFFFF instead of wrapping.
    if (ch.counter < 0xFFFF) ++ch.counter;
    if (ch.counter > ch.period) ch.counter = 0;
    uint32_t position = ch.counter;
    if (ch.phaseOffset != 0) {
      position = uint32_t{ch.counter} + ch.phaseOffset;
      // One subtraction suffices while the offset is no larger than the period: counter 60 with
      // offset 50 and period 99 gives 110, then 11.
      if (position > ch.period) position -= ch.period;
    }
    const uint32_t before = ch.state & 3u;
    if (position > ch.threshold) {
      // The low two bits of the state are the value shown now; bits 2 and 3 hold the value up to
      // the threshold, bits 4 and 5 the one beyond it.
      ch.state = (ch.state & ~3u) | ((ch.state >> 4) & 3u);
    } else {
      const uint32_t now = (ch.state >> 2) & 3u;
      ch.state = (ch.state & ~3u) | now;
      // Counted only when the first value takes over from a different one, so a blink adds one per
      // cycle, not two.
      if (now != before) ++ch.toggleCount;
    }
  }
}

}  // namespace qorv::tarvane::simulators::legacy
