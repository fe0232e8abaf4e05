// The control step: the follower resolved from the leader's frame, the tone
// with its alternation word and its speed test, the reset when the control
// frames stop, and the output ramp seeded from the last output of the same
// type on a change of kind.
#include <cstdint>

#include "output_fixture.hpp"
#include "simulators/motor/closed_loop.hpp"
#include "simulators/motor/control_step.hpp"
#include "simulators/motor/limit_switches.hpp"
#include "simulators/motor/remote_frames.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

constexpr OutputCommand kCoast = NeutralCommandOfMode(kBridgeCoast);

class ControlStep : public OutputTest {
 protected:
  // A pass's limit switches (the step stops on an invalid one), then the control step.
  static void Step(uint16_t n) {
    Firmware_LimitSwitchStep(n, false, false);
    Firmware_ControlStep(n);
  }
  void SetLeaderWord(uint64_t word) {
    for (int i = 0; i < 8; ++i) fw().remoteFrames.leaderFrame[i] = static_cast<uint8_t>(word >> (8 * i));
  }
  static uint64_t Field(int64_t value, int lo, int bits) {
    return (static_cast<uint64_t>(value) & ((uint64_t{1} << bits) - 1)) << lo;
  }
  void PlayTone(uint16_t hz) {
    fw().requests.altRequestAgeMs = 0xFFFF;
    fw().remoteFrames.toneCountdownMs = kToneFreshMs;
    fw().remoteFrames.toneHz = hz;
    Step(1);
  }
};

TEST_F(ControlStep, AFollowerTakesTheLeadersOutputOnlyWhileTheLeaderIsFresh) {
  const struct {
    const char* name;
    uint32_t flags;
    int16_t countdown;
    uint64_t word;
    uint32_t kind;
    int16_t output;
  } cases[] = {
      {"leader timed out", kFollowerOn, 0, Field(6, 44, 4) | Field(100, 32, 12), kModeNeutralOut, 0},
      {"not following", 0, kLeaderFreshMs, Field(6, 44, 4) | Field(100, 32, 12), kModeNeutralOut, 0},
      {"trapezoidal duty", kFollowerOn, kLeaderFreshMs, Field(6, 44, 4) | Field(-5, 32, 12), kModeDutyCycleOut, -80},
      {"field-oriented duty", kFollowerOn, 1, Field(9, 44, 4) | Field(100, 32, 12), kModeDutyCycleFOC, 1600},
      {"torque", kFollowerOn, 1, Field(7, 44, 4) | Field(-1234, 48, 16) | Field(100, 32, 12), kModeTorqueCurrentFOC,
       -1234},
      {"coast", kFollowerOn, 1, Field(0, 44, 4), kModeNeutralOut, 0},
      {"second pair", kFollowerOn | kFollowerSecondPair, 1, Field(6, 18, 4) | Field(-300, 2, 16) | Field(9, 44, 4),
       kModeDutyCycleOut, -4800},
      {"second pair, saturated", kFollowerOn | kFollowerSecondPair, 1, Field(9, 18, 4) | Field(30000, 2, 16),
       kModeDutyCycleFOC, INT16_MAX},
  };
  for (const auto& c : cases) {
    fw().remoteFrames.followerFlags = c.flags;
    fw().remoteFrames.leaderCountdownMs = c.countdown;
    SetLeaderWord(c.word);
    PrimaryRequest& request = Request(kModeFollower);
    request.maxAbsDutyCycle = 100;
    request.torqueDeadband = 3;
    EXPECT_EQ(Firmware_ResolveFollower(request), c.kind) << c.name;
    EXPECT_EQ(request.output, c.output) << c.name;
    const bool torque = c.kind == kModeTorqueCurrentFOC;
    EXPECT_EQ(request.maxAbsDutyCycle, torque ? 16384 : 100) << c.name;
    EXPECT_EQ(request.torqueDeadband, torque ? 0 : 3) << c.name;
  }

  // Through the step: a follower of a timed-out leader is neutral; the request keeps its mode.
  EnableRobot();
  fw().remoteFrames.followerFlags = kFollowerOn;
  fw().remoteFrames.leaderCountdownMs = 0;
  Request(kModeFollower, 5000);
  Step(1);
  EXPECT_EQ(fw().control.effectiveKind, kModeNeutralOut);
  EXPECT_EQ(fw().requests.active.primary.mode, kModeFollower);
  EXPECT_EQ(Built(), kCoast);
  EXPECT_NE(Firmware_ToneOrFollowerBlock(), nullptr);  // a following request's block
  fw().remoteFrames.followerFlags = 0;
  EXPECT_EQ(Firmware_ToneOrFollowerBlock(), nullptr);
}

