/*
 * Computes the output of a position or velocity loop from a gain slot, a feedback snapshot and the
 * caller's targets. Loading clears the whole input and fills in measurement, gains and flags, so
 * targets, output limits and any extra feed-forward have to be set after it; limits left at zero
 * hold the output at zero. The step then adds feed-forward, proportional, integral and derivative
 * terms and clamps the sum. The state carries the integral, the last measurement and the sample
 * time from step to step.
 */
#include "simulators/motor/closed_loop.hpp"

#include <cmath>
#include <cstring>

#include "core/convert.h"
#include "simulators/motor/config_image.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/motor/motor_model.hpp"

namespace qorv::tarvane::simulators {

namespace {

constexpr float kSampleTimeUnit = 5.12e-6f;  // seconds
constexpr float kFirstStepDt = 0.001f;
constexpr float kGainScale = 1024.0f;
constexpr int kSlotWords = 8;

// Zero gives zero, so a loop with no direction to move in gets no static term.
float SignOf(float x) { return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f); }

// The gravity feed-forward of a loop (the output unit of kG).
float GravityTerm(const ClosedLoopInput& in) {
  const int32_t kG = WordSigned(in.loopFlags & kLoopGravityGain, 0, 19);
  if (kG == 0) return 0.0f;
  const uint32_t type = (in.loopFlags & kLoopGravityType) >> kLoopGravityTypeShift;
  if (type == kGravityElevatorStatic) return static_cast<float>(kG) / kGainScale;
  if (type != kGravityArmCosine) return 0.0f;
  // The arm's angle within one turn, in [-0.5, 0.5).
  float x = in.gravityPosition - std::trunc(in.gravityPosition);
  // Truncation leaves a value between -1 and 1, and one turn is added or taken off: 0.75 becomes
  // -0.25.
  if (x >= 0.5f) {
    x -= 1.0f;
  } else if (x < -0.5f) {
    x += 1.0f;
  }
  const auto angle = static_cast<uint16_t>(SaturateTrunc<int32_t>(static_cast<double>(x) * 65536.0));
  // Adding a quarter turn makes the sine a cosine, and the 16-bit angle wraps: -0.25 turn is
  // 49152, plus 0x4000 is 0, so a vertical arm gets no gravity term.
  const int32_t c = Firmware_SineQ15(static_cast<uint16_t>(angle + 0x4000));  // the cosine
  // The shift is split so that the product of a 20-bit gain stays within 32 bits. With c at 32767
  // the factor is 2048, and the final shift returns kG unchanged.
  return static_cast<float>((kG * ((c + 1) >> 4)) >> 11) / kGainScale;
}

// The static feed-forward: ±kS in the direction the loop has to move.
float StaticTerm(const ClosedLoopInput& in, float err) {
  const int32_t kS = WordSigned(in.kSWord, 0, 19);
  if (kS == 0) return 0.0f;
  float sign;
  if ((in.loopFlags & kLoopPosition) != 0) {
    sign = SignOf((in.loopFlags & kLoopStaticSignFromError) != 0 ? err : in.targetRate);
  } else {
    sign = SignOf(in.target);
  }
  return sign * static_cast<float>(kS) / kGainScale;
}

}  // namespace

void Firmware_ResetClosedLoop(ClosedLoopState& state, ClosedLoopOutput& output) {
  output = ClosedLoopOutput{};
  state.integral = 0.0f;
  // The previous measurement is kept, but skipping the next derivative keeps a rate from being
  // taken across the gap.
  state.stateFlags = (state.stateFlags & ~kLoopSampleTimeValid) | kLoopSkipDerivative;
}

