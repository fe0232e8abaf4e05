// The output stages: the neutral deadband, the output ramp and its
// configuration by kind, the differential split, the duty, voltage and torque
// stages with the commands they build (the Drakmor's field-oriented ones
// included), and the tone command.
#include <bit>
#include <cstdint>

#include "output_fixture.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

using OutputStage = OutputTest;

constexpr OutputCommand kCoast = NeutralCommandOfMode(kBridgeCoast);
constexpr OutputCommand kBrake = NeutralCommandOfMode(kBridgeBrake);

OutputCommand Duty(int16_t duty) {
  OutputCommand command = NeutralCommandOfMode(kBridgeDutyTrapez);
  command.duty = duty;
  return command;
}

TEST_F(OutputStage, TheNeutralDeadbandZeroesAndRescales) {
  struct Case {
    int16_t v;
    int16_t fullScale;
    int16_t deadband;
    bool rescale;
    int16_t result;
  };
  const Case cases[] = {
      {8192, 16384, 0, true, 8192},  // no deadband: exactly the input
      {-8192, 16384, 0, true, -8192},
      {8512, 16384, 656, true, 8183},  // 0.52 with 0.04 of deadband
      {-8512, 16384, 656, true, -8183},
      {8512, 16384, 656, false, 8512},
      {656, 16384, 656, true, 0},  // at the edge
      {-656, 16384, 656, false, 0},
      {657, 16384, 656, true, 1},
      {16384, 16384, 656, true, 16384},  // full input gives full scale
      {20000, 16384, 656, true, 16384},
      {20000, 16384, 656, false, 20000},
      {-32768, 16384, 656, true, -16384},
      {-32768, 32767, 0, true, -32768},
      {32767, 32767, 1500, true, 32767},
      {1000, 900, 950, true, 0},
      {4080, 16384, 4080, true, 0},  // the widest configurable duty deadband
      {10232, 16384, 4080, true, 8192},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Firmware_NeutralDeadband(c.v, c.fullScale, c.deadband, c.rescale), c.result)
        << c.v << " " << c.fullScale << " " << c.deadband << " " << c.rescale;
  }
}

TEST_F(OutputStage, TheRampStepsByItsPeriod) {
  struct Case {
    uint16_t period;
    uint16_t stepMode;
    uint16_t step;
    int16_t first;  // after one step from 0 toward 16384
  };
  const Case cases[] = {{100, kRampStepScaled, 5242, 163}, {20, kRampStepWhole, 819, 819}, {0, 0, 0, 16384}};
  for (const Case& c : cases) {
    OutputRamp& ramp = fw().outputStages.ramp;
    ramp = OutputRamp{};
    Firmware_ConfigureOutputRamp(c.period, 16384);
    EXPECT_EQ(ramp.stepMode, c.stepMode) << c.period;
    EXPECT_EQ(ramp.step, c.step) << c.period;
    EXPECT_EQ(Firmware_RampStep(ramp, 16384), c.first) << c.period;
  }
  // Down again, by at most a step, and never past the target.
  OutputRamp& ramp = fw().outputStages.ramp;
  Firmware_ConfigureOutputRamp(20, 16384);
  ramp.current = 1000 * 32;
  EXPECT_EQ(Firmware_RampStep(ramp, -16384), 181);
  EXPECT_EQ(Firmware_RampStep(ramp, 0), 0);

  // The same period and scale again leave the ramp as it is; period 0 keeps the step mode.
  ramp.step = 7;
  Firmware_ConfigureOutputRamp(20, 16384);
  EXPECT_EQ(ramp.step, 7);
  Firmware_ConfigureOutputRamp(0, 16384);
  EXPECT_EQ(ramp.step, 0);
  EXPECT_EQ(ramp.stepMode, kRampStepWhole);
}

