// The motor model, the status-value model with its duty and current paths, the
// motor output status, the back-EMF duty estimate and the motor constants.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string_view>

#include "config_fixture.hpp"
#include "simulators/motor/firmware_entries.hpp"
#include "simulators/motor/chip_sequencers.hpp"
#include "simulators/motor/control_request.hpp"
#include "simulators/motor/main_pass.hpp"
#include "simulators/motor/motor_model.hpp"
#include "simulators/motor/output_stages.hpp"
#include "simulators/motor/output_state.hpp"
#include "simulators/motor/sensor_calibration.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

// The default record's phase gains at setting 0.
constexpr uint16_t kGain = 3685;

class MotorModel : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    for (auto& setting : g_sensorCalibration.gains) {
      for (uint16_t& gain : setting) gain = kGain;
    }
  }
  void TearDown() override {
    g_sensorCalibration = kSensorCalibrationAtStart;
    ConfigTest::TearDown();
  }

  void Bridge(int32_t state) { fw().analog.appliedBridgeState = state; }
  void Steps(int n) {
    for (int i = 0; i < n; ++i) Firmware_MotorModelStep(0.001);
  }
  OutputCommand& Command() { return fw().output.currentOutput; }
  StatusValues& Values() { return fw().statusValues; }
};

TEST_F(MotorModel, TheSineTableAndTheElectricalAngle) {
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(kMotorSineTable[i], std::lround(32767 * std::sin(2 * std::numbers::pi * i / 128))) << i;
  }
  // Mechanical degrees with exact electrical steps: 45° is 315° electrical;
  // 0.703125° lies between two entries (the cosine step rounds down).
  const struct {
    double degrees;
    int16_t sin;
    int16_t cos;
  } cases[] = {{0, 0, 32767}, {45, -23170, 23170}, {-45, 23170, 23170}, {11.25, 32137, 6393}, {0.703125, 2811, 32638}};
  for (const auto& c : cases) {
    const ElectricalSinCos sc = Firmware_ElectricalSinCos(c.degrees);
    EXPECT_EQ(sc.sin, c.sin) << c.degrees;
    EXPECT_EQ(sc.cos, c.cos) << c.degrees;
  }
  // Far beyond 32 bits of electrical steps the angle still lies on the circle.
  const ElectricalSinCos far = Firmware_ElectricalSinCos(1e12);
  EXPECT_NEAR(std::hypot(far.sin, far.cos), 32767, 400);
}

TEST_F(MotorModel, WithoutVoltageTheMotorStaysAtRest) {
  Bridge(0);
  Values().outputDutyCycle = 16384;  // not applied outside the trapezoidal state
  Steps(1000);
  const MotorModelState& m = fw().motorModel;
  EXPECT_EQ(m.phaseCurrentReadingA, 8192.0);
  EXPECT_EQ(m.phaseCurrentReadingB, 8192.0);
  EXPECT_EQ(m.phaseCurrentReadingC, 8192.0);
  EXPECT_EQ(std::trunc(m.rotorAngleCounts), 0.0);
  EXPECT_LT(std::fabs(m.rotorSpeedRpm), 0.001);
  EXPECT_EQ(m.fixedReadings[0], 930.0);
  EXPECT_EQ(m.fixedReadings[1], 992.0);
  EXPECT_EQ(m.fixedReadings[2], 998.0);
}

TEST_F(MotorModel, FullTrapezoidalDutyRaisesTheSpeedTowardItsBalance) {
  Bridge(6);
  Values().outputDutyCycle = 16384;
  // Kt·iq balances friction with iq = (12 V - Ke·speed) / R.
  const double balance = (0.22 * 12.0 / 0.27 - 0.005) / (0.22 * 0.26 / 0.27 + 0.1);
  const MotorModelState& m = fw().motorModel;
  double speed = 0;
  double angle = 0;
  for (int i = 0; i < 3000; ++i) {
    Firmware_MotorModelStep(0.001);
    ASSERT_GE(m.rotorSpeedRpm, speed) << i;  // until it settles at the balance
    ASSERT_LT(m.rotorSpeedRpm, balance) << i;
    // The angle moves with the new speed of the step.
    ASSERT_NEAR(m.rotorAngleDeg - angle, m.rotorSpeedRpm / 60 * 360 * 0.001, 1e-12) << i;
    speed = m.rotorSpeedRpm;
    angle = m.rotorAngleDeg;
  }
  EXPECT_GT(speed, 0.999 * balance);
  EXPECT_DOUBLE_EQ(m.rotorSpeedRps, speed / 60);
  EXPECT_DOUBLE_EQ(m.rotorAngleRotations, angle / 360);
  EXPECT_DOUBLE_EQ(m.rotorAngleCounts, angle * 16384 / 360);
}

