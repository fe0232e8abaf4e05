// The closed loops, the mix of their outputs and the final output step
// (feed-forward, nominal and peak outputs, voltage compensation, ramp, bridge
// with its neutral thresholds), driven as a robot program does: gains and
// limits by parameter frames, robot-enable and control frames, sensor inputs
// by physics name; read from the bridge and the status frames.
#include <cstdint>
#include <vector>

#include "legacy_harness.hpp"
#include "simulators/firmware/fixed_multiply.hpp"
#include "simulators/legacy/legacy_loops.hpp"

namespace qorv::tarvane::simulators::legacy::testing {
namespace {

constexpr uint32_t kEnable = 0x401BF;
constexpr uint32_t kFrameA = Own(0x0085);
constexpr uint32_t kApi7 = Own(0x01C5);
constexpr int32_t kGainOne = 4194304;  // 1.0 in 1/2^22

// A frame A: the mode, demand 0 (24 bits), demand 1 (18 bits) and the flag bytes.
struct ControlSpec {
  uint8_t mode = 0;
  int32_t demand0 = 0;
  int32_t demand1 = 0;
  uint8_t byte5 = 0;  // bits 4-7 beside the mode: 4 voltage compensation, 5 override soft limits
  uint8_t byte6 = 0;  // bit 5 dual loop, 6 feed-forward, 7 override limit switches
  uint8_t byte7 = 0;  // bits 0-1 slot 0, 2-3 slot 1, 4 current limit
};

std::vector<uint8_t> ControlBytes(const ControlSpec& c) {
  const auto d0 = static_cast<uint32_t>(c.demand0);
  const auto d1 = static_cast<uint32_t>(c.demand1) & 0x3FFFF;
  return {static_cast<uint8_t>(d0 >> 16), static_cast<uint8_t>(d0 >> 8), static_cast<uint8_t>(d0),
          static_cast<uint8_t>(d1 >> 10), static_cast<uint8_t>(d1 >> 2),
          static_cast<uint8_t>((d1 & 3) << 6 | (c.byte5 & 0x30) | (c.mode & 0xF)), c.byte6, c.byte7};
}

// The open-loop frame of mode 0: the 11-bit output in byte 1 bits 0-2 and byte 2.
ControlSpec OpenLoop(int32_t output, uint8_t byte5 = 0) {
  const auto raw = static_cast<uint32_t>(output) & 0x7FF;
  return {0, static_cast<int32_t>(raw), 0, byte5, 0, 0};
}

class Loops : public LegacyFirmwareTest {
 protected:
  void SetUp() override {
    LegacyFirmwareTest::SetUp();
    d_ = &Boot(5);
  }

  void Param(uint16_t number, int32_t value, uint8_t ordinal = 0) {
    ParameterFrame(*d_, true, number, ordinal, value);
  }
  // The enable frame and a control frame, taken by the next tick.
  void Control(const ControlSpec& c) {
    ToAll(kEnable, {1, 0, 0, 0, 0, 0, 0, 0});
    const std::vector<uint8_t> bytes = ControlBytes(c);
    ASSERT_EQ(Api().FrameToDevice(static_cast<int>(kFrameA), 8, bytes.data(), 5), 0);
  }
  // `n` ticks of 1 ms, the control frame repeated every 10 ms as a robot program does.
  void Run(const ControlSpec& c, int n) {
    for (int i = 0; i < n; ++i) {
      if (i % 10 == 0) Control(c);
      Step(*d_);
    }
  }
  // The output the api 7 frame last reported (11 bits).
  int ReportedOutput() {
    const std::vector<uint8_t> f = LastSent(kApi7);
    if (f.size() != 8) return -9999;
    const int raw = (f[3] & 7) << 8 | f[4];
    return raw >= 0x400 ? raw - 0x800 : raw;
  }
  int16_t CombinedReported() {
    const std::vector<uint8_t> f = LastSent(kApi7);
    return f.size() == 8 ? static_cast<int16_t>(f[1] << 8 | f[2]) : int16_t{-9999};
  }
  int32_t Read(uint16_t number, uint8_t ordinal = 0) {
    return ReplyValue(ParameterFrame(*d_, false, number, ordinal));
  }