TEST_F(OutputStage, TheRampIsConfiguredForTheKind) {
  ApplyFloat(ConfigId::Config_DutyCycleOpenLoopRampPeriod, 0.1f);
  ApplyFloat(ConfigId::Config_VoltageClosedLoopRampPeriod, 0.02f);
  ApplyFloat(ConfigId::Config_TorqueOpenLoopRampPeriod, 0.2f);
  struct Case {
    uint32_t kind;
    uint16_t period;
    uint16_t fullScale;
    uint16_t step;
  };
  const Case cases[] = {
      {kModeDutyCycleOut, 100, 16384, 5242},
      {kModeVelocityVoltage, 20, 1200, 60},
      {kModeTorqueCurrentFOC, 200, 30000, 4800},  // torque periods in 10 ms
      {kModePositionDutyCycle, 0, 16384, 0},     // closed-loop duty period 0
  };
  for (const Case& c : cases) {
    Firmware_ConfigureRampForKind(c.kind);
    const OutputRamp& ramp = fw().outputStages.ramp;
    EXPECT_EQ(ramp.periodMs, c.period) << c.kind;
    EXPECT_EQ(ramp.fullScale, c.fullScale) << c.kind;
    EXPECT_EQ(ramp.step, c.step) << c.kind;
  }
  Firmware_ConfigureRampForKind(kModeDutyCycleOut);
  fw().outputStages.ramp.current = 500;
  for (const uint32_t kind : {uint32_t{kModeStaticBrake}, uint32_t{kModeFollower}, uint32_t{kModeMusicTone}, 38u}) {
    fw().outputStages.ramp.current = 500;
    Firmware_ConfigureRampForKind(kind);
    EXPECT_EQ(fw().outputStages.ramp.current, 0) << kind;
    EXPECT_EQ(fw().outputStages.ramp.step, 0) << kind;
  }
}

TEST_F(OutputStage, TheDifferentialSplitKeepsBothSidesInTheLimits) {
  struct Case {
    int16_t output;
    int32_t differential;
    int16_t duty;
    int16_t partner;
  };
  const Case cases[] = {
      {14746, 6554, 16384, 9830},     // 0.9 and 0.4: both lowered by 0.1
      {-14746, 6554, -9830, -16384},  // raised at the low side
      {0, 6554, 3277, -3277},
      {16384, 65534, 16384, -16384},  // lowered, then the low side raised to the minimum
      {0, -6554, -3277, 3277},
  };
  for (const Case& c : cases) {
    Request(kModeDutyCycleOut, c.output);
    fw().control.differentialOutput = c.differential;
    Firmware_DutyStage(kSplitDuty);
    EXPECT_EQ(fw().outputStages.dutyResult, c.duty) << c.output << " " << c.differential;
    EXPECT_EQ(fw().outputStages.partnerOutput, c.partner) << c.output << " " << c.differential;
  }
  // Only the stage of the split's type splits.
  fw().outputStages.partnerOutput = 0;
  Request(kModeDutyCycleOut, 8192);
  Firmware_DutyStage(kSplitVoltage);
  EXPECT_EQ(fw().outputStages.dutyResult, 8192);
  EXPECT_EQ(fw().outputStages.partnerOutput, 0);
}

TEST_F(OutputStage, TheDutyStageBuildsDutyBrakeOrCoast) {
  ApplyFloat(ConfigId::Config_DutyCycleNeutralDB, 0.04f);
  struct Case {
    uint32_t mode;
    int16_t output;
    bool brake;
    OutputCommand command;
  };
  const Case cases[] = {
      {kModeDutyCycleOut, 327, true, Duty(0)},  // 0.02 inside the deadband
      {kModeDutyCycleOut, 327, false, kCoast},
      {kModeDutyCycleOut, 8512, false, Duty(8183)},
      {kModeFollower, 8512, false, Duty(8512)},  // no rescale as a follower
      {kModeDutyCycleOut, -16384, false, Duty(-16384)},
  };
  for (const Case& c : cases) {
    Flag(ConfigId::Config_NeutralMode, c.brake);
    Request(c.mode, c.output);
    Firmware_DutyStage(kSplitNone);
    EXPECT_EQ(Built(), c.command) << c.output << " " << c.brake;
    EXPECT_EQ(fw().outputStages.outputDemand, c.command.duty) << c.output;
  }
  // The peaks clamp after the deadband; an inverted device drives the other way.
  ApplyFloat(ConfigId::Config_PeakForwardDC, 0.5f);
  Request(kModeDutyCycleOut, 16000);
  SetInverted(true);
  Firmware_DutyStage(kSplitNone);
  EXPECT_EQ(fw().outputStages.dutyResult, 8192);
  EXPECT_EQ(Built(), Duty(-8192));
}