TEST_F(MotorModel, ReadingsFollowThePhaseCurrentsAndAZeroGainGivesTheExtremes) {
  // At angle 0 the q current flows in phases B (positive) and C (negative).
  Bridge(6);
  Values().outputDutyCycle = 16384;
  Steps(1);
  const MotorModelState& m = fw().motorModel;
  EXPECT_EQ(m.phaseCurrentA, 0.0);
  EXPECT_GT(m.phaseCurrentB, 0.0);
  EXPECT_LT(m.phaseCurrentC, 0.0);
  EXPECT_EQ(m.phaseCurrentReadingA, 8192.0);
  EXPECT_GT(m.phaseCurrentReadingB, 8192.0);
  EXPECT_LT(m.phaseCurrentReadingC, 8192.0);

  fw().motorModel = MotorModelState{};
  for (uint16_t& gain : g_sensorCalibration.gains[2]) gain = 0;
  fw().gateDriver.readBack[6] = 0x80;  // register 6 selects gain setting 2
  Firmware_SelectCurrentSenseGain();
  Steps(1);
  EXPECT_EQ(m.phaseCurrentReadingA, 8192.0);  // no current
  EXPECT_EQ(m.phaseCurrentReadingB, 16383.0);
  EXPECT_EQ(m.phaseCurrentReadingC, 0.0);
}

TEST_F(MotorModel, TheDutyPathFiltersTowardTheCurrentOfTheNetVoltage) {
  fw().analog.supplyVoltage = kDrakmor ? 11995 : 11992;
  // Half duty on a still rotor converges to (supply / 2) / R.
  for (int i = 0; i < 300; ++i) Firmware_StatusValuesFromDuty(0, 8192);
  EXPECT_EQ(Values().torqueCurrent, kDrakmor ? 24139 : 10093);
  EXPECT_EQ(Values().statorCurrent, kDrakmor ? 24139 : 10093);
  EXPECT_EQ(Values().supplyCurrent, kDrakmor ? 12069 : 5046);
  EXPECT_EQ(Values().outputDutyCycle, 8192);
  EXPECT_EQ(Values().appliedDutyCycle, 8192);
  // Driving backwards: the torque current is negative, the motor still drives.
  for (int i = 0; i < 300; ++i) Firmware_StatusValuesFromDuty(6, -8192);
  EXPECT_EQ(Values().torqueCurrent, kDrakmor ? -24139 : -10093);
  EXPECT_EQ(Values().statorCurrent, kDrakmor ? 24139 : 10093);
  EXPECT_EQ(Values().supplyCurrent, kDrakmor ? 12069 : 5046);

  // Duty 0 while braking holds the filter and reports a braking current.
  Values().motorCurrentFiltered = 2.0;
  Firmware_StatusValuesFromDuty(1, 0);
  EXPECT_DOUBLE_EQ(Values().motorCurrentFiltered, 1.8);
  EXPECT_EQ(Values().statorCurrent, -180);
  EXPECT_EQ(Values().torqueCurrent, 180);
  EXPECT_EQ(Values().supplyCurrent, 0);
  // Duty 0 while coasting clears it.
  Firmware_StatusValuesFromDuty(0, 0);
  EXPECT_EQ(Values().motorCurrentFiltered, 0.0);
  EXPECT_EQ(Values().torqueCurrent, 0);
  EXPECT_EQ(Values().statorCurrent, 0);

  // An inverted device applies the output duty the other way round.
  SetInverted(true);
  EXPECT_EQ(Firmware_StatusValuesFromDuty(6, 4000), -4000);
  EXPECT_EQ(Values().outputDutyCycle, 4000);
  // Beyond 16 bits the duty saturates.
  EXPECT_EQ(Firmware_StatusValuesFromDuty(6, -32768), 32767);
  EXPECT_EQ(Values().outputDutyCycle, -32768);
}

