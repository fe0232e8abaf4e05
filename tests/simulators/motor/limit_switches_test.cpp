// The limit switches: the limit states from the local inputs, the remote
// sources and the live request's forced directions, the position autoset, the
// blocks of a direction and the hard-limit faults they hold for 5 ms.
#include "simulators/motor/feedback_sources.hpp"
#include "simulators/motor/limit_switches.hpp"

#include <cstdint>

#include "limits_fixture.hpp"
#include "simulators/motor/boot.hpp"
#include "simulators/motor/control_limits.hpp"
#include "simulators/motor/control_request.hpp"
#include "simulators/motor/remote_frames.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

using LimitSwitches = LimitsTest;

// Bit of the profile flags that a limit step clears unless it performs an autoset in that same
// pass. The autoset test checks both outcomes.
constexpr uint32_t kProfileReseeded = 0x40;

// What differs between the two directions, so that one test body can run for both. closedBit is
// the direction's bit in the host's limit-switch input.
struct DirectionIds {
  ConfigId source;
  ConfigId type;
  ConfigId enable;
  uint8_t closedBit;
};
// Index 0 is forward and index 1 reverse. State() and the direction == 0 choices in the tests rely
// on this order.
constexpr DirectionIds kDirections[] = {
    {ConfigId::Config_ForwardLimitSource, ConfigId::Config_ForwardLimitType, ConfigId::Config_ForwardLimitEnable,
     kForwardLimitClosed},
    {ConfigId::Config_ReverseLimitSource, ConfigId::Config_ReverseLimitType, ConfigId::Config_ReverseLimitEnable,
     kReverseLimitClosed},
};

uint32_t State(int direction) {
  const LimitSwitchState& limits = Fw().limitSwitches;
  return direction == 0 ? limits.forwardState : limits.reverseState;
}

// The expected states are bit sums: 1 for valid, 2 for asserted, 4 for the raw closed level.
// Asserted is closed XOR normally closed, so a closed normally-closed switch gives 1 + 4 = 5 and
// an open one 1 + 2 = 3.
TEST_F(LimitSwitches, LocalInputsGiveValidAssertedAndRaw) {
  struct Case {
    uint32_t normallyClosed;
    bool closed;
    uint32_t state;
  };
  const Case cases[] = {{0, true, 7}, {1, true, 5}, {0, false, 1}, {1, false, 3}};
  for (int direction = 0; direction < 2; ++direction) {
    const DirectionIds& ids = kDirections[direction];
    // Sources 5, 9 and 15 are expected to read the local input just as source 0 does; the disabled
    // and remote values have their own test below.
    for (const uint32_t source : {0u, 5u, 9u, 15u}) {
      Apply(ids.source, source);
      for (const Case& c : cases) {
        Apply(ids.type, c.normallyClosed);
        // Only the tested direction's bit is ever set, so the opposite input reads open and must
        // stay at 1.
        fw().hostInputs.limitSwitches = c.closed ? ids.closedBit : 0;
        Firmware_LimitSwitchStep(1, false, false);
        EXPECT_EQ(State(direction), c.state) << direction << " " << source << " " << c.normallyClosed;
        EXPECT_EQ(State(1 - direction), 1u);  // the other one: open, normally open
      }
    }
    // The last case leaves this direction open and normally closed, which reads 3. Without the
    // reset, the check of the other direction would fail in the reverse round.
    Apply(ids.source, 0);
    Apply(ids.type, 0);
  }
}

