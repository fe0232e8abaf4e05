// The output stage's limits (local and remote limit switches, soft limits,
// their faults), the phase check, the current limiter, the profile generator
// and the LED patterns, driven by parameter, robot-enable and control frames
// and by sensor inputs set by name.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "legacy_harness.hpp"
#include "simulators/legacy/legacy_output.hpp"

namespace qorv::tarvane::simulators::legacy::testing {
namespace {

constexpr uint32_t kEnable = 0x401BF;
constexpr uint32_t kFrameA = Own(0x0085);
constexpr uint32_t kApi7 = Own(0x01C5);
constexpr uint32_t kApi89 = Own(0x1645);

// A frame A of mode `mode` with demand 0 (24 bits) and the flag bytes 5 (bits
// 4-7), 6 and 7; mode 0 takes its 11-bit output from demand 0's low bits.
std::vector<uint8_t> FrameA(uint8_t mode, int32_t demand0, uint8_t byte5 = 0, uint8_t byte6 = 0, uint8_t byte7 = 0) {
  const auto d0 = static_cast<uint32_t>(mode == 0 ? demand0 & 0x7FF : demand0);
  return {static_cast<uint8_t>(d0 >> 16), static_cast<uint8_t>(d0 >> 8), static_cast<uint8_t>(d0), 0, 0,
          static_cast<uint8_t>((byte5 & 0xF0) | mode), byte6, byte7};
}

class Output : public LegacyFirmwareTest {
 protected:
  void SetUp() override {
    LegacyFirmwareTest::SetUp();
    d_ = &Boot(5);
    remoteVelocity_.reset();
  }
  void Param(uint16_t number, int32_t value, uint8_t ordinal = 0) {
    ParameterFrame(*d_, true, number, ordinal, value);
  }
  void Input(const char* name, double value) { ASSERT_EQ(Set(HandleOf(*d_), name, value), 0); }
  // A local limit switch of source 0 asserted or released: the Brisant's
  // switch input closed or open (normally open); the Ombrel's input stays
  // open, which a normally closed switch reads as asserted.
  void Switch(bool forward, bool asserted) {
    if constexpr (kLegacyVariant.limitInputs) {
      Input(forward ? "LimitFwd" : "LimitRev", asserted ? 1.0 : 0.0);
    } else {
      Param(422, asserted ? 1 : 0, forward ? 0 : 1);
    }
  }
  // The selected sensor at a position: the Brisant's quadrature input; the
  // Ombrel's emulated sensor, set by parameter 331 (it then follows the output).
  void Position(int32_t position) {
    if constexpr (kLegacyVariant.sensorInputs) {
      Input("QuadEncPos", position);
    } else {
      Param(330, 15, 0);
      Param(331, position, 0);
    }
  }
  // The selected sensor's velocity: the Brisant's quadrature input; in the
  // Ombrel remote sensor 0, the frames of a Brisant 7 (source kind 1, the
  // velocity in bytes 3-4), which come with every control frame.
  void Velocity(int32_t velocity) {
    if constexpr (kLegacyVariant.sensorInputs) {
      Input("QuadEncVel", velocity);
    } else {
      if (!remoteVelocity_) {
        Param(333, 1, 0);
        Param(334, 7, 0);
        Param(330, 11, 0);
      }
      remoteVelocity_ = velocity;
      RemoteSensorFrame();
    }
  }
  void RemoteSensorFrame() {
    const auto v = static_cast<uint16_t>(*remoteVelocity_);
    ToDevice(5, 0x02041447, {0, 0, 0, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), 0, 0, 0});
  }
  void Control(const std::vector<uint8_t>& frame) {
    if (remoteVelocity_) RemoteSensorFrame();
    ToAll(kEnable, {1, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(Api().FrameToDevice(static_cast<int>(kFrameA), 8, frame.data(), 5), 0);
  }
  // `n` ticks of 1 ms with the control frame every 10 ms.
  void Run(const std::vector<uint8_t>& frame, int n) {
    for (int i = 0; i < n; ++i) {
      if (i % 10 == 0) Control(frame);
      Step(*d_);
    }
  }
  bool Fault(int bit) const { return (d_->faults >> bit & 1) != 0; }
  bool Sticky(int bit) const { return (d_->stickyFaults >> bit & 1) != 0; }

  LegacyDeviceState* d_ = nullptr;
  std::optional<int32_t> remoteVelocity_;
};

TEST_F(Output, ALostRemoteForwardLimitStopsForwardDemandsWithFault3AndLaterFault11) {
  Param(421, 1, 0);  // the forward limit from a controller of this type; no frame comes
  Run(FrameA(0, 300), 20);
  EXPECT_EQ(d_->appliedOutput, 0);
  EXPECT_TRUE(Fault(3));
  EXPECT_TRUE(Sticky(3));
  EXPECT_EQ(d_->requestedOutput, 300);  // the demand is kept
  EXPECT_FALSE(Fault(11));              // not before 270 ticks since boot
  while (d_->msSinceBoot < 269) Run(FrameA(0, 300), 1);
  EXPECT_FALSE(Fault(11));
  Run(FrameA(0, 300), 2);
  EXPECT_TRUE(Fault(11));
  EXPECT_TRUE(Sticky(11));
  Run(FrameA(0, 300), 12);
  EXPECT_NE(LastSent(kApi7).at(6) & 0x10, 0);  // faults 11 to 14 in the api 7 frame
  // A reverse demand passes and clears the limit fault.
  Run(FrameA(0, -300), 2);
  EXPECT_EQ(d_->appliedOutput, -300);
  EXPECT_FALSE(Fault(3));
  EXPECT_TRUE(Sticky(3));
  // A lost remote limit that counts as released.
  Param(423, 1);
  Run(FrameA(0, 300), 2);
  EXPECT_EQ(d_->appliedOutput, 300);
  EXPECT_TRUE(Fault(11));
  // A local source again: nothing is lost.
  Param(421, 0, 0);
  Run(FrameA(0, 300), 2);
  EXPECT_FALSE(Fault(11));
  EXPECT_EQ(d_->remoteFwdLimitAge, 0);
}

TEST_F(Output, ARemoteForwardLimitFoundAgainClearsFault11) {
  Param(421, 1, 0);  // the forward limit from Brisant 7's api 7 frame
  Param(424, 7, 0);
  while (d_->msSinceBoot < 300) Run(FrameA(0, 300), 1);
  ASSERT_TRUE(Fault(11));
  ASSERT_TRUE(Fault(3));
  // Its frames come again, the switch open (byte 3 bit 7 set): the limit is
  // no longer lost, the demand passes and fault 11 clears (the sticky bit stays).
  for (int i = 0; i < 20; ++i) {
    ToDevice(5, 0x020401C7, {0, 0, 0, 0x80, 0, 0, 0, 0});
    Run(FrameA(0, 300), 1);
  }
  EXPECT_EQ(d_->appliedOutput, 300);
  EXPECT_FALSE(Fault(3));
  EXPECT_FALSE(Fault(11));
  EXPECT_TRUE(Sticky(11));
  // The switch closes (bit 7 clear): asserted, while fault 11 stays clear.
  for (int i = 0; i < 5; ++i) {
    ToDevice(5, 0x020401C7, {0, 0, 0, 0, 0, 0, 0, 0});
    Run(FrameA(0, 300), 1);
  }
  EXPECT_EQ(d_->appliedOutput, 0);
  EXPECT_TRUE(Fault(3));
  EXPECT_FALSE(Fault(11));
  // Its frames stop again: lost after 100 ms.
  Run(FrameA(0, 300), 110);
  EXPECT_TRUE(Fault(11));
}

TEST_F(Output, LimitSwitchesByTheirNormalState) {
  struct Case {
    const char* what;
    int32_t normalState;  // parameter 422
    double closed;        // "LimitFwd" / "LimitRev": 1 = switch closed (level 0)
    bool stops;
  };
  const Case cases[] = {
      {"normally open, closed: asserted", 0, 1.0, true},
      {"normally open, open: released", 0, 0.0, false},
      {"normally closed, level 1: asserted", 1, 0.0, true},
      {"normally closed, level 0: released", 1, 1.0, false},
      {"disabled", 2, 1.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without switch inputs every switch stays open (level 1).
    if (!kLegacyVariant.limitInputs && c.closed != 0.0) continue;
    for (const bool forward : {true, false}) {
      SetUp();
      Param(422, c.normalState, forward ? 0 : 1);
      if constexpr (kLegacyVariant.limitInputs) Input(forward ? "LimitFwd" : "LimitRev", c.closed);
      const int32_t demand = forward ? 400 : -400;
      Run(FrameA(0, demand), 3);
      EXPECT_EQ(d_->appliedOutput, c.stops ? 0 : demand) << forward;
      EXPECT_EQ(Fault(forward ? 3 : 4), c.stops) << forward;
      // The other direction always passes.
      Run(FrameA(0, -demand), 3);
      EXPECT_EQ(d_->appliedOutput, -demand) << forward;
      EXPECT_FALSE(Fault(3) || Fault(4));
    }
  }
}

TEST_F(Output, OverridingTheSwitchesLeavesTheSoftLimitsAndViceVersa) {
  Switch(true, true);
  Switch(false, true);
  Param(340, 100);  // forward soft limit at 100
  Param(341, -100);
  Param(342, 1);
  Param(343, 1);
  Position(0);
  const uint8_t overrideSwitches = 0x80;  // byte 6
  const uint8_t overrideSoft = 0x20;      // byte 5
  Run(FrameA(0, 300, 0, overrideSwitches), 3);
  EXPECT_EQ(d_->appliedOutput, 300);
  Run(FrameA(0, -300, 0, overrideSwitches), 3);
  EXPECT_EQ(d_->appliedOutput, -300);
  // The soft limits still hold.
  Position(100);
  Run(FrameA(0, 300, 0, overrideSwitches), 3);
  EXPECT_EQ(d_->appliedOutput, 0);
  EXPECT_TRUE(Fault(5));
  Position(-100);
  Run(FrameA(0, -300, 0, overrideSwitches), 3);
  EXPECT_EQ(d_->appliedOutput, 0);
  EXPECT_TRUE(Fault(6));
  EXPECT_FALSE(Fault(5));
  Run(FrameA(0, 300, 0, overrideSwitches), 3);  // away from the reverse soft limit
  EXPECT_EQ(d_->appliedOutput, 300);
  // Overriding only the soft limits: the switches hold again.
  Run(FrameA(0, -300, overrideSoft), 3);
  EXPECT_EQ(d_->appliedOutput, 0);
  EXPECT_TRUE(Fault(4));
  Switch(false, false);
  Run(FrameA(0, -300, overrideSoft), 3);
  EXPECT_EQ(d_->appliedOutput, -300);
  EXPECT_FALSE(Fault(4) || Fault(6));
}

TEST_F(Output, ASoftLimitWithAnInvalidSensorUsesASubstitutePosition) {
  Param(330, 11, 0);  // the selected sensor: remote sensor 0, which never reports
  Param(342, 1);      // forward soft limit at its default threshold 0
  Run(FrameA(0, 300), 5);
  EXPECT_EQ(d_->appliedOutput, 0);
  EXPECT_TRUE(Fault(5));
  EXPECT_FALSE(Fault(14));  // not before 270 ticks since boot
  while (d_->msSinceBoot < 275) Run(FrameA(0, 300), 1);
  EXPECT_TRUE(Fault(14));
  EXPECT_TRUE(Sticky(14));
  Run(FrameA(0, -300), 3);  // no reverse soft limit
  EXPECT_EQ(d_->appliedOutput, -300);
  EXPECT_TRUE(Fault(14));
  // Passable without a sensor: the midpoint 0 of two thresholds at 0 still trips forward.
  Param(425, 1);
  Run(FrameA(0, 300), 3);
  EXPECT_EQ(d_->appliedOutput, 0);
  EXPECT_TRUE(Fault(5));
  // With the thresholds 2 apart both directions pass.
  Param(340, 1);
  Param(341, -1);
  Param(343, 1);
  Run(FrameA(0, 300), 3);
  EXPECT_EQ(d_->appliedOutput, 300);
  Run(FrameA(0, -300), 3);
  EXPECT_EQ(d_->appliedOutput, -300);
  // Without soft limits fault 14 clears.
  Param(342, 0);
  Param(343, 0);
  Run(FrameA(0, 300), 3);
  EXPECT_FALSE(Fault(14));
}

TEST_F(Output, ThePhaseFaultNeedsOpposingOutputAndVelocityFor250Ms) {
  struct Case {
    const char* what;
    int32_t demand;
    double velocity;
    int faultAt;  // the ms of output that raises fault 8, 0 never
  };
  const Case cases[] = {
      {"300 against -500", 300, -500, 251},
      {"-300 against 500", -300, 500, 251},
      {"200 counts as no direction", 200, -500, 0},
      {"-400 counts as still", 300, -400, 0},
      {"300 with 500", 300, 500, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Param(325, 1);  // velocity over the last 2 ms
    Param(326, 1);
    Velocity(static_cast<int32_t>(c.velocity));
    for (int i = 0; i < 5; ++i) Step(*d_);
    int at = 0;
    for (int ms = 1; ms <= 400 && at == 0; ++ms) {
      Run(FrameA(0, c.demand), 1);
      if (Fault(8)) at = ms;
    }
    EXPECT_EQ(at, c.faultAt);
  }
  // It clears in the millisecond after they agree again.
  SetUp();
  Param(325, 1);
  Param(326, 1);
  Velocity(-500);
  Run(FrameA(0, 300), 260);
  ASSERT_TRUE(Fault(8));
  Velocity(0);
  Run(FrameA(0, 300), 5);
  EXPECT_FALSE(Fault(8));
  EXPECT_TRUE(Sticky(8));
}

TEST_F(Output, TheCurrentLimiterReducesTheOutputAfterThePeakDuration) {
  LEGACY_BRISANT_ONLY();  // a current measurement and its limiter
  Param(360, 1);   // continuous 1 A
  Param(362, 2);   // peak 2 A
  Param(361, 50);  // for 50 ms
  Input("CurrentStator", 5.0);
  const std::vector<uint8_t> limited = FrameA(0, 800, 0, 0, 0x10);  // current limiting
  std::vector<int> outputs;
  for (int ms = 0; ms < 120; ++ms) {
    Run(limited, 1);
    outputs.push_back(d_->appliedOutput);
  }
  for (int ms = 0; ms < 49; ++ms) EXPECT_EQ(outputs[ms], 800) << ms;
  EXPECT_LT(outputs[49], 800);
  for (int ms = 50; ms < 120; ++ms) EXPECT_LE(outputs[ms], outputs[ms - 1]) << ms;
  EXPECT_EQ(outputs.back(), 0);
  EXPECT_NE(LastSent(kApi7).at(5) & 0x20, 0);  // limiting, in the api 7 frame
  // Under the continuous limit, once the limiter's integral has unwound, it
  // recovers by 5 a millisecond.
  Input("CurrentStator", 0.0);
  for (int ms = 0; ms < 2000 && d_->appliedOutput == 0; ++ms) Run(limited, 1);
  const int16_t first = d_->appliedOutput;
  EXPECT_EQ(first, 5);
  Run(limited, 1);
  EXPECT_EQ(d_->appliedOutput, first + 5);
  // Without limiting the output is as demanded.
  Input("CurrentStator", 5.0);
  Run(FrameA(0, 800), 2);
  EXPECT_EQ(d_->appliedOutput, 800);
}

TEST_F(Output, TheProfileGeneratorReachesItsTargetWithoutOvershoot) {
  HoldSensorAtZero(*d_);
  // A target on the position: nothing moves.
  Run(FrameA(7, 0), 100);
  EXPECT_EQ(d_->glidara.velocity, 0);
  EXPECT_EQ(d_->glidara.outPosition, 0);
  EXPECT_EQ(d_->glidara.outVelocity, 0);
  for (const int strength : {0, 4, 8}) {
    SCOPED_TRACE(strength);
    SetUp();
    HoldSensorAtZero(*d_);
    Param(410, 2500);  // acceleration
    Param(411, 500);   // cruise velocity
    Param(412, strength);
    int32_t highest = 0;
    int ms = 0;
    for (; ms < 5000; ++ms) {
      Run(FrameA(7, 4096), 1);
      highest = std::max(highest, d_->glidara.outPosition);
      if (d_->glidara.outPosition == 4096 && d_->glidara.smoothedVelocity == 0 && d_->glidara.velocity == 0) break;
    }
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(highest, 4096);
    EXPECT_GT(d_->glidara.cruiseStep, 0);
    Run(FrameA(7, 4096), 200);
    EXPECT_EQ(d_->glidara.outPosition, 4096);
    EXPECT_EQ(d_->glidara.smoothedPosition, 4096 * 16);
    EXPECT_EQ(d_->glidara.outVelocity, 0);
    // The api 89 frame reports the generator's position.
    const std::vector<uint8_t> api89 = LastSent(kApi89);
    ASSERT_EQ(api89.size(), 8u);
    EXPECT_EQ(api89[0] << 16 | api89[1] << 8 | api89[2], 4096);
  }
}

TEST_F(Output, TheLedPatterns) {
  const auto value = [this](int channel) { return static_cast<int>(d_->output.leds[channel].state & 3); };
  // The identify countdown: channel 0 at 3 up to position 25 of 125, channel 1 at 3 after 100.
  d_->identifyCountdown = 400;
  for (int i = 0; i < 300; ++i) {
    Step(*d_);
    const int counter = d_->output.leds[0].counter;
    EXPECT_EQ(d_->output.leds[0].period, 125);
    EXPECT_EQ(value(0), counter <= 25 ? 3 : 0) << counter;
    EXPECT_EQ(value(1), d_->output.leds[1].counter <= 100 ? 0 : 3);
  }
  // A forward limit fault: 1 up to 75 of 525, channel 1 a phase of 75 ahead,
  // both starting at 375.
  d_->identifyCountdown = 0;
  Switch(true, true);
  Run(FrameA(0, 300), 1);
  ASSERT_TRUE(Fault(3));
  EXPECT_EQ(d_->output.leds[0].counter, 376);
  for (int i = 0; i < 1100; ++i) {
    Run(FrameA(0, 300), 1);
    const LegacyLedChannel& c0 = d_->output.leds[0];
    const LegacyLedChannel& c1 = d_->output.leds[1];
    ASSERT_EQ(c0.period, 525);
    EXPECT_EQ(c0.phaseOffset, 0);
    EXPECT_EQ(c1.phaseOffset, 75);
    EXPECT_EQ(value(0), c0.counter <= 75 ? 1 : 0);
    int position = c1.counter + 75;
    if (position > 525) position -= 525;
    EXPECT_EQ(value(1), position <= 75 ? 1 : 0);
  }
  // Otherwise 300 ms on, 300 ms off.
  Switch(true, false);
  Run(FrameA(0, 300), 2);
  EXPECT_EQ(d_->output.leds[0].period, 600);
  EXPECT_EQ(d_->output.leds[0].threshold, 300);
  EXPECT_EQ(d_->output.leds[1].phaseOffset, 0);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::legacy::testing
