// The physics inputs and values of the motor controller: how each value is
// scaled into the firmware's fields and back, the saturating conversion of
// outside values, the Quellis-only sensor names, and the sensor conversions
// the firmware reads.
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>

#include "firmware_harness.hpp"
#include "simulators/host/sim_clock.hpp"
#include "simulators/motor/sensor_calibration.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Boots one controller for each test and reaches its values by name through the host API, while
// fw() gives the fields behind them. The Firmware_ functions take no handle and work on the
// current instance, so tests that call them directly use MakeCurrent first.
class Physics : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    fw_ = &Boot(3);
  }
  void TearDown() override {
    // The calibration is a global that outlives the instance. Without this, the scale of zero set
    // by one test would leak into the next.
    g_sensorCalibration = kSensorCalibrationAtStart;
    FirmwareTest::TearDown();
  }

  int Set(std::string_view name, double value) {
    const SimTextView view{name.data(), name.size()};
    return Api().SetPhysicsInput(HandleOf(*fw_), &view, value);
  }
  // The value of a name; NaN (and a test failure) when it is not accepted.
  double Get(std::string_view name) {
    const SimTextView view{name.data(), name.size()};
    double value = kNaN;
    // ASSERT cannot be used in a function that returns a value. After a failure the NaN is
    // returned, which compares unequal to everything, so the caller's check fails as well.
    EXPECT_EQ(Api().GetPhysicsValue(HandleOf(*fw_), &view, &value), 0) << name;
    return value;
  }
  // Returns the status without failing the test, for names that may be refused.
  int GetStatus(std::string_view name) {
    const SimTextView view{name.data(), name.size()};
    double value = 0;
    return Api().GetPhysicsValue(HandleOf(*fw_), &view, &value);
  }

  FirmwareInstance& fw() { return *fw_; }

  // Applies a configuration element to the current instance.
  static void ApplyInt(ConfigId id, uint32_t value) {
    // A failed ASSERT leaves this helper only; the calling test runs on.
    ASSERT_EQ(Firmware_ApplyConfigElement({static_cast<uint16_t>(id), value}), 0);
  }
  static void ApplyFloat(ConfigId id, float value) {
    uint32_t bits;
    // The configuration value is a 32-bit word, so a float travels as its bit pattern and is not
    // converted to an integer.
    std::memcpy(&bits, &value, sizeof bits);
    ApplyInt(id, bits);
  }

 private:
  FirmwareInstance* fw_ = nullptr;
};

TEST_F(Physics, SupplyVoltageIsReadInCountsOfTheSupplyScaleUpTo4095) {
  // The scale is in 1/128 mV per count: 1132 / 128 = 8.84375 mV and 930 / 128 = 7.265625 mV.
  EXPECT_EQ(g_sensorCalibration.supplyScale, kDrakmor ? 930 : 1132);
  struct Case {
    double volts;
    uint16_t reading;
    double readBack;
  };
  // 8.84375 mV per count on the Quellis: 4095 counts from 36.2151... V.
  const Case quellis[] = {
      {12.0, 1356, 11.992125},    {34.0, 3844, 33.995375},    {36.2, 4093, 36.19746875},
      {36.22, 4095, 36.21515625}, {40.0, 4095, 36.21515625},  {kInf, 4095, 36.21515625},
      {1e300, 4095, 36.21515625}, {-1.0, 0, 0.0},             {kNaN, 0, 0.0},
      {-kInf, 0, 0.0},            {0.00884, 0, 0.0},
  };
  const Case drakmor[] = {
      {12.0, 1651, 11.995546875}, {40.0, 4095, 29.752734375}, {-1.0, 0, 0.0}, {kNaN, 0, 0.0},
  };
  // The tables differ in length, so both arms are made spans to give the conditional one type.
  for (const Case& c : kDrakmor ? std::span<const Case>(drakmor) : std::span<const Case>(quellis)) {
    SCOPED_TRACE(c.volts);
    ASSERT_EQ(Set("SupplyVoltage", c.volts), 0);
    EXPECT_EQ(fw().hostInputs.supplyReading, c.reading);
    EXPECT_DOUBLE_EQ(Get("SupplyVoltage"), c.readBack);
  }
}