TEST_F(OutputStage, TheVoltageStageConvertsBySupply) {
  ApplyFloat(ConfigId::Config_DutyCycleNeutralDB, 0.0f);
  struct Case {
    int16_t volts100;
    int16_t supplyMv;
    int16_t voltage;
    int16_t duty;
  };
  const Case cases[] = {
      {600, 12000, 600, 8192},  // 6 V of 12 V
      {-600, 12000, -600, -8192},
      {2000, 12000, 1600, 16384},  // the peak forward voltage, 16 V
      {600, 0, 600, 0},
  };
  for (const Case& c : cases) {
    fw().mainPass.filteredSupplyMv = c.supplyMv;
    Request(kModeVoltageOut, c.volts100);
    Firmware_VoltageStage(kSplitNone);
    EXPECT_EQ(fw().outputStages.voltageResult, c.voltage) << c.volts100 << " " << c.supplyMv;
    EXPECT_EQ(fw().outputStages.dutyResult, c.duty) << c.volts100 << " " << c.supplyMv;
    EXPECT_EQ(Built(), c.duty == 0 ? kCoast : Duty(c.duty)) << c.volts100;
  }
  // The split keeps within the supply; the partner side is a duty.
  fw().mainPass.filteredSupplyMv = 12000;
  fw().control.differentialOutput = 400;  // 4 V
  Request(kModeVoltageOut, 1100);
  Firmware_VoltageStage(kSplitVoltage);
  EXPECT_EQ(fw().outputStages.voltageResult, 1200);
  EXPECT_EQ(fw().outputStages.partnerOutput, 10922);  // 8 V of 12 V
}

TEST_F(OutputStage, TheTorqueStageLimitsTheRequestAndCommandsByVariant) {
  struct Case {
    int16_t request;
    uint8_t deadband;
    bool brake;
    int16_t torque;
  };
  const Case cases[] = {
      {1000, 0, false, 1000},
      {1000, 0, true, 1000},
      {250, 3, false, 0},  // inside a 3 A deadband
      {-20000, 0, false, -20000},
      {-32768, 0, true, -32760},  // the reverse peak, capped at 327.6 A
  };
  for (const Case& c : cases) {
    Flag(ConfigId::Config_NeutralMode, c.brake);
    PrimaryRequest& request = Request(kModeTorqueCurrentFOC, c.request);
    request.maxAbsDutyCycle = 8192;
    request.torqueDeadband = c.deadband;
    Firmware_TorqueStage(kSplitNone);
    EXPECT_EQ(fw().outputStages.torqueResult, c.torque) << c.request;
    if (kDrakmor && c.torque != 0) {
      OutputCommand torque = NeutralCommandOfMode(kBridgeTorqueFoc);
      torque.current = c.torque;
      torque.dutyCeiling = 9553;  // 8192 × 19107 / 16384
      torque.deadband = static_cast<uint16_t>(2 * (c.deadband * 32768 / 327));
      EXPECT_EQ(Built(), torque) << c.request;
    } else {
      // The Quellis bridge only brakes or coasts in the torque kinds.
      EXPECT_EQ(Built(), c.brake ? kBrake : kCoast) << c.request;
    }
  }
}

