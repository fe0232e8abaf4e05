// The current limiters: the stator and supply windows around the back-EMF duty
// estimate, the adaptive gain with its lower limit, the duty and torque
// limiters (the Quellis motor-flag bypass, the Drakmor hold flag), the
// voltage-to-duty scaling and the Quellis coast-and-brake step.
#include <cstdint>

#include "limits_fixture.hpp"
#include "simulators/motor/fault_words.hpp"
#include "simulators/motor/thermal.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

using CurrentLimiters = LimitsTest;

constexpr int32_t kDriving = 6;  // bridge state BridgeReq_Trapez
constexpr int32_t kRps = 512;    // rotor velocity units per rotation per second
// Back-EMF estimate words: +1023 and -1023 of full duty give window centres ±16368.
constexpr uint32_t kEstimateHigh = 0x3FF;
constexpr uint32_t kEstimateLow = 0x401;

void Enable(SubLimiter& sub, int32_t limit) {
  sub.enable = 1;
  sub.limit = limit;
  sub.lowerLimit = limit;
}

// A duty request against a window: the estimate word sets its centre.
struct WindowCase {
  uint32_t estimateWord;
  int16_t request;
  int16_t limited;
  bool limiting;
};

TEST_F(CurrentLimiters, InitialisationSetsTheGainsOfAllFourSubLimiters) {
  for (CurrentLimiterPair& pair : fw().currentLimiters.pairs) {
    for (const SubLimiter* sub : {&pair.stator, &pair.supply}) {
      EXPECT_EQ(sub->gain, 1398);
      EXPECT_EQ(sub->regulator.settings.gain1, 39840u);
      EXPECT_EQ(sub->regulator.settings.gain2, 201120u);
      EXPECT_EQ(sub->regulator.settings.controlWord, 0u);
      EXPECT_EQ(sub->enable, 0);
      EXPECT_EQ(sub->flags, 0u);
    }
  }
}

TEST_F(CurrentLimiters, BothSubLimitersDisabledPassTheRequest) {
  EXPECT_EQ(Limiter_Duty(Pair(), 12345, false), 12345);
  EXPECT_EQ(Pair().request, 12345);
  EXPECT_EQ(Pair().limitedOutput, 12345);
  EXPECT_EQ(Limiter_Duty(Pair(), -32768, true), -32768);
  EXPECT_EQ(Limiter_Torque(Pair(), 500, 16384, false), 500);
}

TEST_F(CurrentLimiters, TheStatorWindowIsLimitTimesGainAroundTheEstimate) {
  Enable(Pair().stator, 4000);  // 40 A: half-width 4000 × 1398 >> 12 = 1365
  const WindowCase cases[] = {
      {0, 16384, 1365, true},
      {0, -16384, -1365, true},
      {0, 1000, 1000, false},
      {100, 16384, 2965, true},
      {100, -16384, 235, true},
      {100, 2000, 2000, false},
      {kEstimateHigh, 0, 15003, true},  // a brake request of 0 is limited too
  };
  for (const WindowCase& c : cases) {
    fw().backEmf.word = c.estimateWord;
    EXPECT_EQ(Limiter_Duty(Pair(), c.request, true), c.limited) << c.estimateWord << " " << c.request;
    EXPECT_EQ((Pair().stator.flags & kLimiting) != 0, c.limiting) << c.estimateWord << " " << c.request;
    EXPECT_EQ(Pair().request, c.request);
  }

  // A request of 0 without the brake flag only clears the flags.
  Pair().stator.flags = kLimiting;
  Pair().limitedOutput = 777;
  EXPECT_EQ(Limiter_Duty(Pair(), 0, false), 0);
  EXPECT_EQ(Pair().stator.flags, 0u);
  EXPECT_EQ(Pair().limitedOutput, 777);
}