TEST_F(Physics, ASupplyScaleOfZeroGivesTheEndsOfTheReading) {
  // The set divides by the scale: 12 / 0 is infinity and saturates at 4095, while 0 / 0 is NaN and
  // becomes 0.
  g_sensorCalibration.supplyScale = 0;
  ASSERT_EQ(Set("SupplyVoltage", 12.0), 0);
  EXPECT_EQ(fw().hostInputs.supplyReading, 4095);
  ASSERT_EQ(Set("SupplyVoltage", 0.0), 0);  // 0 / 0
  EXPECT_EQ(fw().hostInputs.supplyReading, 0);
  EXPECT_EQ(Get("SupplyVoltage"), 0.0);
}

TEST_F(Physics, ReportedValuesAreTheStatusValuesInTheirUnits) {
  // MotorVoltage is the duty cycle times the supply as read back, not as set: 0.5 × 11.992125 =
  // 5.9960625 on the Quellis.
  ASSERT_EQ(Set("SupplyVoltage", 12.0), 0);
  // A full duty cycle is 16384, so 8192 reads as 0.5. The currents are in hundredths of an ampere.
  fw().statusValues.appliedDutyCycle = 8192;
  fw().statusValues.supplyCurrent = -250;
  fw().statusValues.torqueCurrent = 32767;
  EXPECT_EQ(Get("DutyCycle"), 0.5);
  EXPECT_DOUBLE_EQ(Get("MotorVoltage"), kDrakmor ? 5.9977734375 : 5.9960625);
  EXPECT_DOUBLE_EQ(Get("SupplyCurrent"), -2.5);
  EXPECT_DOUBLE_EQ(Get("TorqueCurrent"), 327.67);
  fw().statusValues.appliedDutyCycle = -16384;
  EXPECT_EQ(Get("DutyCycle"), -1.0);
}

TEST_F(Physics, LimitSwitchesCloseForAnyValueButZero) {
  struct Case {
    const char* name;
    double value;
    uint8_t word;
  };
  // The order of the rows matters, as each word builds on the switches left by the rows before.
  // Forward is bit 0 and reverse bit 1: -0.0 counts as zero and clears bit 0 of 0x03, leaving
  // 0x02. NaN is not equal to zero, so it closes the switch.
  const Case cases[] = {
      {"ForwardLimit", kNaN, 0x01}, {"ReverseLimit", 0.5, 0x03}, {"ForwardLimit", -0.0, 0x02},
      {"ForwardLimit", -kInf, 0x03}, {"ReverseLimit", 0.0, 0x01}, {"ForwardLimit", 0.0, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << " " << c.value);
    ASSERT_EQ(Set(c.name, c.value), 0);
    EXPECT_EQ(fw().hostInputs.limitSwitches, c.word);
    EXPECT_EQ(Get("ForwardLimit"), (c.word & 1) != 0 ? 1.0 : 0.0);
    EXPECT_EQ(Get("ReverseLimit"), (c.word & 2) != 0 ? 1.0 : 0.0);
  }
}

