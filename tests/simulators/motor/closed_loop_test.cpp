// The closed-loop controller: its terms, the continuous-wrap fold, the
// integral and its anti-windup, the held output of a repeated sample, the
// feed-forward terms from the gain slots, and how a loop input is loaded.
#include <cstdint>

#include "config_fixture.hpp"
#include "simulators/motor/closed_loop.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

using ClosedLoop = ConfigTest;

// An enabled position loop on its measured rate with wide limits.
ClosedLoopInput PositionInput(float target, float measured) {
  ClosedLoopInput in{};
  in.target = target;
  in.measured = measured;
  in.maxOutput = 100.0f;
  in.minOutput = -100.0f;
  in.loopFlags = kLoopEnabled | kLoopPosition | kLoopMeasuredRate;
  return in;
}

TEST_F(ClosedLoop, ProportionalTermAndTheContinuousWrapFold) {
  ClosedLoopInput in = PositionInput(1.0f, 0.25f);
  in.kP = 1.0f;
  ClosedLoopState state{};
  ClosedLoopOutput out{};
  Firmware_ClosedLoopStep(in, state, out);
  EXPECT_FLOAT_EQ(out.proportional, 0.75f);
  EXPECT_FLOAT_EQ(out.total, 0.75f);
  EXPECT_FLOAT_EQ(state.lastError, 0.75f);

  struct Case {
    float target, measured, error;
  };
  const Case cases[] = {
      {0.9f, 0.1f, -0.2f}, {0.1f, 0.9f, 0.2f}, {0.5f, 0.25f, 0.25f}, {3.25f, 0.0f, 0.25f}, {0.5f, 0.0f, -0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.target << " - " << c.measured);
    in = PositionInput(c.target, c.measured);
    in.kP = 1.0f;
    in.loopFlags |= kLoopContinuousWrap;
    state = ClosedLoopState{};
    Firmware_ClosedLoopStep(in, state, out);
    EXPECT_NEAR(state.lastError, c.error, 1.0 / 65536);
    EXPECT_NEAR(out.proportional, c.error, 1.0 / 65536);
  }

  // An error beyond any integer folds without undefined conversions.
  in = PositionInput(1e30f, -1e30f);
  in.loopFlags |= kLoopContinuousWrap;
  state = ClosedLoopState{};
  Firmware_ClosedLoopStep(in, state, out);
  EXPECT_GE(state.lastError, -0.5f);
  EXPECT_LT(state.lastError, 0.5f);
}

TEST_F(ClosedLoop, IntegralOverTheSampleTimeAndItsAntiWindup) {
  // The first step after a reset counts 1 ms, later ones the sample time's
  // difference (5.12 µs units); kI 0 forces the integral to 0.
  ClosedLoopInput in = PositionInput(1.0f, 0.0f);
  in.kI = 10.0f;
  ClosedLoopState state{};
  ClosedLoopOutput out{};
  in.sampleTime = 1000;
  Firmware_ClosedLoopStep(in, state, out);
  EXPECT_FLOAT_EQ(state.integral, 0.01f);
  in.sampleTime = 1000 + 390;  // 1.9968 ms
  Firmware_ClosedLoopStep(in, state, out);
  EXPECT_NEAR(state.integral, 0.01f + 10.0f * 390 * 5.12e-6f, 1e-6);
  in.kI = 0.0f;
  for (int i = 0; i < 3; ++i) {
    in.sampleTime = static_cast<uint16_t>(in.sampleTime + 200);
    state.integral = 5.0f;
    Firmware_ClosedLoopStep(in, state, out);
    EXPECT_EQ(state.integral, 0.0f);
  }

  // Anti-windup: a sum 2 beyond a limit gives back 2 of an integral of 3, and
  // never more than the integral holds.
  struct Case {
    float feedForward, integral, expected;
  };
  const Case cases[] = {
      {0.0f, 3.0f, 1.0f},   // w 3 against max 1
      {0.0f, -3.0f, -1.0f}, // w -3 against min -1
      {5.0f, 3.0f, 0.0f},   // w 8: 7 beyond, the integral stops at 0
      {5.0f, -3.0f, -3.0f}, // w 2 is over the max but the integral is negative
      {0.5f, 0.25f, 0.25f}, // within the limits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.feedForward << " " << c.integral);
    ClosedLoopInput w = PositionInput(0.0f, 0.0f);
    w.kI = 1.0f;
    w.feedForwardTerm = c.feedForward;
    w.maxOutput = 1.0f;
    w.minOutput = -1.0f;
    ClosedLoopState s{};
    s.integral = c.integral;
    Firmware_ClosedLoopStep(w, s, out);
    EXPECT_FLOAT_EQ(s.integral, c.expected);
    EXPECT_LE(out.total, 1.0f);
    EXPECT_GE(out.total, -1.0f);
  }
}