TEST_F(CurrentLimiters, TheWindowCentreIsTheSignedElevenBitEstimateTimesSixteen) {
  const struct {
    uint32_t word;
    int32_t centre;
  } cases[] = {
      {0, 0},           {100, 1600},  {0x864, 1600},                     // bit 11 (valid) is not part of it
      {0x3FF, 16368},   {0x7FF, -16}, {0x401, -16368}, {0x400, -16368},  // -1024 counts as -1023
      {0xFFFFF800u, 0},
  };
  for (const auto& c : cases) {
    fw().backEmf.word = c.word;
    EXPECT_EQ(Limiter_WindowCentre(), c.centre) << std::hex << c.word;
  }
}

TEST_F(CurrentLimiters, TheSupplyWindowIsASquareRootAroundHalfTheEstimate) {
  Enable(Pair().supply, 1000);  // r = trunc(sqrt(e² / 4 + 4 × 1000 × 1398))
  const WindowCase cases[] = {
      {0, 16384, 2364, true},   {0, -16384, -2364, true},   {0, 2000, 2000, false},
      {100, 16384, 3296, true}, {100, -16384, -1696, true},  // 800 ± 2496
  };
  for (const WindowCase& c : cases) {
    fw().backEmf.word = c.estimateWord;
    EXPECT_EQ(Limiter_Duty(Pair(), c.request, false), c.limited) << c.estimateWord << " " << c.request;
    EXPECT_EQ((Pair().supply.flags & kLimiting) != 0, c.limiting) << c.estimateWord << " " << c.request;
  }

  // With both enabled the narrower supply window wins and clears the stator flag.
  fw().backEmf.word = 0;
  Enable(Pair().stator, 20000);  // half-width 6826
  EXPECT_EQ(Limiter_Duty(Pair(), 16384, false), 2364);
  EXPECT_EQ(Pair().stator.flags, 0u);
  EXPECT_EQ(Pair().supply.flags, kLimiting);
  EXPECT_EQ(Limiter_Duty(Pair(), 5000, false), 2364);
  EXPECT_EQ(Pair().stator.flags, 0u);
  // Within both windows neither flag stays.
  EXPECT_EQ(Limiter_Duty(Pair(), 1000, false), 1000);
  EXPECT_EQ(Pair().stator.flags | Pair().supply.flags, 0u);
}

TEST_F(CurrentLimiters, TheGainAdaptsOnlyWhileDrivingOverTheLimit) {
  SubLimiter& sub = Pair().stator;
  Enable(sub, 4000);

  // Not driving (bridge state 0): the regulator restarts, the gain stays.
  sub.regulator.state.flags = kRegulatorPreviousValid;
  EXPECT_EQ(Limiter_AdaptGain(sub, 5000, true, false), 1398);
  EXPECT_EQ(sub.gain, 1398);
  EXPECT_EQ(sub.regulator.state.flags, 0u);
  EXPECT_EQ(sub.overLimitCount, 1);

  // Driving over the limit: the regulator's output -9 (target 4000, input 5000)
  // lowers the gain, or raises it when reversed.
  fw().analog.appliedBridgeState = kDriving;
  EXPECT_EQ(Limiter_AdaptGain(sub, 5000, true, false), 1389);
  EXPECT_EQ(sub.gain, 1389);
  EXPECT_EQ(sub.regulator.state.target, 4000);
  EXPECT_EQ(sub.regulator.state.output, -9);
  SubLimiter& reversed = Pair().supply;
  Enable(reversed, 4000);
  EXPECT_EQ(Limiter_AdaptGain(reversed, 5000, false, true), 1407);
  // The correction is limited to -20..5: far under the limit while limiting.
  reversed.flags = kLimiting;
  reversed.regulator.state.flags = 0;
  EXPECT_EQ(Limiter_AdaptGain(reversed, 0, false, true), 1402);
  EXPECT_EQ(reversed.regulator.state.output, 5);

  // Under the limit and not limiting: idle. A negative current counts only two-sided.
  sub.regulator.state.flags = kRegulatorPreviousValid;
  EXPECT_EQ(Limiter_AdaptGain(sub, -5000, false, false), 1389);
  EXPECT_EQ(sub.regulator.state.flags, 0u);
  EXPECT_EQ(sub.overLimitCount, 0);
  Limiter_AdaptGain(sub, -5000, true, false);
  EXPECT_NE(sub.gain, 1389);

  // Whatever the gain was, it leaves within its limits; the previous one is returned.
  fw().analog.appliedBridgeState = 0;
  for (const int32_t gain : {5000, 100, 0, -7}) {
    sub.gain = gain;
    EXPECT_EQ(Limiter_AdaptGain(sub, 0, true, false), gain);
    EXPECT_EQ(sub.gain, gain > kLimiterGainMax ? kLimiterGainMax : kLimiterGainMin) << gain;
  }
  EXPECT_EQ(kLimiterGainMax, kDrakmor ? 2796 : 4473);
}