TEST_F(Physics, RotorValuesRoundHalfAwayFromZeroAndSaturate) {
  // 1/512 rotation per second on the Quellis, 1/204.8 on the Drakmor.
  constexpr double kMaxVelocity = kDrakmor ? 10485759.9951171875 : 4194303.998046875;
  // The limits are INT32_MIN and INT32_MAX divided by the steps per unit, for example -2147483648
  // / 512 = -4194304.
  constexpr double kMinVelocity = kDrakmor ? -10485760.0 : -4194304.0;
  struct Case {
    double value;
    int32_t stored;
    double readBack;
  };
  const Case cases[] = {
      {10.0, kDrakmor ? 2048 : 5120, 10.0}, {1e12, INT32_MAX, kMaxVelocity}, {-kInf, INT32_MIN, kMinVelocity},
      {kNaN, 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(Set("RotorVelocity", c.value), 0);
    EXPECT_EQ(fw().sensorInputs.rotor.velocity, c.stored);
    EXPECT_EQ(Get("RotorVelocity"), c.readBack);
  }
  if constexpr (!kDrakmor) {
    // Exactly 2.5 steps tells the rounding modes apart: half away from zero gives 3 and -3, half
    // to even would give 2 and -2.
    ASSERT_EQ(Set("RotorVelocity", 2.5 / 512), 0);
    EXPECT_EQ(fw().sensorInputs.rotor.velocity, 3);
    ASSERT_EQ(Set("RotorVelocity", -2.5 / 512), 0);
    EXPECT_EQ(fw().sensorInputs.rotor.velocity, -3);
  }

  ASSERT_EQ(Set("RotorAcceleration", 1.0), 0);
  // The Quellis keeps acceleration in quarters, a coarser step than its velocity. The Drakmor uses
  // 204.8 steps, so 1.0 rounds to 205 and reads back as 205 / 204.8.
  EXPECT_EQ(fw().sensorInputs.rotor.acceleration, kDrakmor ? 205 : 4);
  EXPECT_EQ(Get("RotorAcceleration"), kDrakmor ? 1.0009765625 : 1.0);
  ASSERT_EQ(Set("RotorAcceleration", -1e300), 0);
  EXPECT_EQ(fw().sensorInputs.rotor.acceleration, INT32_MIN);
}

TEST_F(Physics, RotorPositionIsSetInStepsOfTheRotorCount) {
  ASSERT_EQ(Set("RawRotorPosition", 1.0), 0);
  // One rotation is 2048 raw counts, of which the Quellis stores seven eighths: 2048 × 0.875 =
  // 1792. The get undoes the factor, so both controllers read 1.0.
  EXPECT_EQ(fw().sensorInputs.rotor.position, kDrakmor ? 2048 : 1792);
  EXPECT_EQ(Get("RawRotorPosition"), 1.0);
  EXPECT_EQ(Get("RotorPosition"), 1.0);

  ASSERT_EQ(Set("AddRotorPosition", 0.5), 0);
  // The sum is 3072 raw counts, which the Quellis stores as 3072 × 0.875 = 2688.
  EXPECT_EQ(fw().sensorInputs.rotor.position, kDrakmor ? 3072 : 2688);
  EXPECT_EQ(Get("RawRotorPosition"), 1.5);

  ASSERT_EQ(Set("RawRotorPosition", -2.5 / 2048), 0);  // [-2.5] = -3
  EXPECT_EQ(fw().sensorInputs.rotor.position, -3);     // Quellis: -3 × 0.875 = -2.625
  ASSERT_EQ(Set("RawRotorPosition", kNaN), 0);
  EXPECT_EQ(fw().sensorInputs.rotor.position, 0);

  // At the end of the range an added position stays there instead of wrapping.
  ASSERT_EQ(Set("RawRotorPosition", 1e9), 0);
  const double top = Get("RawRotorPosition");
  // INT32_MAX / 2048 is about 1048576 rotations, so a saturated position lies above a million on
  // both controllers.
  EXPECT_GT(top, 1e6);
  ASSERT_EQ(Set("AddRotorPosition", 1e9), 0);
  EXPECT_EQ(Get("RawRotorPosition"), top);
  ASSERT_EQ(Set("AddRotorPosition", -kInf), 0);
  EXPECT_LT(Get("RawRotorPosition"), 0.0);
}

TEST_F(Physics, SetRotorPositionStoresSevenEighthsOnTheQuellis) {
  MakeCurrent(fw());
  struct Case {
    int32_t raw;
    int32_t stored;
  };
  // The product is rounded half away from zero: 4 × 0.875 = 3.5 stores 4, and -4 stores -4. The
  // extremes need a product wider than 32 bits.
  const Case quellis[] = {{2048, 1792}, {4, 4}, {-4, -4}, {1, 1}, {INT32_MAX, 1879048191}, {INT32_MIN, -1879048192}};
  const Case drakmor[] = {{2048, 2048}, {-4, -4}, {INT32_MIN, INT32_MIN}};
  for (const Case& c : kDrakmor ? std::span<const Case>(drakmor) : std::span<const Case>(quellis)) {
    SCOPED_TRACE(c.raw);
    Firmware_SetRotorPosition(c.raw);
    EXPECT_EQ(fw().sensorInputs.rotor.position, c.stored);
  }
  Firmware_SetRotorPosition(2048);
  // Reading turns the stored 1792 back into 2048 on the Quellis.
  EXPECT_EQ(Firmware_RawRotorPosition(), 2048);
}

TEST_F(Physics, SensorInputsStampTheirTime) {
  // A tick is 160 units of the host clock, so this time is tick 2^40 + 77. The high part shows
  // that the stamp keeps the low 32 bits and does not saturate.
  ManualHostClock clock((int64_t{1} << 40) * 160 + 160 * 77);  // the tick's low 32 bits are 77
  struct Case {
    const char* name;
    bool stamps;
  };
  // The Quellis sensors follow the inputs of both controllers.
  const Case cases[] = {
      {"RotorVelocity", true},
      {"RawRotorPosition", !kDrakmor},
      {"AddRotorPosition", !kDrakmor},
      {"RotorAcceleration", false},
      {"SupplyVoltage", false},
      {"ForwardLimit", false},
      {"RawQuadraturePosition", true},
      {"AddQuadraturePosition", true},
      {"QuadratureVelocity", true},
      {"QuadratureAcceleration", false},
      {"PulseWidthPosition", true},
      {"PulseWidthVelocity", true},
  };
  // The Drakmor takes the first six rows, so a row for both controllers has to go before the
  // quadrature names, and the 6 must follow.
  const std::span<const Case> accepted = std::span(cases).first(kDrakmor ? 6 : std::size(cases));
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.name);
    // Reset for each row, since an earlier stamp would leave 77 and hide a missing one.
    fw().sensorInputs.inputTicks = 5;
    ASSERT_EQ(Set(c.name, 1.0), 0);
    EXPECT_EQ(fw().sensorInputs.inputTicks, c.stamps ? 77u : 5u);
  }
}