TEST_F(LimitSwitches, DisabledAndRemoteSources) {
  // Both local switches are closed, so a source that wrongly fell back to them would show up as
  // asserted.
  fw().hostInputs.limitSwitches = kForwardLimitClosed | kReverseLimitClosed;
  Apply(ConfigId::Config_ForwardLimitSource, 3);
  Apply(ConfigId::Config_ReverseLimitSource, 3);
  Firmware_LimitSwitchStep(1, false, false);
  EXPECT_EQ(fw().limitSwitches.forwardState, kLimitValid);
  EXPECT_EQ(fw().limitSwitches.reverseState, kLimitValid);

  // The remote sources take the state of their receiver: valid while fresh,
  // the limit type as the polarity of the received level (which the motor
  // controllers send inverted).
  const struct {
    // Sources 7 and 8 read the same receiver slot.
    uint32_t source;
    RemoteLimitSlot slot;
  } remotes[] = {{1, kRemoteLimitDrakmor}, {2, kRemoteLimitQuillet}, {4, kRemoteLimitEncorix},
                 {6, kRemoteLimitLumetra}, {7, kRemoteLimitPinnix},  {8, kRemoteLimitPinnix}};
  // Forward stays normally open while reverse becomes normally closed, so each source is checked
  // with both polarities.
  Apply(ConfigId::Config_ReverseLimitType, 1);
  for (const auto& r : remotes) {
    Apply(ConfigId::Config_ForwardLimitSource, r.source);
    Apply(ConfigId::Config_ReverseLimitSource, r.source);
    // Clears the slot filled for the source before, so that the state can come only from r.slot.
    fw().remoteFrames = RemoteFrameState{};
    // The pair is the received level and the passes it still counts as fresh. At zero passes only
    // the valid bit goes: the old level is still evaluated, so a stale closed normally-closed
    // switch reads raw alone. For an inverted sender, level 1 means open, which reads asserted
    // alone.
    fw().remoteFrames.limits[r.slot].forward = {1, kRemoteFreshPasses};
    fw().remoteFrames.limits[r.slot].reverse = {1, 0};  // stopped reporting
    Firmware_LimitSwitchStep(1, false, false);
    const bool closed = r.slot != kRemoteLimitDrakmor && r.slot != kRemoteLimitQuillet;
    EXPECT_EQ(fw().limitSwitches.forwardState, closed ? 7u : kLimitValid) << r.source;
    EXPECT_EQ(fw().limitSwitches.reverseState, closed ? kLimitRaw : kLimitAsserted) << r.source;
  }
}

TEST_F(LimitSwitches, TheDrakmorHasLocalInputsOnlyBelowHardwareRevision3) {
  if constexpr (!kDrakmor) GTEST_SKIP() << "the Quellis always has its local inputs";
  // The identity is a global that outlives this test, so it is put back at the end.
  const FirmwareIdentityConstants saved = g_firmwareIdentity;
  fw().hostInputs.limitSwitches = kForwardLimitClosed;
  const struct {
    uint8_t revision[2];
    uint32_t state;
  } cases[] = {{{0x01, 0x02}, 7}, {{0x02, 0xFF}, 7}, {{0x03, 0x00}, kLimitValid}, {{0x04, 0x01}, kLimitValid}};
  // Only the first revision byte decides: 2.255 still reads the closed switch, while 3.0 gives the
  // same state as a disabled source.
  for (const auto& c : cases) {
    g_firmwareIdentity.hardware[0] = c.revision[0];
    g_firmwareIdentity.hardware[1] = c.revision[1];
    Firmware_LimitSwitchStep(1, false, false);
    EXPECT_EQ(fw().limitSwitches.forwardState, c.state) << int{c.revision[0]} << "." << int{c.revision[1]};
  }
  g_firmwareIdentity = saved;
}