  LegacyDeviceState* d_ = nullptr;
};

TEST_F(Loops, TheProportionalTermAndTheAllowableError) {
  HoldSensorAtZero(*d_);
  Param(310, 419430);  // kP 0.1, slot 0
  Run({1, 1000}, 30);
  EXPECT_EQ(d_->control.loops[0].error, 1000);
  EXPECT_EQ(d_->control.loops[0].output, 99);
  EXPECT_EQ(d_->appliedOutput, 99);
  EXPECT_EQ(ReportedOutput(), 99);
  // The integral adds the error of every run after the first (parameter 370).
  EXPECT_EQ(Read(370, 0), 29 * 1000);
  EXPECT_EQ(Read(370, 2), 0);  // no third loop
  Param(370, -5, 0);
  EXPECT_EQ(Read(370, 0), -5 + 1000);  // set, then one more run

  Param(315, 1001);  // the allowable error: the error counts as 0
  Run({1, 1000}, 3);
  EXPECT_EQ(d_->control.loops[0].output, 0);
  EXPECT_EQ(d_->control.loops[0].error, 0);
  EXPECT_EQ(Read(370, 0), 0);
  EXPECT_EQ(d_->appliedOutput, 0);
}

TEST_F(Loops, TheLoopPeriodAndThePeakOutputOfASlot) {
  // A period field of 4: the body every 5 ms, twice in a 10 ms step.
  SetCurrentDevice(d_);
  LegacyLoopRecord loop{};
  loop.target = 1000;
  loop.flags = kLoopIntegralValid;
  LegacyLoopGains gains{};
  gains.kP = 419430;
  gains.loopWord = 4u << 16;
  RunLoop(loop, gains, 0, 0, 4);
  EXPECT_EQ(loop.integral, 0);  // not yet
  EXPECT_EQ(loop.output, 0);
  RunLoop(loop, gains, 0, 0, 1);
  EXPECT_EQ(loop.integral, 1000);
  EXPECT_EQ(loop.output, 99);
  RunLoop(loop, gains, 0, 0, 10);
  EXPECT_EQ(loop.integral, 3000);
  // Parameter 338 sets the field.
  Param(338, 5, 0);
  EXPECT_EQ(SlotGains(0).loopWord >> 16 & 0x3F, 4u);
  EXPECT_EQ(Read(338, 0), 5);

  // The peak field p clamps to +-(p - 1); parameter 317 stores the output + 1.
  Param(310, kGainOne);
  Param(317, 50);
  Run({1, 800}, 12);
  EXPECT_EQ(d_->control.loops[0].output, 50);
  Run({1, -800}, 12);
  EXPECT_EQ(d_->control.loops[0].output, -50);
}

TEST_F(Loops, TheDirectionRestrictionAndTheDerivative) {
  SetCurrentDevice(d_);
  LegacyLoopGains gains{};
  gains.kP = kGainOne;
  gains.kD = kGainOne;
  LegacyLoopRecord loop{};
  loop.target = -300;
  RunLoop(loop, gains, 0, 1, 1);  // only positive outputs
  EXPECT_EQ(loop.output, 0);
  RunLoop(loop, gains, 0, -1, 1);
  EXPECT_EQ(loop.output, -300);
  // The derivative: (previous - x) / n once the integral is valid.
  RunLoop(loop, gains, 40, 0, 2);
  EXPECT_EQ(loop.derivative, -20);
  EXPECT_EQ(loop.error, -340);
  EXPECT_EQ(loop.output, -340 - 20);  // both runs of the step use the step's derivative
}

TEST_F(Loops, TheMixOfTwoLoops) {
  Param(310, kGainOne, 0);
  Param(310, kGainOne, 1);
  const ControlSpec dual{1, 500, 200, 0, 0x20, 0x04};  // slot 0 for loop 0, slot 1 for loop 1
  Run(dual, 12);
  EXPECT_EQ(d_->control.loops[0].output, 500);
  EXPECT_EQ(d_->control.loops[1].output, 200);
  EXPECT_EQ(d_->appliedOutput, 700);
  EXPECT_EQ(d_->control.combinedOutput, 300);
  EXPECT_EQ(CombinedReported(), 300);
  Param(337, 1, 1);  // the auxiliary loop's polarity
  Run(dual, 12);
  EXPECT_EQ(d_->appliedOutput, 300);
  EXPECT_EQ(d_->control.combinedOutput, 700);
  // Both are clamped to the full output.
  Run({1, 1000, -900, 0, 0x20, 0x04}, 12);
  EXPECT_EQ(d_->appliedOutput, 1023);
  EXPECT_EQ(d_->control.combinedOutput, 100);
}

TEST_F(Loops, NominalAndPeakOutputsAndFeedForward) {
  struct Case {
    const char* what;
    uint16_t param;
    int32_t value;
    int32_t output;
    int expected;
  };
  const Case cases[] = {
      {"peak forward 500", 305, 500, 800, 500},
      {"nominal forward 100", 306, 100, 50, 100},
      {"nominal forward leaves 0 alone", 306, 100, 0, 0},
      {"peak reverse -400", 307, -400, -900, -400},
      {"nominal reverse -80", 308, -80, -10, -80},
      {"no limits", 91, 0, -1023, -1023},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Param(c.param, c.value);
    Run(OpenLoop(c.output), 3);
    EXPECT_EQ(d_->requestedOutput, c.expected);
    EXPECT_EQ(d_->appliedOutput, c.expected);
  }
  // The control's feed-forward is added first, then clamped.
  SetUp();
  Run({0, 0x3FF, -100, 0, 0x40, 0}, 3);  // 1023 - 100
  EXPECT_EQ(d_->appliedOutput, 923);
}

TEST_F(Loops, VoltageCompensationScalesByTheBusVoltage) {
  struct Case {
    const char* what;
    double volts;
    int32_t output;
    int expected;
  };
  const Case cases[] = {
      {"12 V at 6 V: saturated", 6.0, 600, 1023},
      {"12 V at 6 V: saturated reverse", 6.0, -600, -1023},
      {"12 V at 12 V: unchanged", 12.0, 600, 600},
      {"12 V at 24 V: halved", 24.0, 600, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Param(350, 3072);
    ASSERT_EQ(Set(HandleOf(*d_), "BusVoltage", c.volts), 0);
    for (int i = 0; i < 40; ++i) Step(*d_);  // the bus-voltage filter fills
    Run(OpenLoop(c.output, 0x10), 2);
    EXPECT_EQ(d_->appliedOutput, c.expected);
    EXPECT_NE(d_->statusFlags & kStatusVoltageCompensation, 0u);
  }
  SetCurrentDevice(d_);
  ASSERT_EQ(Set(HandleOf(*d_), "BusVoltage", 6.0), 0);
  for (int i = 0; i < 40; ++i) Step(*d_);
  EXPECT_EQ(d_->output.busVoltage, (d_->busVoltageSamples[0] * kLegacyVariant.busVoltageScale + 32768) >> 16);
  EXPECT_EQ(d_->control.busVoltageByte, (d_->output.busVoltage * 5 >> 6) - 80);
  // Without the control's bit the output stays and the flag clears.
  Run(OpenLoop(600), 2);
  EXPECT_EQ(d_->appliedOutput, 600);
  EXPECT_EQ(d_->statusFlags & kStatusVoltageCompensation, 0u);
}

TEST_F(Loops, TheRampMovesByItsValueEvery10Ms) {
  struct Case {
    uint16_t ramp;
    std::vector<int> steps;
  };
  const Case cases[] = {
      {25, {2, 3, 2, 3, 2, 3, 2, 3, 2, 3}},
      {5, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
      {20, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
      // A remainder above half the period: one unit a call until it is given, never a step back.
      {7, {1, 1, 1, 1, 1, 1, 1, 0, 0, 0}},
      {19, {2, 2, 2, 2, 2, 2, 2, 2, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ramp);
    SetUp();
    Param(301, c.ramp);  // the open-loop ramp
    Control(OpenLoop(1000));
    std::vector<int> steps;
    int before = d_->rampedOutput;
    for (int ms = 0; ms < 30; ++ms) {
      Step(*d_);
      steps.push_back(d_->rampedOutput - before);
      before = d_->rampedOutput;
    }
    EXPECT_EQ(std::vector<int>(steps.begin(), steps.begin() + 10), c.steps);
    EXPECT_EQ(std::vector<int>(steps.begin() + 10, steps.begin() + 20), c.steps);
    EXPECT_EQ(d_->rampedOutput, 3 * c.ramp);
    EXPECT_EQ(d_->targetOutput, 1000);
  }
  // An immediate demand under a ramp waits for the next millisecond.
  SetCurrentDevice(d_);
  const int16_t applied = d_->appliedOutput;
  ASSERT_GT(applied, 0);
  LegacyHooks().setDemandDirect(0);
  EXPECT_EQ(d_->targetOutput, 0);
  EXPECT_EQ(d_->rampedOutput, applied);
  EXPECT_EQ(d_->appliedOutput, applied);
  Step(*d_);
  EXPECT_LT(d_->rampedOutput, applied);
}

TEST_F(Loops, TheBridgeHasNeutralThresholdsWithHysteresis) {
  const struct {
    int32_t output;
    uint8_t state;
  } steps[] = {{40, 0}, {41, 1}, {38, 1}, {37, 0}, {-41, 3}, {-38, 3}, {-37, 0}, {1023, 2}, {-1023, 4}};
  for (const auto& s : steps) {
    Run(OpenLoop(s.output), 1);
    EXPECT_EQ(d_->appliedOutput, s.output);
    EXPECT_EQ(d_->bridgeState, s.state) << s.output;
  }
  // An inverted output: the bridge drives the other way, the direction state is swapped back.
  Param(303, 10);  // a neutral deadband of 10
  Control({0, 0x3FF, 0, 0, 0, 0x40});  // invert
  Step(*d_);
  EXPECT_EQ(d_->appliedOutput, -1023);
  EXPECT_EQ(d_->bridgeState, 4);
  EXPECT_EQ(d_->motorDirection, 2);
  Run(OpenLoop(0), 1);
  Run(OpenLoop(9), 1);
  EXPECT_EQ(d_->bridgeState, 0);
  Run(OpenLoop(10), 1);
  EXPECT_EQ(d_->bridgeState, 1);
  Run(OpenLoop(7), 1);
  EXPECT_EQ(d_->bridgeState, 1);
  Run(OpenLoop(6), 1);
  EXPECT_EQ(d_->bridgeState, 0);
}

TEST_F(Loops, DisablingNeutralisesAndACurrentRequestOfZeroStopsAtOnce) {
  Run(OpenLoop(500), 5);
  ASSERT_EQ(d_->appliedOutput, 500);
  // Mode 3 with target 0 stops the output in the tick that takes the frame.
  Control({3, 0});
  Step(*d_);
  EXPECT_EQ(d_->appliedOutput, 0);
  EXPECT_EQ(d_->requestedOutput, 0);

  Param(310, kGainOne);
  Run({1, 800}, 5);
  ASSERT_EQ(d_->appliedOutput, 800);
  // No frames for 100 ms: disabled, neutral, the integrals invalid.
  for (int i = 0; i < 110; ++i) Step(*d_);
  EXPECT_EQ(d_->control.enabledWord, 0);
  EXPECT_EQ(d_->appliedOutput, 0);
  EXPECT_EQ(d_->targetOutput, 0);
  EXPECT_EQ(d_->control.loops[0].flags & kLoopIntegralValid, 0);
}

TEST_F(Loops, TheCurrentLoopDrivesOnlyInTheDirectionOfItsTarget) {
  Param(310, 419430);
  // No supply current: the error is the whole target (mA).
  Run({3, 2000}, 12);
  EXPECT_EQ(d_->control.loops[0].output, 199);
  EXPECT_EQ(d_->appliedOutput, 199);
  Run({3, -2000}, 12);
  EXPECT_EQ(d_->control.loops[0].output, -199);
  if constexpr (!kLegacyVariant.currentMeasurement) {
    // Nothing measures a current: the error stays the whole target at any output.
    Run({3, 2000}, 80);
    EXPECT_EQ(d_->appliedOutput, 199);
    EXPECT_EQ(d_->control.currentEighthAmps, 0);
    EXPECT_EQ(d_->control.loops[0].error, 2000);
    return;
  }
  // 10 A measured (80 in 0.125 A, from the 64-sample supply average): the
  // error toward a target of 2 A is negative, which a positive target may not drive.
  ASSERT_EQ(Set(HandleOf(*d_), "CurrentSupply", 10.0), 0);
  Run({3, 2000}, 80);
  EXPECT_EQ(d_->control.currentEighthAmps, 80);
  EXPECT_EQ(d_->control.loops[0].output, 0);  // only positive outputs for a positive target
  Run({3, 12000}, 12);
  EXPECT_EQ(d_->control.loops[0].output, Firmware_FixedMulShift22(2000, 419430));
}

TEST_F(Loops, TheBusVoltageByteAndTheUnderVoltageTime) {
  Run(OpenLoop(0), 50);
  // 20 a volt above 4 V: the 411 counts of a fresh device are 12 V in the
  // Brisant's scale and 11.77 V in the Ombrel's.
  EXPECT_EQ(d_->control.busVoltageByte, kOmbrel ? 155 : 160);
  ASSERT_EQ(Set(HandleOf(*d_), "BusVoltage", 5.0), 0);
  for (int i = 0; i < 400; ++i) Step(*d_);
  EXPECT_LT(d_->control.busVoltageByte, 50);
  EXPECT_EQ(d_->control.underVoltageMs, 0);  // not in the first 500 ms after the status reset
  for (int i = 0; i < 400; ++i) Step(*d_);
  EXPECT_GT(d_->control.underVoltageMs, 290);
  EXPECT_NE(d_->faults & 0x4, 0);  // under-voltage, raised by the status frames' schedule
  ASSERT_EQ(Set(HandleOf(*d_), "BusVoltage", 12.0), 0);
  for (int i = 0; i < 40; ++i) Step(*d_);
  EXPECT_EQ(d_->control.underVoltageMs, 0);
}

TEST_F(Loops, ANewVoltageFilterWindowKeepsTheFilteredBusVoltage) {
  // A filled filter is refilled with its newest sample when the window
  // changes, whichever slot that sample is in.
  Run(OpenLoop(0), 50);
  for (const int32_t window : {16, 8, 32}) {
    for (int i = 0; i < 200 && d_->output.busVoltageFilter.writePosition != 0; ++i) Step(*d_);
    ASSERT_EQ(d_->output.busVoltageFilter.writePosition, 0);
    Param(351, window);
    EXPECT_EQ(d_->control.filteredBusVoltage, d_->busVoltageSamples[0]) << window;
    EXPECT_EQ(d_->control.busVoltageByte, kOmbrel ? 155 : 160) << window;
  }
}

}  // namespace
}  // namespace qorv::tarvane::simulators::legacy::testing