TEST_F(Physics, TheQuellisAloneHasQuadratureAndPulseWidthInputs) {
  const char* const names[] = {"RawQuadraturePosition", "AddQuadraturePosition", "QuadratureVelocity",
                               "QuadratureAcceleration", "PulseWidthPosition",   "PulseWidthVelocity"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Set(name, 1.0), kDrakmor ? 1201 : 0);
    // The Add names change a position and have no value of their own to get.
    if (std::string_view(name).starts_with("Add")) continue;  // set only
    EXPECT_EQ(GetStatus(name), kDrakmor ? 1201 : 0);
  }
  EXPECT_EQ(GetStatus("QuadraturePosition"), kDrakmor ? 1201 : 0);
  // The reverse case: this name exists on the Drakmor and is refused on the Quellis.
  EXPECT_EQ(GetStatus("RotorAbsPosition"), kDrakmor ? 0 : 1201);
  EXPECT_EQ(GetStatus("AddRotorPosition"), 1201);  // set only, on both
}

TEST_F(Physics, QuadratureAndPulseWidthValuesOfTheQuellis) {
  if constexpr (kDrakmor) GTEST_SKIP() << "the Drakmor has no quadrature or pulse-width input";
  ASSERT_EQ(Set("QuadratureVelocity", 100.0), 0);
  // The raw velocity counts in tens, so 100 is stored as 10. The acceleration below uses the same
  // step: 25 rounds to 3 and reads back as 30.
  EXPECT_EQ(fw().sensorInputs.quadrature.rawVelocity, 10);
  EXPECT_EQ(Get("QuadratureVelocity"), 100.0);
  ASSERT_EQ(Set("QuadratureAcceleration", 25.0), 0);  // [2.5] = 3
  EXPECT_EQ(Get("QuadratureAcceleration"), 30.0);

  ASSERT_EQ(Set("RawQuadraturePosition", 100.0), 0);
  EXPECT_EQ(Get("RawQuadraturePosition"), 100.0);
  EXPECT_EQ(Get("QuadraturePosition"), 100.0 / 4096);  // 4096 edges per rotation by default
  // The units differ: the raw position is set in counts, but an addition of 1.0 adds 2048 of them,
  // so 100 becomes 2148.
  ASSERT_EQ(Set("AddQuadraturePosition", 1.0), 0);
  EXPECT_EQ(Get("RawQuadraturePosition"), 2148.0);
  ASSERT_EQ(Set("RawQuadraturePosition", -5.0), 0);
  EXPECT_EQ(Get("RawQuadraturePosition"), -5.0);
  ASSERT_EQ(Set("RawQuadraturePosition", kInf), 0);
  EXPECT_EQ(Get("RawQuadraturePosition"), double{INT32_MAX});
  // The position is already at the top, so the addition must saturate and not wrap to a negative
  // count.
  ASSERT_EQ(Set("AddQuadraturePosition", 1e12), 0);
  EXPECT_EQ(Get("RawQuadraturePosition"), double{INT32_MAX});

  ASSERT_EQ(Set("PulseWidthPosition", 0.5), 0);
  EXPECT_EQ(fw().sensorInputs.pulseWidth.rawPosition, 8192);
  EXPECT_EQ(Get("PulseWidthPosition"), 0.5);
  ASSERT_EQ(Set("PulseWidthVelocity", 1.0), 0);
  // The step is 1 / 1638.4, so 1.0 is stored as 1638 and reads back slightly low, as 1638 /
  // 1638.4.
  EXPECT_EQ(fw().sensorInputs.pulseWidth.rawVelocity, 1638);
  EXPECT_EQ(Get("PulseWidthVelocity"), 0.999755859375);
}