TEST_F(ControlStep, AToneOfZeroHertzPlaysTheHighestToneUnlessTheRotorTurns) {
  PlayTone(0);
  EXPECT_EQ(fw().control.effectiveKind, kModeMusicTone);
  EXPECT_EQ(fw().requests.active.primary.mode, kModeMusicTone);
  EXPECT_EQ(Built().mode, kBridgeTone);
  EXPECT_EQ(Built().toneFrequency, 20000);
  EXPECT_EQ(Built().toneAmplitude, kQuietToneAmplitude);  // not enabled
  EXPECT_EQ(Firmware_ToneAlternation(), 1);               // 3, then toggled by the new frequency
  EXPECT_EQ(Firmware_ToneOrFollowerBlock(), &fw().outputStages.command);
  PlayTone(0);
  EXPECT_EQ(Firmware_ToneAlternation(), 3);  // the same frequency again
  PlayTone(440);
  EXPECT_EQ(Firmware_ToneAlternation(), 1);
  PlayTone(880);
  EXPECT_EQ(Firmware_ToneAlternation(), 2);
  EXPECT_EQ(Built().toneFrequency, 880);

  // Low tones: 55 Hz at least, 10 Hz while the output state machine is enabled.
  PlayTone(30);
  EXPECT_EQ(Built().toneFrequency, 55);
  fw().output.outputState = kOutputEnabled;
  PlayTone(30);
  EXPECT_EQ(Built().toneFrequency, 30);
  EXPECT_EQ(Built().toneAmplitude, kLoudToneAmplitude);

  // A rotor above 100 rpm in either direction coasts instead (117 rpm); 88 rpm still plays.
  const int32_t fast = kDrakmor ? 400 : 1200;
  const int32_t slow = kDrakmor ? 300 : 512;
  for (const int32_t velocity : {fast, -fast}) {
    fw().sensorInputs.rotor.velocity = velocity;
    PlayTone(0);
    EXPECT_EQ(Built(), kCoast) << velocity;
  }
  fw().sensorInputs.rotor.velocity = -slow;
  PlayTone(0);
  EXPECT_EQ(Built().mode, kBridgeTone);

  // An alternate request wins over the tone.
  fw().requests.altRequestAgeMs = 0;
  fw().requests.active.primary.mode = kModeDutyCycleOut;
  fw().requests.active.primary.output = 0;
  Step(1);
  EXPECT_EQ(fw().control.effectiveKind, kModeDutyCycleOut);
  EXPECT_EQ(Firmware_ToneOrFollowerBlock(), nullptr);
}

TEST_F(ControlStep, WithoutAControlFrameFor100MsTheLoopResetsAndTheNeutralCommandApplies) {
  ApplyFloat(ConfigId::Slot0_kP, 0.5f);
  ApplyFloat(ConfigId::Slot0_kI, 10.0f);
  EnableRobot();
  PrimaryRequest& request = Request(kModePositionDutyCycle);
  request.positionTarget = 2048;  // 1 rotation
  for (uint16_t age = 0; age < kRequestLiveMs; age += 20) {
    fw().requests.baseRequestAgeMs = age;
    fw().sensorInputs.inputTicks += 125000;  // a new feedback sample every 20 ms (160-ns ticks)
    Step(20);
  }
  const ClosedLoops& loops = fw().closedLoops;
  EXPECT_GT(loops.mainState.integral, 0.0f);
  EXPECT_GT(loops.mainOutput.total, 0.5f);  // P and the integral
  EXPECT_EQ(Built().mode, kBridgeDutyTrapez);
  EXPECT_EQ(Firmware_ProfileFlags() & (kProfileControlEnabled | kProfileClosedLoop),
            kProfileControlEnabled | kProfileClosedLoop);

  fw().requests.baseRequestAgeMs = kRequestLiveMs;
  Step(1);
  EXPECT_EQ(fw().control.effectiveKind, kModeDisabledOutput);
  EXPECT_EQ(loops.mainState.integral, 0.0f);
  EXPECT_EQ(loops.mainOutput.total, 0.0f);
  EXPECT_EQ(loops.mainState.stateFlags, kLoopSkipDerivative);
  EXPECT_EQ(Firmware_ProfileFlags() & (kProfileControlEnabled | kProfileClosedLoop), 0u);
  EXPECT_EQ(Built(), kCoast);  // the neutral rule: the configured coast
  EXPECT_EQ(fw().control.lastDuty, 0);
}