TEST_F(MotorModel, TheDutyPathSubtractsTheBackEmfOfTheRotor) {
  fw().analog.supplyVoltage = 12000;
  // A rotor turning at the speed of the applied voltage draws no current.
  const double kv = Firmware_MotorKv();
  const double rps = 6.0 * kv / 60;  // half of 12 V
  fw().sensorInputs.rotor.velocity = static_cast<int32_t>(std::lround(rps * (kDrakmor ? 204.8 : 512.0)));
  for (int i = 0; i < 300; ++i) Firmware_StatusValuesFromDuty(6, 8192);
  EXPECT_LT(std::abs(Values().torqueCurrent), kDrakmor ? 300 : 100);  // within the speed term's resolution
  fw().sensorInputs.rotor.velocity = 0;
  for (int i = 0; i < 300; ++i) Firmware_StatusValuesFromDuty(6, 8192);
  EXPECT_GT(Values().torqueCurrent, 10000);
}

TEST_F(MotorModel, TheCurrentPathKeepsWithinTheDutyCeiling) {
  Command().dutyCeiling = 19107;
  Values().motorCurrentFiltered = 1.5;
  // No supply reading: 12 V.
  fw().analog.supplyVoltage = 0;
  EXPECT_EQ(Firmware_StatusValuesFromCurrent(1000), kDrakmor ? 339 : 811);
  EXPECT_EQ(Values().torqueCurrent, 1000);
  EXPECT_EQ(Values().statorCurrent, 1000);
  EXPECT_EQ(Values().supplyCurrent, kDrakmor ? 20 : 49);
  EXPECT_EQ(Values().motorCurrentFiltered, 1.5);  // left alone
  fw().analog.supplyVoltage = 12000;
  EXPECT_EQ(Firmware_StatusValuesFromCurrent(1000), kDrakmor ? 339 : 811);

  // A ceiling of half duty: 300 A need more, the current is what half duty allows.
  Command().dutyCeiling = 9553;
  EXPECT_EQ(Firmware_StatusValuesFromCurrent(30000), 8191);
  EXPECT_EQ(Values().torqueCurrent, kDrakmor ? 24148 : 10099);
  EXPECT_EQ(Values().supplyCurrent, kDrakmor ? 12073 : 5049);
  EXPECT_EQ(Firmware_StatusValuesFromCurrent(-30000), -8191);
  EXPECT_EQ(Values().torqueCurrent, kDrakmor ? -24148 : -10099);
  EXPECT_EQ(Values().statorCurrent, kDrakmor ? 24148 : 10099);

  // Inverted: the output direction is the other way round.
  SetInverted(true);
  EXPECT_EQ(Firmware_StatusValuesFromCurrent(30000), -8191);
  EXPECT_EQ(Values().outputDutyCycle, 8191);
  EXPECT_EQ(Values().torqueCurrent, kDrakmor ? 24148 : 10099);
}

TEST_F(MotorModel, TheStatusStepPicksThePathAndTheOutputStatus) {
  fw().analog.supplyVoltage = 12000;
  // Rotor velocities: backwards, still, forwards (1/512 or 1/204.8 rotation per second).
  constexpr int32_t kBack = -512;
  constexpr int32_t kStill = 0;
  constexpr int32_t kForward = 512;
  const struct {
    int32_t bridge;
    int32_t velocity;
    int16_t duty;
    uint32_t status;
  } cases[] = {
      {6, kBack, -100, 5},   {6, kBack, 100, 4},    {6, kStill, 100, 3},   {6, kForward, -100, 0},
      {8, kBack, -100, 5},   {7, kBack, -100, 4},   {9, kForward, -100, 3}, {14, kStill, 0, 3},
      {0, kForward, 100, 1}, {13, kBack, 100, 1},   {1, kBack, 0, 2},      {12, kStill, 0, 2},
      {15, kForward, 0, 2},  {2, kForward, 100, 0}, {3, kStill, 100, 0},   {-1, kStill, 0, 0},
  };
  for (const auto& c : cases) {
    Bridge(c.bridge);
    fw().sensorInputs.rotor.velocity = c.velocity;
    Command().duty = c.duty;
    Firmware_StatusValuesStep();
    EXPECT_EQ(Values().motorOutputStatus, c.status) << c.bridge << " " << c.velocity << " " << c.duty;
  }
  // The Quellis takes the sign from bit 30 of velocity × 131, the Drakmor from
  // bit 15 of velocity / 100: a slow backward rotor is still for the Drakmor.
  Bridge(6);
  fw().sensorInputs.rotor.velocity = -50;
  Command().duty = 100;
  Firmware_StatusValuesStep();
  EXPECT_EQ(Values().motorOutputStatus, kDrakmor ? 3u : 4u);

  // FOC states take the command's current, the others its duty (both inverted when the device is).
  fw().sensorInputs.rotor.velocity = 0;
  SetInverted(true);
  Command() = OutputCommand{};
  Command().duty = -2000;
  Command().current = 500;
  Command().dutyCeiling = 19107;
  Bridge(6);
  Firmware_StatusValuesStep();
  EXPECT_EQ(Values().outputDutyCycle, 2000);
  EXPECT_EQ(Values().appliedDutyCycle, -2000);
  Bridge(7);
  Firmware_StatusValuesStep();
  EXPECT_EQ(Values().torqueCurrent, -500);
  EXPECT_GT(Values().appliedDutyCycle, 0);  // the command's current is in the motor direction
}