TEST_F(CurrentLimiters, TheLowerLimitHoldsOnceOverTheLimitForTheLowerTime) {
  SubLimiter& sub = Pair().supply;
  sub.enable = 1;
  sub.limit = 4000;
  sub.lowerLimit = 2000;
  sub.lowerLimitTime = 3;
  sub.flags = kLimiting;  // limiting counts as over the limit
  fw().analog.appliedBridgeState = kDriving;
  for (int call = 1; call <= 5; ++call) {
    Limiter_AdaptGain(sub, 3000, false, false);
    EXPECT_EQ(sub.overLimitCount, call);
    EXPECT_EQ(sub.regulator.state.target, call > 3 ? 2000 : 4000) << call;
  }

  // The windows take the lower limit from the count that equals the time on.
  Enable(Pair().stator, 4000);
  Pair().stator.lowerLimit = 2000;
  Pair().stator.lowerLimitTime = 3;
  Pair().stator.overLimitCount = 2;
  Pair().limitedOutput = 16384;
  Limiter_StatorWindow(Pair(), 0);
  EXPECT_EQ(Pair().limitedOutput, 1365);
  Pair().stator.overLimitCount = 3;
  Pair().limitedOutput = 16384;
  Limiter_StatorWindow(Pair(), 0);
  EXPECT_EQ(Pair().limitedOutput, 682);  // 2000 × 1398 >> 12
}

TEST_F(CurrentLimiters, TheTorqueLimiterCutsTheRequestToTheLimits) {
  struct Case {
    const char* name;
    int32_t statorLimit;  // 0: disabled
    int32_t supplyLimit;
    uint32_t estimateWord;
    int16_t request;
    bool brake;
    int16_t limited;
    uint32_t statorFlag;
    uint32_t supplyFlag;
  };
  const Case cases[] = {
      {"over the stator limit", 4000, 0, 0, 5000, false, 4000, kLimiting, 0},
      {"under minus the limit", 4000, 0, 0, -5000, false, -4000, kLimiting, 0},
      {"inside", 4000, 0, 0, 3000, false, 3000, 0, 0},
      {"zero, window above", 4000, 0, kEstimateHigh, 0, true, -4000, kLimiting, 0},
      {"zero, window below", 4000, 0, kEstimateLow, 0, true, 4000, kLimiting, 0},
      {"zero without brake", 4000, 0, kEstimateHigh, 0, false, 0, 0, 0},
      // Supply: q = (2364 × 4096) / 1398.
      {"over the supply correction", 0, 1000, 0, 10000, false, 6926, 0, kLimiting},
      {"under it", 0, 1000, 0, -10000, false, -6926, 0, kLimiting},
      {"within it", 0, 1000, 0, 5000, false, 5000, 0, 0},
      {"both, stator narrower", 4000, 1000, 0, 10000, false, 4000, kLimiting, 0},
      // Supply limit 200: r = 1057, q = 3096; its flag clears the stator's.
      {"both, supply narrower", 4000, 200, 0, 10000, false, 3096, 0, kLimiting},
  };
  for (const Case& c : cases) {
    Firmware_InitCurrentLimiters();
    if (c.statorLimit != 0) Enable(Pair().stator, c.statorLimit);
    if (c.supplyLimit != 0) Enable(Pair().supply, c.supplyLimit);
    Pair().stator.flags = Pair().supply.flags = kLimiting;
    fw().backEmf.word = c.estimateWord;
    EXPECT_EQ(Limiter_Torque(Pair(), c.request, 16384, c.brake), c.limited) << c.name;
    EXPECT_EQ(Pair().stator.flags, c.statorFlag) << c.name;
    EXPECT_EQ(Pair().supply.flags, c.supplyFlag) << c.name;
  }
}