TEST_F(Physics, QuadratureScaleFollowsTheConfiguredEdgesPerRotation) {
  if constexpr (kDrakmor) GTEST_SKIP() << "the Drakmor has no quadrature input";
  MakeCurrent(fw());
  QuadratureInput& quadrature = fw().sensorInputs.quadrature;
  quadrature.rawPosition = -1000;
  quadrature.rawVelocity = 100;
  quadrature.rawAcceleration = 1000;
  Firmware_QuadratureScale();  // edges 0 count as 4096
  EXPECT_EQ(quadrature.countsPerRotation, 4096u);
  // The scale is 2^30 divided by the edges per rotation, and the position is raw × scale shifted
  // right by 18. With 4096 edges the factor is exactly one, so -1000 stays -1000.
  EXPECT_EQ(quadrature.scale, 262144u);
  EXPECT_EQ(quadrature.position, -1000);
  EXPECT_EQ(quadrature.velocity, 125);  // 1000 counts per second = 125/512 rotation per second
  // In tens, 1000 is 10000 counts per second squared, or 2.44 rotations. In quarters that is 9.77,
  // cut to 9.
  EXPECT_EQ(quadrature.acceleration, 9);

  ApplyInt(ConfigId::Config_QuadratureEdgesPerRotation, 1000);
  ApplyInt(ConfigId::Config_SensorPhase, 1);  // the sensor phase bit is no part of the edges
  Firmware_QuadratureScale();
  EXPECT_EQ(quadrature.countsPerRotation, 1000u);
  // 2^30 / 1000 = 1073741.8, truncated. The lost fraction puts 1000 edges just under a full
  // rotation of 4096.
  EXPECT_EQ(quadrature.scale, 1073741u);
  EXPECT_EQ(quadrature.position, -4096);  // -4095.99 shifted down
  quadrature.rawPosition = 1000;
  Firmware_QuadratureScale();
  // The shift rounds down on both sides of zero: 4095.99 gives 4095, where -4095.99 gave -4096
  // above.
  EXPECT_EQ(quadrature.position, 4095);

  // The extremes stay defined.
  ApplyInt(ConfigId::Config_QuadratureEdgesPerRotation, 1);
  // With one edge the scale is 2^30, so raw × scale reaches 2^61 in size and needs 64-bit
  // arithmetic. The results are not compared; the call has to get through these inputs.
  quadrature.rawPosition = INT32_MIN;
  quadrature.rawVelocity = INT32_MAX;
  quadrature.rawAcceleration = INT32_MIN;
  Firmware_QuadratureScale();
  EXPECT_EQ(quadrature.scale, 1u << 30);
}

TEST_F(Physics, SensorPhaseAndInversionTogetherGiveTheDirection) {
  if constexpr (kDrakmor) GTEST_SKIP() << "the Drakmor has no quadrature or pulse-width input";
  MakeCurrent(fw());
  fw().sensorInputs.quadrature.position = 300;
  fw().sensorInputs.pulseWidth.rawPosition = 20000;  // 1.22 rotations of 16384
  fw().sensorInputs.pulseWidth.rawVelocity = 1638;
  struct Case {
    bool phase;
    bool inverted;
    int sign;
  };
  // The sign flips when exactly one of the two settings is on; both together cancel out.
  const Case cases[] = {{false, false, 1}, {true, false, -1}, {false, true, -1}, {true, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "phase " << c.phase << " inverted " << c.inverted);
    ApplyInt(ConfigId::Config_SensorPhase, c.phase ? 1 : 0);
    SetInverted(c.inverted);
    EXPECT_EQ(Firmware_QuadraturePosition(), 300 * c.sign);
    // 16384 raw steps become 4096, so 20000 / 4 = 5000. The position runs past one rotation and is
    // not wrapped.
    EXPECT_EQ(Firmware_PulseWidthPosition(), 5000 * c.sign);
    // The sign is applied before the shift. Negating afterwards would give -511, because the shift
    // rounds -511.875 down to -512.
    EXPECT_EQ(Firmware_PulseWidthVelocity(), c.sign > 0 ? 511 : -512);  // ±16380 >> 5
  }
}