TEST_F(MotorModel, TheBackEmfEstimateTakesTheMedianOfThreeSamples) {
  // Supplies that make e = 2 × w: the Quellis default factor 48660, the Drakmor's 58997 outside FOC.
  fw().analog.supplyVoltage = kDrakmor ? 29498 : 24330;
  Bridge(0);
  const auto velocityOf = [](int32_t w) { return kDrakmor ? w * 100 : (w * 32768 + 130) / 131; };
  BackEmfDutyEstimate& est = fw().backEmf;
  est.word = 0xF000;  // bits above the estimate keep their values
  const struct {
    int32_t w;
    int16_t sample;
    int32_t estimate;
  } steps[] = {
      {50, 100, 0},    // median of 100, 0, 0
      {450, 900, 25},  // median 100: integrator 25600
      {100, 200, 68},  // median 200 (the mean would be 400): integrator 70400
  };
  for (const auto& s : steps) {
    fw().sensorInputs.rotor.velocity = velocityOf(s.w);
    EXPECT_EQ(Firmware_BackEmfDutyEstimate(), s.estimate) << s.w;
    EXPECT_EQ(est.speedSample, s.w);
  }
  EXPECT_EQ(est.samples[0], 100);
  EXPECT_EQ(est.samples[1], 900);
  EXPECT_EQ(est.samples[2], 200);
  EXPECT_EQ(est.index, 0);
  EXPECT_EQ(Firmware_BackEmfDutyWord(), 0xF000u | 0x800u | 68u);

  // No supply: 0 and invalid, the ring and integrator untouched.
  fw().analog.supplyVoltage = 0;
  const int32_t integrator = est.integrator;
  EXPECT_EQ(Firmware_BackEmfDutyEstimate(), 0);
  EXPECT_EQ(Firmware_BackEmfDutyWord(), 0xF000u);
  EXPECT_EQ(est.integrator, integrator);
  EXPECT_EQ(est.index, 0);
  EXPECT_EQ(est.supplyMv, 0);

  // Backwards beyond full duty: the samples clamp at -1023, the estimate is an
  // 11-bit two's complement value.
  fw().analog.supplyVoltage = 1000;
  fw().sensorInputs.rotor.velocity = velocityOf(-100);
  int32_t estimate = 0;
  for (int i = 0; i < 40; ++i) estimate = Firmware_BackEmfDutyEstimate();
  EXPECT_EQ(est.samples[0], -1023);
  EXPECT_LT(estimate, -1000);
  EXPECT_EQ(Firmware_BackEmfDutyWord() & 0x7FFu, static_cast<uint32_t>(estimate) & 0x7FFu);
  // Inverted, the speed sample changes sign.
  SetInverted(true);
  Firmware_BackEmfDutyEstimate();
  EXPECT_EQ(est.speedSample, 100);
}

TEST_F(MotorModel, TheEstimateFactorFollowsTheMotor) {
  fw().analog.supplyVoltage = 1000;
  fw().sensorInputs.rotor.velocity = kDrakmor ? 1000 : 2502;  // w = 10
  if constexpr (kDrakmor) {
    for (int32_t bridge = 0; bridge <= 15; ++bridge) {
      Bridge(bridge);
      Firmware_BackEmfDutyEstimate();
      const bool foc = bridge == 7 || bridge == 8 || bridge == 9 || bridge == 14;
      EXPECT_EQ(fw().backEmf.samples[(fw().backEmf.index + 2) % 3], foc ? 611 : 589) << bridge;
    }
  } else {
    const struct {
      uint8_t type;
      int16_t sample;
    } cases[] = {{2, 674}, {5, 611}, {6, 307}, {7, 530}, {0, 486}, {3, 486}, {31, 486}};
    for (const auto& c : cases) {
      fw().mainPass.appliedArrangement = c.type;
      Firmware_BackEmfDutyEstimate();
      EXPECT_EQ(fw().backEmf.samples[(fw().backEmf.index + 2) % 3], c.sample) << int{c.type};
    }
  }
}