TEST_F(CurrentLimiters, TheQuellisPassesDutyWithoutABrushlessMotorTheDrakmorAlwaysLimits) {
  for (const uint32_t arrangement : {1u, 2u}) {
    FirmwareInstance& device = Boot(static_cast<int>(10 + arrangement));
    MakeCurrent(device);
    Apply(ConfigId::Config_MotorType, arrangement);
    Step(device);
    MakeCurrent(device);
    Enable(device.currentLimiters.pairs[0].stator, 4000);
    device.currentLimiters.pairs[0].stator.flags = kLimiting;
    const bool bypassed = !kDrakmor && arrangement == 2;  // Brushed_DC
    EXPECT_EQ(Limiter_Duty(device.currentLimiters.pairs[0], 16384, false), bypassed ? 16384 : 1365) << arrangement;
    EXPECT_EQ(device.currentLimiters.pairs[0].stator.flags, bypassed ? 0u : kLimiting) << arrangement;
    EXPECT_EQ(Limiter_Torque(device.currentLimiters.pairs[0], 5000, 16384, false), bypassed ? 5000 : 4000);
  }
}

TEST_F(CurrentLimiters, TheDrakmorHoldFlagKeepsTheGainAndOnlyWidensTheRequest) {
  if constexpr (!kDrakmor) GTEST_SKIP() << "the Quellis duty limiter has no hold flag";
  Enable(Pair().stator, 4000);
  fw().analog.appliedBridgeState = kDriving;
  fw().statusValues.torqueCurrent = 5000;            // over the limit
  fw().backEmf.word = kEstimateHigh;  // window 15003..17733
  struct Case {
    int16_t request;
    int16_t limited;
    uint32_t flags;
  };
  const Case cases[] = {
      {1000, 15003, kLimiting},  // same sign and larger: stands
      {0, 15003, kLimiting},     // a request of 0 and an output that is not
      {16384, 16384, 0},         // inside the window: the request
      {-1000, -1000, 0},         // the other sign: the request
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Limiter_Duty(Pair(), c.request, true, true), c.limited) << c.request;
    EXPECT_EQ(Pair().stator.flags, c.flags) << c.request;
    EXPECT_EQ(Pair().stator.gain, 1398) << c.request;
  }
  Limiter_Duty(Pair(), 1000, true, false);
  EXPECT_NE(Pair().stator.gain, 1398);
}

TEST_F(CurrentLimiters, VoltageToDutyScalesByTheFilteredSupply) {
  struct Case {
    int16_t supplyMv;
    int16_t voltage;  // 0.01 V
    int16_t duty;
  };
  const Case cases[] = {
      {12000, 600, 8192},
      {12000, -600, -8192},
      {12000, 100, 1365},
      {12000, 1200, 16384},
      {12000, -1200, -16384},
      {12000, 32767, 16384},
      {12000, -32768, -16384},
      {24000, 2000, 13653},
      {24000, 3200, 16384},
      {24000, 32767, 16384},  // 32 V at most
      {0, 600, 0},
      {0, -32768, 0},
      {12000, 0, 0},
  };
  for (const Case& c : cases) {
    fw().mainPass.filteredSupplyMv = c.supplyMv;
    EXPECT_EQ(Firmware_VoltageToDuty(c.voltage), c.duty) << c.supplyMv << " " << c.voltage;
  }
}

class CoastBrake : public LimitsTest {
 protected:
  void SetUp() override {
    LimitsTest::SetUp();
    if constexpr (kDrakmor) GTEST_SKIP() << "the Drakmor has no coast-and-brake step";
  }