TEST_F(ClosedLoop, DerivativeSkipsTheFirstStepAndHoldsOnARepeatedSample) {
  // Without the measured rate the derivative differentiates the measurement
  // over the sample time; the step after a reset has none.
  ClosedLoopInput in = PositionInput(0.0f, 0.0f);
  in.loopFlags &= ~kLoopMeasuredRate;
  in.kD = 1.0f;
  in.kP = 2.0f;
  ClosedLoopState state{};
  ClosedLoopOutput out{};
  Firmware_ResetClosedLoop(state, out);
  in.sampleTime = 100;
  in.measured = 0.5f;
  Firmware_ClosedLoopStep(in, state, out);
  EXPECT_EQ(out.derivative, 0.0f);
  in.sampleTime = 100 + 200;  // 1.024 ms
  in.measured = 0.6f;
  Firmware_ClosedLoopStep(in, state, out);
  EXPECT_NEAR(out.derivative, -(0.1f / 1.024e-3f), 0.01);
  const ClosedLoopOutput held = out;

  // The same sample time again: all three outputs stay, whatever the input.
  in.measured = 0.9f;
  in.target = 5.0f;
  Firmware_ClosedLoopStep(in, state, out);
  EXPECT_EQ(out.proportional, held.proportional);
  EXPECT_EQ(out.derivative, held.derivative);
  EXPECT_EQ(out.total, held.total);

  // With the measured rate the derivative follows the rate error.
  in = PositionInput(0.0f, 0.0f);
  in.kD = 0.5f;
  in.targetRate = 3.0f;
  in.measuredRate = 1.0f;
  ClosedLoopState fresh{};
  Firmware_ClosedLoopStep(in, fresh, out);
  EXPECT_FLOAT_EQ(out.derivative, 1.0f);
  EXPECT_FLOAT_EQ(out.total, 1.0f);
}

TEST_F(ClosedLoop, ADisabledLoopOutputsNothingAndForgetsItsState) {
  ClosedLoopInput in = PositionInput(1.0f, 0.0f);
  in.kP = 1.0f;
  in.kI = 1.0f;
  in.loopFlags &= ~kLoopEnabled;
  ClosedLoopState state{};
  state.integral = 4.0f;
  state.stateFlags = kLoopSampleTimeValid;
  ClosedLoopOutput out{1.0f, 2.0f, 3.0f};
  Firmware_ClosedLoopStep(in, state, out);
  EXPECT_EQ(out.proportional, 0.0f);
  EXPECT_EQ(out.derivative, 0.0f);
  EXPECT_EQ(out.total, 0.0f);
  EXPECT_EQ(state.integral, 0.0f);
  EXPECT_EQ(state.stateFlags, kLoopSkipDerivative);
}

TEST_F(ClosedLoop, OutputIsClampedToTheLimits) {
  ClosedLoopInput in = PositionInput(10.0f, 0.0f);
  in.kP = 1.0f;
  in.maxOutput = 0.5f;
  in.minOutput = -0.25f;
  ClosedLoopState state{};
  ClosedLoopOutput out{};
  Firmware_ClosedLoopStep(in, state, out);
  EXPECT_FLOAT_EQ(out.proportional, 10.0f);
  EXPECT_FLOAT_EQ(out.total, 0.5f);
  in.target = -10.0f;
  in.sampleTime = 1;
  Firmware_ClosedLoopStep(in, state, out);
  EXPECT_FLOAT_EQ(out.total, -0.25f);
}

// A step of slot 0's loop from the configuration, on a fresh state.
float FeedForwardOf(const FeedbackSnapshot& snapshot, bool positionLoop, float target, float targetRate = 0.0f) {
  ClosedLoopInput in{};
  Firmware_LoadClosedLoopInput(in, 0, snapshot, positionLoop);
  in.target = target;
  in.targetRate = targetRate;
  in.maxOutput = 100.0f;
  in.minOutput = -100.0f;
  ClosedLoopState state{};
  ClosedLoopOutput out{};
  Firmware_ClosedLoopStep(in, state, out);
  return state.feedForwardTotal;
}