TEST_F(Physics, PulseWidthPositionAddsItsOffsets) {
  if constexpr (kDrakmor) GTEST_SKIP() << "the Drakmor has no pulse-width input";
  MakeCurrent(fw());
  PulseWidthInput& pulseWidth = fw().sensorInputs.pulseWidth;
  pulseWidth.rawPosition = 20000;
  pulseWidth.offset = -16384;
  EXPECT_EQ(Firmware_PulseWidthPosition(), 904);  // (20000 - 16384) / 4
  ApplyFloat(ConfigId::Config_AbsoluteSensorOffset, -100.0f / 2048);  // -100 of 2048 per rotation
  // -100 of 2048 is -200 in steps of 4096, so 904 becomes 704.
  EXPECT_EQ(Firmware_PulseWidthPosition(), 704);
  pulseWidth.rawPosition = -16387;
  pulseWidth.offset = 16384;
  ApplyFloat(ConfigId::Config_AbsoluteSensorOffset, 0.0f);
  // A division by 4 would cut -3 / 4 to 0; the shift rounds down to -1.
  EXPECT_EQ(Firmware_PulseWidthPosition(), -1);  // -3 >> 2
  pulseWidth.rawPosition = INT32_MIN;
  // The sum is -2^32, which does not fit 32 bits. Added and negated in a wider type it is 2^32,
  // and shifted by 2 it gives 2^30.
  pulseWidth.offset = INT32_MIN;
  SetInverted(true);  // negates the sum, still defined
  EXPECT_EQ(Firmware_PulseWidthPosition(), 1 << 30);
}

TEST_F(Physics, TheDrakmorAbsolutePositionComesFromTheRotorAngle) {
  if constexpr (!kDrakmor) GTEST_SKIP() << "the Quellis has no absolute rotor position";
  EXPECT_EQ(Get("RotorAbsPosition"), 0.0);  // at rest
  struct Case {
    double angleCounts;
    uint16_t offset;
    double position;
  };
  // 2048 angle counts make one step and 2048 steps one rotation, with the offset added in steps
  // and the sum wrapped. -2048 is step -1, which wraps to 2047, and an offset of 2 moves it on to
  // 1. 1e300 saturates to a number whose low bits are all set, hence 2047, and NaN counts as step
  // 0.
  const Case cases[] = {
      {3 * 2048.0, 5, 8 / 2048.0},     {-2048.0, 0, 2047 / 2048.0},
      {-2048.0, 2, 1 / 2048.0},        {4096.0 * 2048, 0, 0.0},  // bits above 22 drop out
      {1e300, 0, 2047 / 2048.0},       {kNaN, 0x7FF, 2047 / 2048.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angleCounts);
    fw().motorModel.rotorAngleCounts = c.angleCounts;
    fw().sensorInputs.absPositionOffset = c.offset;
    EXPECT_EQ(Get("RotorAbsPosition"), c.position);
  }
}

TEST_F(Physics, InitDeviceResetsTheSensorInputsButKeepsSupplyAndLimits) {
  const uint64_t handle = Create(9);
  // The inputs are set before InitDevice runs on this new instance, so the test can see which of
  // them the start-up clears.
  FirmwareInstance& fresh = InstanceOf(handle);
  const auto set = [&](std::string_view name, double value) {
    const SimTextView view{name.data(), name.size()};
    return Api().SetPhysicsInput(handle, &view, value);
  };
  ASSERT_EQ(set("RotorVelocity", 3.0), 0);
  ASSERT_EQ(set("RawRotorPosition", 2.0), 0);
  ASSERT_EQ(set("SupplyVoltage", 12.0), 0);
  ASSERT_EQ(set("ReverseLimit", 1.0), 0);
  // These fields are dirtied directly, so the reset is checked beyond what the two rotor inputs
  // above wrote.
  fresh.sensorInputs.absPositionOffset = 9;
  fresh.sensorInputs.pulseWidth.offset = 9;
  fresh.sensorInputs.quadrature.scale = 9;

  const uint64_t boot[2] = {9, 0};
  ASSERT_EQ(Api().InitDevice(handle, boot), 0);
  const uint8_t zero[sizeof(SensorInputBlock)] = {};
  // Comparing the whole block with zeros also covers fields added to it later.
  EXPECT_EQ(std::memcmp(&fresh.sensorInputs, zero, sizeof zero), 0);
  // Supply and limits live in hostInputs, outside the cleared block, so the 12 V reading survives.
  EXPECT_EQ(fresh.hostInputs.supplyReading, kDrakmor ? 1651 : 1356);
  EXPECT_EQ(fresh.hostInputs.limitSwitches, kReverseLimitClosed);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