TEST_F(MotorModel, MotorConstantsByMotorType) {
  if constexpr (kDrakmor) {
    EXPECT_EQ(Firmware_MotorKv(), static_cast<float>(483.3333333333333));
    EXPECT_EQ(Firmware_MotorResistance(), static_cast<float>(0.024844720496894408));
    return;
  }
  const struct {
    uint8_t type;
    float kv;
    float resistance;
  } cases[] = {{2, 444.16666f, 0.091603056f}, {5, 473.0f, 0.114285715f}, {6, 916.6667f, 0.12f},
               {7, 565.3333f, 0.056872036f},  {0, 615.9167f, 0.05940594f}, {4, 615.9167f, 0.05940594f}};
  for (const auto& c : cases) {
    fw().mainPass.appliedArrangement = c.type;
    EXPECT_EQ(Firmware_MotorKv(), c.kv) << int{c.type};
    EXPECT_EQ(Firmware_MotorResistance(), c.resistance) << int{c.type};
  }
}

// The whole pass: the host's 12 V supply, a half-duty request, a still rotor
// (the Quellis reports it in the bridge's coast state: it never applies the
// trapezoidal state).
class MotorModelPass : public FirmwareTest {
 protected:
  void TearDown() override {
    g_sensorCalibration = kSensorCalibrationAtStart;
    FirmwareTest::TearDown();
  }
  static double Get(std::string_view name) {
    double value = -1;
    EXPECT_TRUE(Firmware_GetPhysicsValue(name, value)) << name;
    return value;
  }
};

TEST_F(MotorModelPass, StatusValuesOfHalfDutyOnTheHostSupply) {
  FirmwareInstance& fw = Boot(1);
  MakeCurrent(fw);
  ASSERT_EQ(Firmware_SetPhysicsInput("SupplyVoltage", 12.0), 0);
  // An enabled robot and a live half-duty request: the output state machine
  // applies the control step's duty command.
  for (int i = 0; i < 300; ++i) {
    fw.mainPass.enableCountdownMs = kEnableWindowMs;
    fw.requests.baseRequestAgeMs = 0;
    fw.requests.active.primary.mode = kModeDutyCycleOut;
    fw.requests.active.primary.output = 8192;
    Step(fw);
  }
  MakeCurrent(fw);
  EXPECT_EQ(fw.output.outputState, kOutputEnabled);
  EXPECT_EQ(fw.output.currentOutput.mode, kBridgeDutyTrapez);
  if constexpr (kDrakmor) {
    // The integrated motor at rest would draw about 240 A: the stator current
    // limiter holds the duty where the torque current sits at its 120 A.
    EXPECT_EQ(fw.analog.appliedBridgeState, kBridgeDutyTrapez);
    EXPECT_NEAR(fw.statusValues.torqueCurrent, 12000, 50);
    EXPECT_LT(Get("DutyCycle"), 0.5);
    return;
  }
  EXPECT_EQ(fw.output.currentOutput.duty, 8192);
  EXPECT_EQ(fw.analog.appliedBridgeState, 0);
  EXPECT_EQ(fw.analog.supplyVoltage, 11992);
  EXPECT_EQ(fw.statusValues.torqueCurrent, 10093);
  EXPECT_EQ(fw.statusValues.supplyCurrent, 5046);
  EXPECT_EQ(fw.statusValues.motorOutputStatus, 1u);
  EXPECT_EQ(Get("DutyCycle"), 0.5);
  EXPECT_DOUBLE_EQ(Get("MotorVoltage"), 5.9960625);
  EXPECT_DOUBLE_EQ(Get("TorqueCurrent"), 100.93);
  EXPECT_DOUBLE_EQ(Get("SupplyCurrent"), 50.46);
  // The coast state applies no voltage: the model stays at rest.
  EXPECT_EQ(fw.motorModel.phaseCurrentReadingA, 8192.0);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