TEST_F(ControlStep, AChangeOfKindSeedsTheRampFromTheLastOutputOfItsType) {
  // Closed loops ramp over 1 s; their loop gives 0 (no gains), so the first
  // step after the change moves one ramp step from the seed toward 0.
  ApplyFloat(ConfigId::Config_DutyCycleClosedLoopRampPeriod, 1.0f);
  ApplyFloat(ConfigId::Config_VoltageClosedLoopRampPeriod, 1.0f);
  ApplyFloat(ConfigId::Config_TorqueClosedLoopRampPeriod, 1.0f);
  const struct {
    const char* name;
    uint32_t kind;
    int32_t ramp;  // the ramp's value × 32 after the first step
  } cases[] = {
      {"duty", kModePositionDutyCycle, 3277 * 32 - 524},  // step 16384 × 32 / 1000
      {"voltage", kModePositionVoltage, 240 * 32 - 38},   // 0.2 of 12 V; step 1200 × 32 / 1000
      {"torque", kModePositionTorqueCurrentFOC, 0},       // no torque output before
      {"no output type", kModeNeutralOut, 0},
  };
  for (const auto& c : cases) {
    EnableRobot();
    Request(kModeDutyCycleOut, 3277);  // 0.2, within the current limiter's window at rest
    Step(1);
    ASSERT_EQ(fw().outputStages.dutyResult, 3277) << c.name;
    EXPECT_EQ(fw().control.lastDuty, 3277) << c.name;
    EXPECT_EQ(fw().control.lastVoltage, 240) << c.name;
    Request(c.kind);
    Step(1);
    EXPECT_EQ(fw().outputStages.ramp.current, c.ramp) << c.name;
  }
}

TEST_F(ControlStep, ADifferentialRequestSplitsTheOutputByTheDifferentialLoop) {
  // The differential motor controller reports the mechanism: its average one
  // rotation, its difference half a rotation back.
  Apply(ConfigId::Config_DifferentialSensorSource, 1);
  ApplyFloat(ConfigId::Slot1_kP, 0.5f);
  RemoteFrameState& remote = fw().remoteFrames;
  remote.diffController.freshness = kRemoteFreshPasses;
  remote.diffController.stamp = 7;
  remote.diffAveragePosition = 4096;
  remote.diffDifferencePosition = -2048;
  EnableRobot();
  PrimaryRequest& request = Request(kModeDutyCycleOut);
  request.requestFlags = kRequestDifferential;
  DifferentialRequest& diff = fw().requests.active.differential;
  diff.diffMode = kModePositionDutyCycle;
  diff.diffSlot = 1;
  Step(1);
  EXPECT_NE(Firmware_ProfileFlags() & kProfileDifferential, 0u);
  EXPECT_EQ(fw().feedbackSources.snapshot.position, 4096);  // the average replaces the own sensor
  EXPECT_EQ(fw().feedbackSources.snapshot.sampleTime, 7);
  EXPECT_EQ(Firmware_DifferentialOutput(), 4096);  // 0.5 × 0.5 rotation, as duty
  EXPECT_EQ(fw().outputStages.dutyResult, 2048);   // half of it on this side
  EXPECT_EQ(fw().outputStages.partnerOutput, -2048);

  // Without a differential sensor the request is no differential one.
  Apply(ConfigId::Config_DifferentialSensorSource, 0);
  Step(1);
  EXPECT_EQ(request.requestFlags & kRequestDifferential, 0u);
  EXPECT_EQ(Firmware_ProfileFlags() & kProfileDifferential, 0u);
  EXPECT_EQ(fw().outputStages.dutyResult, 0);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