TEST_F(ClosedLoop, StaticAndGravityFeedForwardFromTheSlot) {
  FeedbackSnapshot snapshot{};
  snapshot.flags = kFeedbackPositionValid | kFeedbackVelocityValid;
  ApplyFloat(ConfigId::Slot0_kS, 0.05f);  // stored as 51
  EXPECT_FLOAT_EQ(FeedForwardOf(snapshot, false, -1.0f), -51.0f / 1024);
  EXPECT_FLOAT_EQ(FeedForwardOf(snapshot, false, 2.0f), 51.0f / 1024);
  EXPECT_EQ(FeedForwardOf(snapshot, false, 0.0f), 0.0f);
  // In a position loop the sign is the target velocity's, or with the sign
  // setting the error's.
  EXPECT_FLOAT_EQ(FeedForwardOf(snapshot, true, 1.0f, -0.5f), -51.0f / 1024);
  Apply(ConfigId::Slot0_kS_Sign, 1);
  EXPECT_FLOAT_EQ(FeedForwardOf(snapshot, true, 1.0f, -0.5f), 51.0f / 1024);
  ApplyFloat(ConfigId::Slot0_kS, 0.0f);

  ApplyFloat(ConfigId::Slot0_kG, 1.0f);
  EXPECT_FLOAT_EQ(FeedForwardOf(snapshot, true, 0.0f), 1.0f);  // Elevator_Static
  Apply(ConfigId::Slot0_kG_Type, 1);                              // Arm_Cosine
  struct Case {
    float position, term;
  };
  const Case cases[] = {{0.0f, 1.0f}, {0.25f, 0.0f}, {0.5f, -1.0f}, {-0.5f, -1.0f}, {2.25f, 0.0f}, {-1.0f, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    snapshot.positionRotations = c.position;
    snapshot.position = static_cast<int32_t>(c.position * 4096);
    EXPECT_NEAR(FeedForwardOf(snapshot, true, c.position), c.term, 2.0 / 1024);
  }
  Apply(ConfigId::Slot0_kG_Type, 2);  // no gravity term
  EXPECT_EQ(FeedForwardOf(snapshot, true, 0.0f), 0.0f);
}

TEST_F(ClosedLoop, LoadingPlacesTheGainsAndTheMeasurementByLoopKind) {
  ApplyFloat(ConfigId::Slot1_kP, 1.5f);
  ApplyFloat(ConfigId::Slot1_kI, 0.5f);
  ApplyFloat(ConfigId::Slot1_kD, 0.25f);
  ApplyFloat(ConfigId::Slot1_kV, 2.0f);
  ApplyFloat(ConfigId::Slot1_kA, 3.0f);
  ApplyFloat(ConfigId::Slot2_kP, 7.0f);
  Apply(ConfigId::ContinuousWrap, 1);
  FeedbackSnapshot snapshot{};
  snapshot.positionRotations = 1.25f;
  snapshot.velocityRps = -2.0f;
  snapshot.accelerationRps2 = 4.0f;
  snapshot.sampleTime = 777;
  snapshot.flags = kFeedbackPositionValid | kFeedbackVelocityValid;

  ClosedLoopInput in{};
  in.feedForwardTerm = 9.0f;  // zeroed by the load
  Firmware_LoadClosedLoopInput(in, 1, snapshot, true);
  EXPECT_EQ(in.feedForwardTerm, 0.0f);
  EXPECT_EQ(in.measured, 1.25f);
  EXPECT_EQ(in.measuredRate, -2.0f);
  EXPECT_EQ(in.gravityPosition, 1.25f);
  EXPECT_EQ(in.sampleTime, 777);
  EXPECT_EQ(in.kP, 1.5f);
  EXPECT_EQ(in.kI, 0.5f);
  EXPECT_EQ(in.kD, 0.25f);
  EXPECT_EQ(in.kVOnTarget, 0.0f);
  EXPECT_EQ(in.kVOnRate, 2.0f);
  EXPECT_EQ(in.kAOnAccel, 3.0f);
  EXPECT_EQ(in.loopFlags, kLoopEnabled | kLoopPosition | kLoopMeasuredRate | kLoopContinuousWrap);
  Firmware_LoadDiffClosedLoopInput(in, 1, snapshot, true);
  EXPECT_EQ(in.loopFlags, kLoopEnabled | kLoopPosition | kLoopMeasuredRate);

  // A velocity loop: the rate from the acceleration only when that is valid.
  Firmware_LoadClosedLoopInput(in, 1, snapshot, false);
  EXPECT_EQ(in.measured, -2.0f);
  EXPECT_EQ(in.measuredRate, 4.0f);
  EXPECT_EQ(in.gravityPosition, 1.25f);
  EXPECT_EQ(in.kVOnTarget, 2.0f);
  EXPECT_EQ(in.kVOnRate, 3.0f);
  EXPECT_EQ(in.kAOnAccel, 0.0f);
  EXPECT_EQ(in.loopFlags, kLoopEnabled);
  snapshot.flags |= kFeedbackAccelerationValid;
  Firmware_LoadClosedLoopInput(in, 1, snapshot, false);
  EXPECT_EQ(in.loopFlags, kLoopEnabled | kLoopMeasuredRate);

  // An invalid position disables the loop; slots above 2 use slot 2.
  snapshot.flags = kFeedbackVelocityValid;
  Firmware_LoadClosedLoopInput(in, 200, snapshot, true);
  EXPECT_EQ(in.loopFlags & kLoopEnabled, 0u);
  EXPECT_EQ(in.kP, 7.0f);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