TEST_F(LimitSwitches, ABlockedDirectionHoldsItsFaultFiveMilliseconds) {
  struct Case {
    const char* name;
    bool enabled;
    uint32_t state;
    int32_t sign;
    bool blocks;
    bool missing;
  };
  // An enabled direction blocks when its state is asserted or not valid, and only for output
  // towards it. The raw bit has no influence. The missing-remote countdown starts only when the
  // block comes from a state that is not valid.
  const Case cases[] = {
      {"asserted", true, kLimitValid | kLimitAsserted, 1, true, false},
      {"forced", true, kLimitValid | kLimitAsserted | kLimitRaw, 1, true, false},
      {"released", true, kLimitValid | kLimitRaw, 1, false, false},
      {"not valid", true, 0, 1, true, true},
      {"no output", true, 0, 0, false, false},
      {"disabled, asserted", false, kLimitValid | kLimitAsserted, 1, false, false},
      {"disabled, not valid", false, 0, 1, false, false},
  };
  for (int direction = 0; direction < 2; ++direction) {
    for (const Case& c : cases) {
      LimitSwitchState& limits = fw().limitSwitches;
      // Clears the countdowns too; otherwise the 5 left by a blocking case would fail the next
      // case that expects 0.
      limits = LimitSwitchState{};
      limits.forwardState = limits.reverseState = kLimitValid;
      (direction == 0 ? limits.forwardState : limits.reverseState) = c.state;
      Apply(kDirections[direction].enable, c.enabled ? 1 : 0);
      // Mirrors the output sign for reverse; zero stays zero and so never blocks.
      const int32_t sign = direction == 0 ? c.sign : -c.sign;
      EXPECT_EQ(Firmware_LimitBlocks(sign), c.blocks) << c.name << " " << direction;
      // Firmware_LimitBlocks is more than a query: a blocking call itself loads the countdown,
      // before any limit step has run.
      EXPECT_EQ(direction == 0 ? limits.forwardCountdown : limits.reverseCountdown, c.blocks ? 5 : 0) << c.name;
      EXPECT_EQ(direction == 0 ? limits.reverseCountdown : limits.forwardCountdown, 0) << c.name;
      EXPECT_EQ(limits.missingRemoteCountdown, c.missing ? 5 : 0) << c.name;
      Apply(kDirections[direction].enable, 1);
    }
  }
}

TEST_F(LimitSwitches, ASilentRemoteSourceBlocksAndRaisesTheMissingRemoteFault) {
  Apply(ConfigId::Config_ForwardLimitSource, 1);  // a remote source whose frames stopped
  Firmware_LimitSwitchStep(1, false, false);
  EXPECT_EQ(fw().limitSwitches.forwardState & kLimitValid, 0u);
  // This call arms both the forward and the missing-remote countdown. The next one, towards the
  // valid reverse side, arms nothing.
  EXPECT_TRUE(Firmware_LimitBlocks(1));
  EXPECT_FALSE(Firmware_LimitBlocks(-1));

  const uint64_t faults = Bit(kFaultForwardHardLimit) | Bit(kFaultMissingHardLimitRemote);
  // The countdown of 5 covers exactly five 1 ms steps; the sixth finds it at zero and drops the
  // live bits, while the sticky ones remain.
  for (int ms = 1; ms <= 5; ++ms) {
    Firmware_LimitSwitchStep(1, false, false);
    EXPECT_EQ(Live() & (faults | Bit(kFaultReverseHardLimit)), faults) << ms;
  }
  Firmware_LimitSwitchStep(1, false, false);
  EXPECT_EQ(Live() & faults, 0u);
  EXPECT_EQ(Sticky() & faults, faults);

  // A block in every step keeps the fault set.
  for (int ms = 0; ms < 20; ++ms) {
    // Each call reloads the countdown to 5 before the step takes 1 off, so it never runs out.
    EXPECT_TRUE(Firmware_LimitBlocks(1));
    Firmware_LimitSwitchStep(1, false, false);
    EXPECT_EQ(Live() & faults, faults);
  }
}