  CoastBrakeBlock& Block() { return fw().currentLimiters.coastBrake; }
  void Run(int passes, double rps, int16_t supplyMv = 12000) {
    fw().sensorInputs.rotor.velocity = static_cast<int32_t>(rps * kRps);
    fw().analog.supplyVoltage = supplyMv;
    for (int pass = 0; pass < passes; ++pass) Firmware_CoastBrakeStep();
  }
  // A fresh block on a settled 12 V supply: the supply step from 0 at the
  // 10th pass has driven the integrator to -cap, from where it recovers by
  // 30 per pass.
  void Settle() {
    Block() = CoastBrakeBlock{};
    Run(400, 0);
  }
  // The braking current at 12 rotations per second on a settled 12 V supply.
  int16_t SteadyBrakingCurrent(double rps = 12) {
    Settle();
    Run(5, rps);
    return Block().brakingCurrent;
  }
};

TEST_F(CoastBrake, BrakingStartsAboveTenRotationsPerSecondAndEndsBelowEight) {
  const struct {
    double rps;
    int32_t state;
  } sequence[] = {{7, 0}, {12, 1}, {9, 1}, {7, 0}, {-12, 1}, {-7, 0}};
  for (const auto& s : sequence) {
    Run(1, s.rps);
    EXPECT_EQ(Block().state, s.state) << s.rps;
    if (s.state == kCoastBrakeIdle) {
      EXPECT_EQ(Block().heldCommand, NeutralCommandOfMode(kBridgeBrake)) << s.rps;
      EXPECT_EQ(Block().outputLevel, 0x4000);
      EXPECT_EQ(Block().levelAccumulator, 6553);
    } else {
      EXPECT_EQ(Block().heldCommand.mode, kBridgeVariableBrake) << s.rps;
      EXPECT_EQ(Block().flags & kCoastBrakeRestartFilter, 0u);
    }
  }
}

TEST_F(CoastBrake, TheBrakingCurrentOpposesTheMotionUpToItsCap) {
  EXPECT_EQ(SteadyBrakingCurrent(12), -8000);
  EXPECT_EQ(SteadyBrakingCurrent(-12), 8000);
  // Below the cap: -(u / 512) × 7.72 × 100, then a quarter of each change per pass.
  EXPECT_EQ(SteadyBrakingCurrent(10.2), -7873);
  Run(1, 9);
  EXPECT_EQ(Block().brakingCurrent, -7642);
  Run(1, 9);
  EXPECT_EQ(Block().brakingCurrent, -7468);
  SetInverted(true);  // the output direction is the other one
  EXPECT_EQ(SteadyBrakingCurrent(12), 8000);
  SetInverted(false);

  struct Case {
    const char* name;
    uint8_t arrangement;
    bool derating;
    uint16_t deratingLimit;
    float statorLimit;
    bool statorLimitEnabled;
    int16_t current;
  };
  const Case cases[] = {
      {"arrangement 1", 1, false, 0, 120, true, -4000},
      {"arrangement 6", 6, false, 0, 120, true, -4000},
      {"derating", 0, true, 30, 120, true, -3000},
      {"derating 0", 0, true, 0, 120, true, 0},
      {"stator limit", 0, false, 0, 20, true, -2000},
      {"stator limit disabled", 0, false, 0, 20, false, -8000},
      {"stator limit over derating", 0, true, 50, 80, true, -5000},
      {"stator limit under derating", 0, true, 50, 30, true, -3000},
      // A limit whose stored field wraps still counts as its value.
      {"stator limit 600 A", 0, false, 0, 600, true, -8000},
  };
  for (const Case& c : cases) {
    fw().mainPass.appliedArrangement = c.arrangement;
    fw().thermalDerating = {c.deratingLimit, c.derating ? kThermalDeratingActive : uint16_t{0}};
    ApplyFloat(ConfigId::Config_StatorCurrentLimit, c.statorLimit);
    Apply(ConfigId::Config_StatorCurrLimitEn, c.statorLimitEnabled ? 1 : 0);
    EXPECT_EQ(SteadyBrakingCurrent(), c.current) << c.name;
  }
}