TEST_F(OutputStage, TheDrakmorTorqueCommandFollowsInversionAndItsDeadband) {
  if (!kDrakmor) GTEST_SKIP() << "the Quellis has no torque command";
  SetInverted(true);
  Firmware_SetTorqueCommand(1500, 16384, 15);
  EXPECT_EQ(Built().mode, kBridgeTorqueFoc);
  EXPECT_EQ(Built().current, -1500);
  EXPECT_EQ(Built().dutyCeiling, 19107);
  EXPECT_EQ(Built().deadband, 3006);  // 2 × floor(15 × 32768 / 327)
  EXPECT_EQ(Built().option, 4116);
  Firmware_SetTorqueCommand(1500, 32767, 0);  // a ceiling above full duty saturates
  EXPECT_EQ(Built().dutyCeiling, 32767);

  // A negative back-EMF estimate limits the ceiling on the reverse side; its size counts.
  SetInverted(false);
  fw().backEmf.word = 0x400;
  PrimaryRequest& request = Request(kModeTorqueCurrentFOC, 1000);
  request.maxAbsDutyCycle = 4096;
  Firmware_TorqueStage(kSplitNone);
  EXPECT_EQ(Built().dutyCeiling, 4776);  // 4096 × 19107 / 16384
}

TEST_F(OutputStage, TheDrakmorFocDutyCommandDrivesTwoHundredAmperes) {
  if (!kDrakmor) GTEST_SKIP() << "the Quellis drives trapezoidal only";
  struct Case {
    int16_t output;
    bool inverted;
    int16_t current;
    int16_t duty;
  };
  const Case cases[] = {
      {8192, false, 20000, 8192},
      {-8192, false, -20000, 8192},
      {8192, true, -20000, -8192},
  };
  for (const Case& c : cases) {
    SetInverted(c.inverted);
    Request(kModeDutyCycleFOC, c.output);
    Firmware_DutyStage(kSplitNone, false);
    EXPECT_EQ(Built().mode, kBridgeDutyFoc) << c.output;
    EXPECT_EQ(Built().current, c.current) << c.output;
    EXPECT_EQ(Built().duty, c.duty) << c.output;
    EXPECT_EQ(Built().dutyCeiling, 9553) << c.output;
  }
  // Zero under the brake rule: a field-oriented command for duty 0; under coast the coast command.
  SetInverted(false);
  Flag(ConfigId::Config_NeutralMode, true);
  Request(kModeDutyCycleFOC, 0);
  Firmware_DutyStage(kSplitNone, false);
  EXPECT_EQ(Built().mode, kBridgeDutyFoc);
  EXPECT_EQ(Built().current, 0);
  EXPECT_EQ(Built().dutyCeiling, 0);
  Firmware_DutyStage(kSplitNone, true);
  EXPECT_EQ(Built(), Duty(0));
  Flag(ConfigId::Config_NeutralMode, false);
  Firmware_DutyStage(kSplitNone, false);
  EXPECT_EQ(Built(), kCoast);
}

TEST_F(OutputStage, ToneAndNeutralCommands) {
  Firmware_SetToneCommand(440, true);
  OutputCommand tone = NeutralCommandOfMode(kBridgeTone);
  tone.option = 4276;
  tone.toneFrequency = 440;
  tone.toneAmplitude = -99;
  EXPECT_EQ(Built(), tone);
  Firmware_SetToneCommand(440, false);
  EXPECT_EQ(Built().toneAmplitude, -39);

  Firmware_SetNeutralCommand(true);
  EXPECT_EQ(Built(), kBrake);
  // The rule: a live request with override 2 brakes although coast is configured.
  Request(kModeDutyCycleOut).neutralOverride = 2;
  Firmware_SetNeutralByRule();
  EXPECT_EQ(Built(), kBrake);
  fw().requests.active.primary.neutralOverride = 1;
  Firmware_SetNeutralByRule();
  EXPECT_EQ(Built(), kCoast);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