TEST_F(LimitSwitches, AForcedDirectionIsAssertedAndTriggersItsAutoset) {
  fw().hostInputs.limitSwitches = 0;  // both open
  // Bit 0 is set as well, to show that the step clears the re-seed bit alone.
  Firmware_ProfileFlags() = kProfileReseeded | 1;

  // Without an autoset enabled: asserted, blocking, and the re-seed flag cleared.
  Firmware_LimitSwitchStep(1, true, false);
  EXPECT_EQ(fw().limitSwitches.forwardState, 7u);
  EXPECT_EQ(fw().limitSwitches.reverseState, 1u);
  EXPECT_TRUE(Firmware_LimitBlocks(1));
  EXPECT_EQ(fw().feedbackSources.positionSetEvent, 0u);  // no position set
  EXPECT_EQ(Firmware_ProfileFlags(), 1u);

  Apply(ConfigId::Config_ForwardLimitAutosetPosEnable, 1);
  ApplyFloat(ConfigId::Config_ForwardLimitAutosetPosValue, 2.5f);
  Apply(ConfigId::Config_ReverseLimitAutosetPosEnable, 1);
  ApplyFloat(ConfigId::Config_ReverseLimitAutosetPosValue, -1.5f);
  Firmware_ProfileFlags() = kProfileReseeded;
  Firmware_LimitSwitchStep(1, true, false);
  // A rotation is 4096 counts: 2.5 × 4096 = 10240, and -1.5 × 4096 = -6144 below.
  EXPECT_EQ(Firmware_FeedbackPosition(), 10240);  // 2.5 rotations
  EXPECT_EQ(fw().feedbackSources.positionSetEvent, 1u);
  EXPECT_EQ(Firmware_ProfileFlags(), kProfileReseeded);  // an autoset keeps it

  // It repeats on every pass while the condition holds; a forced reverse does the reverse one.
  Firmware_LimitSwitchStep(1, true, true);
  // With both directions forced and both autosets enabled, the reverse value is the one that
  // remains.
  EXPECT_EQ(Firmware_FeedbackPosition(), -6144);  // -1.5 rotations
  EXPECT_EQ(fw().feedbackSources.positionSetEvent, 1u);

  // A closed normally-open switch does it too; released, nothing more.
  fw().hostInputs.limitSwitches = kReverseLimitClosed;
  // Moves the position away from the autoset value, so that reading -6144 again proves this step
  // set it.
  Firmware_SetPosition(0.0f, 0);
  Firmware_LimitSwitchStep(1, false, false);
  EXPECT_EQ(Firmware_FeedbackPosition(), -6144);
  EXPECT_EQ(fw().feedbackSources.positionSetEvent, 1u);
  fw().hostInputs.limitSwitches = 0;
  Firmware_SetPosition(0.0f, 0);
  Firmware_LimitSwitchStep(1, false, false);
  EXPECT_EQ(Firmware_FeedbackPosition(), 0);
  EXPECT_EQ(fw().feedbackSources.positionSetEvent, 0u);
  // The bit had survived the autoset passes since it was set; this first pass without one clears
  // it.
  EXPECT_EQ(Firmware_ProfileFlags(), 0u);
}

TEST_F(LimitSwitches, TheMainPassForcesALimitOnlyWhileTheRequestIsLive) {
  FirmwareInstance& device = Boot(7);
  device.requests.active.primary.requestFlags = kRequestLimitForward;
  // A booted device starts with this age at 65535, which would leave the request not live.
  device.requests.baseRequestAgeMs = 0;
  Step(device);
  MakeCurrent(device);
  EXPECT_EQ(device.limitSwitches.forwardState, 7u);
  // Also arms the forward countdown, which the next pass reports as the fault checked at the end.
  EXPECT_TRUE(Firmware_LimitBlocks(1));

  // At 100 ms the request is no longer live: the open switch is what counts.
  device.requests.baseRequestAgeMs = 99;
  // The 1 ms pass raises the age from 99 to 100 before the limit step uses it, so the forced
  // direction is dropped in this very pass.
  Step(device);
  MakeCurrent(device);
  EXPECT_EQ(device.limitSwitches.forwardState, 1u);
  EXPECT_FALSE(Firmware_LimitBlocks(1));
  // The block of the pass before still shows its fault.
  EXPECT_NE(device.faults.live & Bit(kFaultForwardHardLimit), 0u);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