TEST_F(CoastBrake, AHighSupplyDrivesTheIntegratorToMinusTheCap) {
  Settle();
  EXPECT_EQ(Block().overVoltage, 0);
  Run(1, 12);
  EXPECT_EQ(Block().brakingCurrent, -8000);
  Run(30, 12, 16000);
  EXPECT_EQ(Block().overVoltage, -8000);
  EXPECT_EQ(Block().brakingCurrent, 0);  // reduced by the integrator's magnitude
  Run(110, 12);
  EXPECT_EQ(Block().overVoltage, 0);
  EXPECT_EQ(Block().brakingCurrent, -8000);

  // Without a supply change: (15000 - 12000) / 100 per pass, and the current
  // reduced by the integrator's magnitude.
  Block().overVoltage = -3000;
  Run(1, 12);
  EXPECT_EQ(Block().overVoltage, -2970);
  EXPECT_EQ(Block().brakingCurrent, -5030);
  // Reversed: the filtered target still points the old way, and a current that
  // does not oppose the motion is 0.
  Run(1, -12);
  EXPECT_EQ(Block().brakingCurrent, 0);
}

TEST_F(CoastBrake, TheBrakeLevelFollowsTheCurrentError) {
  struct Case {
    int16_t statorCurrent;  // 0.01 A
    int passes;
    int16_t level;
    int32_t accumulator;
  };
  // Error = |(-8000 × 41) >> 12| - stator / 100 = 81 - stator (A); accumulator += error × 2048 / 625.
  const Case cases[] = {
      {0, 5, 0x4000, 16649},  // pulled back by the excess above 0x4000
      {12100, 5, 16384 - 4 * 131, 16384 - 5 * 131},
      {32000, 50, 0, -783},  // below 0: pulled back to 0 by the excess
  };
  for (const Case& c : cases) {
    Settle();
    fw().statusValues.statorCurrent = c.statorCurrent;
    Run(c.passes, 12);
    EXPECT_EQ(Block().outputLevel, c.level) << c.statorCurrent;
    EXPECT_EQ(Block().levelAccumulator, c.accumulator) << c.statorCurrent;
    OutputCommand expected = NeutralCommandOfMode(kBridgeVariableBrake);
    expected.brakeLevel = static_cast<uint16_t>(c.level);
    EXPECT_EQ(Block().heldCommand, expected) << c.statorCurrent;
    fw().statusValues.statorCurrent = 0;
  }
}

TEST_F(CoastBrake, EveryTenthPassTakesTheSupplyChangeAndClearsTheStaticBrakeFault) {
  Firmware_SetFaultBit(kFaultStaticBrakeDisabled, true);
  Run(9, 0, 11000);
  EXPECT_NE(Live() & Bit(kFaultStaticBrakeDisabled), 0u);
  EXPECT_EQ(Block().supplyChange, 0);
  Run(1, 0, 11000);
  EXPECT_EQ(Live() & Bit(kFaultStaticBrakeDisabled), 0u);
  EXPECT_NE(Sticky() & Bit(kFaultStaticBrakeDisabled), 0u);
  EXPECT_EQ(Block().supplyChange, 11000);
  EXPECT_EQ(Block().previousSupply, 11000);
  EXPECT_EQ(Block().brakeCounter, 10);

  Block().brakeCounter = 65535;
  fw().output.outputState = 10;
  Run(1, 0);
  EXPECT_EQ(Block().brakeCounter, 65535);
  EXPECT_EQ(Block().flags & kCoastBrakeDriving, kCoastBrakeDriving);
  fw().output.outputState = 9;
  Run(1, 0);
  EXPECT_EQ(Block().flags & kCoastBrakeDriving, 0u);
}

TEST_F(CurrentLimiters, TheDrakmorHasNoCoastAndBrakeStep) {
  if constexpr (!kDrakmor) GTEST_SKIP() << "the Quellis steps its coast-and-brake block";
  fw().sensorInputs.rotor.velocity = 12 * kRps;
  Firmware_CoastBrakeStep();
  EXPECT_EQ(fw().currentLimiters.coastBrake.state, kCoastBrakeIdle);
  EXPECT_EQ(fw().currentLimiters.coastBrake.brakeCounter, 0);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