void Firmware_ClosedLoopStep(const ClosedLoopInput& in, ClosedLoopState& state, ClosedLoopOutput& output) {
  if ((in.loopFlags & kLoopEnabled) == 0) {
    Firmware_ResetClosedLoop(state, output);
    return;
  }

  float dt = kFirstStepDt;
  if ((state.stateFlags & kLoopSampleTimeValid) != 0) {
    // The 16-bit difference survives a wrap of the sample clock: from 65530 to 10 is 16 ticks, or
    // 81.92 µs. This holds for gaps up to 32767 ticks, about 0.168 s.
    const auto ticks = static_cast<int16_t>(static_cast<uint16_t>(in.sampleTime - state.lastSampleTime));
    dt = static_cast<float>(ticks) * kSampleTimeUnit;
  }
  state.lastSampleTime = in.sampleTime;
  state.stateFlags |= kLoopSampleTimeValid;
  // The same sample again: nothing new to act on, the output stays.
  if (dt == 0.0f) return;

  float err = in.target - in.measured;
  if ((in.loopFlags & kLoopContinuousWrap) != 0) {
    // Folded into [-0.5, 0.5) rotation: the shorter way round.
    const auto folded = static_cast<int16_t>(SaturateTrunc<int32_t>(static_cast<double>(err * 65536.0f)));
    err = static_cast<float>(folded) / 65536.0f;
  }
  state.lastError = err;
  const float previous = state.previousMeasured;
  state.previousMeasured = in.measured;

  float ff = in.target * in.kVOnTarget + in.feedForwardTerm + in.targetRate * in.kVOnRate +
             in.targetAccel * in.kAOnAccel;
  ff += StaticTerm(in, err);
  ff += GravityTerm(in);
  state.feedForwardTotal = ff;

  const float p = err * in.kP;
  state.integral += err * in.kI * dt;
  // A zero gain also drops what was accumulated earlier, so it does not linger after a change of
  // gains.
  if (in.kI == 0.0f) state.integral = 0.0f;

  // Anti-windup: the integral gives back what the sum is beyond a limit, but
  // never changes sign for it.
  const float w = ff + p + state.integral;
  // With a limit of 12, a feed-forward plus proportional of 10 and an integral of 5, w is 15 and
  // the integral falls to 2. Had they been 14 and 1, it would stop at 0. This step's output still
  // uses the untrimmed w.
  if (w > in.maxOutput && state.integral > 0.0f) {
    state.integral -= w - in.maxOutput;
    if (state.integral < 0.0f) state.integral = 0.0f;
  }
  if (w < in.minOutput && state.integral < 0.0f) {
    state.integral -= w - in.minOutput;
    if (state.integral > 0.0f) state.integral = 0.0f;
  }

  float d = 0.0f;
  if ((state.stateFlags & kLoopSkipDerivative) == 0) {
    // Without a measured rate, the change since the previous sample is divided by the sample time.
    const float rate = (in.loopFlags & kLoopMeasuredRate) != 0 ? in.measuredRate : (1.0f / dt) * (in.measured - previous);
    d = (in.targetRate - rate) * in.kD;
  }

  float total = d + w;
  if (total > in.maxOutput) total = in.maxOutput;
  // Applied last, so the lower limit wins if the two ever cross.
  if (total < in.minOutput) total = in.minOutput;
  output = ClosedLoopOutput{p, d, total};
  state.stateFlags &= ~kLoopSkipDerivative;
}

SlotGains Firmware_SlotGains(uint32_t slot) {
  if (slot >= kGainSlots) slot = kGainSlots - 1;
  SlotGains gains;
  static_assert(sizeof(SlotGains) == kSlotWords * sizeof(uint32_t));
  // Slots lie one after another from the first configuration word, slot 1 starting at word 8.
  // Copying the bytes reads the raw words as floats.
  std::memcpy(&gains, &Fw().stores.imageA.config.words[slot * kSlotWords], sizeof gains);
  return gains;
}

namespace {

void LoadInput(ClosedLoopInput& in, uint32_t slot, const FeedbackSnapshot& snapshot, bool positionLoop,
               bool continuousWrap) {
  const SlotGains gains = Firmware_SlotGains(slot);
  in = ClosedLoopInput{};
  uint32_t flags = gains.gravityWord & (kLoopGravityGain | kLoopGravityType);
  // The bit has to be translated: bit 22 of the gain word chooses the static sign, but bit 22 of
  // the loop flags enables the loop.
  if ((gains.gravityWord & (1u << 22)) != 0) flags |= kLoopStaticSignFromError;
  // Velocity loops also need a valid position; without it the step resets the loop.
  if ((snapshot.flags & kFeedbackPositionValid) != 0) flags |= kLoopEnabled;
  if (positionLoop) {
    in.measured = snapshot.positionRotations;
    in.measuredRate = snapshot.velocityRps;
    flags |= kLoopPosition | kLoopMeasuredRate;
    if (continuousWrap) flags |= kLoopContinuousWrap;
    in.kVOnRate = gains.kV;
    in.kAOnAccel = gains.kA;
  } else {
    in.measured = snapshot.velocityRps;
    in.measuredRate = snapshot.accelerationRps2;
    if ((snapshot.flags & kFeedbackAccelerationValid) != 0) flags |= kLoopMeasuredRate;
    // The gains shift by one derivative here: kV acts on the target itself and kA on its rate.
    in.kVOnTarget = gains.kV;
    in.kVOnRate = gains.kA;
  }
  in.gravityPosition = snapshot.positionRotations;
  in.sampleTime = snapshot.sampleTime;
  in.kP = gains.kP;
  in.kI = gains.kI;
  in.kD = gains.kD;
  // Moves the signed gain from bits 12-31 down to bits 0-19, where the static term reads it.
  in.kSWord = gains.staticWord >> 12;
  in.loopFlags = flags;
}

}  // namespace

void Firmware_LoadClosedLoopInput(ClosedLoopInput& input, uint32_t slot, const FeedbackSnapshot& snapshot,
                                  bool positionLoop) {
  LoadInput(input, slot, snapshot, positionLoop, Config_Raw(ConfigId::ContinuousWrap) != 0);
}

void Firmware_LoadDiffClosedLoopInput(ClosedLoopInput& input, uint32_t slot, const FeedbackSnapshot& snapshot,
                                      bool positionLoop) {
  LoadInput(input, slot, snapshot, positionLoop, false);
}

}  // namespace qorv::tarvane::simulators
