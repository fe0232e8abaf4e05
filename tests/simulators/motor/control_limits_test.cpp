// The limits of the control: the soft-limit thresholds and their stop with the
// 5 ms fault hold, the stop on a hardware limit, the feedback and
// current-limit fault bits of the limit checks, and the current-limit
// thresholds handed to the limiters.
#include "simulators/motor/control_limits.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "limits_fixture.hpp"
#include "simulators/motor/control_request.hpp"
#include "simulators/motor/limit_switches.hpp"
#include "simulators/motor/thermal.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

// A duty command that a stop replaces by the neutral command.
constexpr OutputCommand kDriving = NeutralCommandOfMode(kBridgeDutyTrapez);

using ControlLimits = LimitsTest;

constexpr uint32_t kDutyCycleOut = 3;
constexpr int16_t kDutyTenth = 1638;  // 0.1 of full duty
// Position counts in one rotation, so a threshold of 10 rotations is 40960 counts.
constexpr int32_t kRotation = 4096;
// Image words of the soft-limit thresholds.
constexpr int kForwardThresholdWord = 24;
// The words let a test put raw bit patterns into the image, including values such as NaN.
constexpr int kReverseThresholdWord = 25;

// All feedback is marked valid unless the caller says otherwise, and the remaining members are
// zero. With requestFlags at 0 the request is not differential and does not ignore the hardware
// limits.
ControlLimitInputs Demand(uint32_t kind, int16_t demand, int32_t position, bool positionValid = true) {
  ControlLimitInputs inputs{};
  inputs.effectiveKind = kind;
  inputs.outputDemand = demand;
  inputs.position = position;
  inputs.positionValid = positionValid;
  inputs.velocityValidBeforeDifferential = true;
  inputs.differentialSnapshotValid = true;
  return inputs;
}

class SoftLimits : public ControlLimits {
 protected:
  // Valid without the asserted bit means released, so in these tests a stop can come only from a
  // soft limit.
  void SetUp() override {
    ControlLimits::SetUp();
    // Both hardware limits valid and released.
    fw().limitSwitches.forwardState = kLimitValid;
    fw().limitSwitches.reverseState = kLimitValid;
  }
  void EnableForward(float threshold) {
    ApplyFloat(ConfigId::Config_ForwardSoftLimitThreshold, threshold);
    Apply(ConfigId::Config_ForwardSoftLimitEnable, 1);
    // The step turns the configured threshold into counts. The limit checks compare with those
    // counts, so it has to run after the setting and before the first check.
    Firmware_SoftLimitFaultStep(1);
  }
  void EnableReverse(float threshold) {
    ApplyFloat(ConfigId::Config_ReverseSoftLimitThreshold, threshold);
    Apply(ConfigId::Config_ReverseSoftLimitEnable, 1);
    Firmware_SoftLimitFaultStep(1);
  }
};

TEST_F(SoftLimits, AForwardLimitStopsDemandsPastIt) {
  EnableForward(10);
  EXPECT_EQ(fw().controlLimits.forwardCount, 10 * kRotation);
  struct Case {
    const char* name;
    uint32_t kind;
    int16_t demand;
    int32_t position;
    bool valid;
    bool stops;
    bool missing;
  };
  // The limit is 40960 counts and the comparison is strict: 40960 passes, 40961 stops. A demand
  // away from the limit passes even beyond it. With an invalid position a demand toward the limit
  // stops as well and also marks the position as missing, while a zero demand does neither.
  const Case cases[] = {
      {"past, forward demand", kDutyCycleOut, kDutyTenth, 43008, true, true, false},  // 10.5 rotations
      {"past, reverse demand", kDutyCycleOut, -kDutyTenth, 43008, true, false, false},
      {"exactly at the limit", kDutyCycleOut, kDutyTenth, 40960, true, false, false},
      {"one count past", kDutyCycleOut, kDutyTenth, 40961, true, true, false},
      {"zero demand", kDutyCycleOut, 0, 43008, false, false, false},
      {"invalid position", kDutyCycleOut, kDutyTenth, 0, false, true, true},
      {"invalid position, reverse demand", kDutyCycleOut, -kDutyTenth, 0, false, false, false},
      // The demand counts only in the duty, voltage and torque-current kinds.
      {"static brake", 2, kDutyTenth, 43008, true, false, false},
      {"torque loop", 22, kDutyTenth, 43008, true, true, false},
      {"follower", 23, kDutyTenth, 43008, true, false, false},
      {"velocity profile", 28, kDutyTenth, 43008, true, true, false},
      {"expo torque", 37, kDutyTenth, 43008, true, true, false},
      {"beyond the kinds", 38, kDutyTenth, 43008, true, false, false},
  };
  for (const Case& c : cases) {
    ControlLimitState& limits = fw().controlLimits;
    // The holds outlast a single check, so a stop in one row would still show in the next without
    // this.
    limits.forwardHold = limits.reverseHold = limits.missingHold = 0;
    // A stop overwrites the command, so the driving one is put back to make the next replacement
    // visible.
    fw().outputStages.command = kDriving;
    ControlLimitInputs inputs = Demand(c.kind, c.demand, c.position, c.valid);
    EXPECT_EQ(Firmware_LimitChecks(inputs), c.stops) << c.name;
    // The check changes its argument: a stop sets the kind to 0, and without one the kind is left
    // as it was.
    EXPECT_EQ(inputs.effectiveKind, c.stops ? 0u : c.kind) << c.name;
    EXPECT_EQ(fw().outputStages.command.mode, c.stops ? kBridgeCoast : kBridgeDutyTrapez) << c.name;
    EXPECT_EQ(limits.forwardHold, c.stops ? kLimitFaultHoldMs : 0) << c.name;
    EXPECT_EQ(limits.missingHold, c.missing ? kLimitFaultHoldMs : 0) << c.name;
    // The reverse limit is not enabled, so none of the rows may start its hold, not even those
    // with a reverse demand.
    EXPECT_EQ(limits.reverseHold, 0) << c.name;
  }
}

TEST_F(SoftLimits, TheFaultStaysSetFiveMillisecondsAfterTheLastStop) {
  EnableForward(10);
  ControlLimitInputs inputs = Demand(kDutyCycleOut, kDutyTenth, 43008);
  ASSERT_TRUE(Firmware_LimitChecks(inputs));
  // The step sets the fault from the hold as it stands and only then takes off the elapsed time. A
  // hold of 5 is seen as 5, 4, 3, 2, 1 in the five steps, and the sixth finds 0 and clears the
  // live fault.
  for (int ms = 1; ms <= 5; ++ms) {
    Firmware_SoftLimitFaultStep(1);
    EXPECT_NE(Live() & Bit(kFaultForwardSoftLimit), 0u) << ms;
  }
  Firmware_SoftLimitFaultStep(1);
  EXPECT_EQ(Live() & Bit(kFaultForwardSoftLimit), 0u);
  // The sticky bit stays behind when the live one goes.
  EXPECT_NE(Sticky() & Bit(kFaultForwardSoftLimit), 0u);

  // One pass of 5 ms holds it to its end; a missing position sets both faults.
  inputs = Demand(kDutyCycleOut, kDutyTenth, 0, false);
  ASSERT_TRUE(Firmware_LimitChecks(inputs));
  // The same order with one long step: the hold of 5 is still seen before the 5 ms are taken off,
  // so both faults are set here and cleared by the next step.
  Firmware_SoftLimitFaultStep(5);
  EXPECT_NE(Live() & Bit(kFaultForwardSoftLimit), 0u);
  EXPECT_NE(Live() & Bit(kFaultMissingSoftLimitRemote), 0u);
  EXPECT_EQ(Live() & Bit(kFaultReverseSoftLimit), 0u);
  Firmware_SoftLimitFaultStep(1);
  EXPECT_EQ(Live() & (Bit(kFaultForwardSoftLimit) | Bit(kFaultMissingSoftLimitRemote)), 0u);
}

TEST_F(SoftLimits, AReverseLimitStopsDemandsBelowIt) {
  EnableReverse(-10);
  EXPECT_EQ(fw().controlLimits.reverseCount, -10 * kRotation);
  // -43008 counts are -10.5 rotations, half a rotation beyond the limit. The comparison is strict
  // on this side too, so -40960 below does not stop.
  ControlLimitInputs past = Demand(kDutyCycleOut, -kDutyTenth, -43008);
  EXPECT_TRUE(Firmware_LimitChecks(past));
  ControlLimitInputs at = Demand(kDutyCycleOut, -kDutyTenth, -40960);
  EXPECT_FALSE(Firmware_LimitChecks(at));
  // The position is past the limit, but the demand leads back into the allowed range and has to
  // pass, or the mechanism could not be driven out again.
  ControlLimitInputs forward = Demand(kDutyCycleOut, kDutyTenth, -43008);
  EXPECT_FALSE(Firmware_LimitChecks(forward));
  ControlLimitInputs missing = Demand(kDutyCycleOut, -kDutyTenth, 0, false);
  EXPECT_TRUE(Firmware_LimitChecks(missing));
  // The stops only start the holds; the fault bits appear with the next step.
  Firmware_SoftLimitFaultStep(1);
  EXPECT_NE(Live() & Bit(kFaultReverseSoftLimit), 0u);
  EXPECT_NE(Live() & Bit(kFaultMissingSoftLimitRemote), 0u);
  EXPECT_EQ(Live() & Bit(kFaultForwardSoftLimit), 0u);

  // Disabled, nothing stops.
  Apply(ConfigId::Config_ReverseSoftLimitEnable, 0);
  // The same demand with a missing position stopped above. Here it passes right after the setting
  // changed, with no further soft-limit step in between.
  ControlLimitInputs disabled = Demand(kDutyCycleOut, -kDutyTenth, 0, false);
  EXPECT_FALSE(Firmware_LimitChecks(disabled));
}

TEST_F(SoftLimits, ThresholdCountsSaturate) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // Counts are the threshold times 4096, cut toward zero and held within int32_t: 0.5 gives 2048,
  // and -0.0001 gives -0.41 and so 0. Infinity goes to the end of the range, NaN to 0.
  const struct {
    float threshold;
    int32_t forwardCount;
    int32_t reverseCount;  // of the negated threshold
  } cases[] = {
      {10.0f, 40960, -40960},
      {0.5f, 2048, -2048},
      {-0.0001f, 0, 0},  // truncated toward zero
      {1e30f, kMax, kMin},
      {-1e30f, kMin, kMax},
      {std::numeric_limits<float>::infinity(), kMax, kMin},
      {std::numeric_limits<float>::quiet_NaN(), 0, 0},
  };
  for (const auto& c : cases) {
    // Written into the image as they may come from flash.
    Words()[kForwardThresholdWord] = std::bit_cast<uint32_t>(c.threshold);
    // The reverse word gets the negated threshold, so one row tries both ends of the range: 1e30
    // gives the maximum forward and the minimum in reverse.
    Words()[kReverseThresholdWord] = std::bit_cast<uint32_t>(-c.threshold);
    // Neither soft limit is enabled in this test; the counts follow the thresholds all the same.
    Firmware_SoftLimitFaultStep(1);
    EXPECT_EQ(fw().controlLimits.forwardCount, c.forwardCount) << c.threshold;
    EXPECT_EQ(fw().controlLimits.reverseCount, c.reverseCount) << c.threshold;
  }
  // A NaN is taken again on every step, so the next threshold follows at once.
  ApplyFloat(ConfigId::Config_ForwardSoftLimitThreshold, 3);
  Firmware_SoftLimitFaultStep(1);
  EXPECT_EQ(fw().controlLimits.forwardCount, 3 * kRotation);
}

TEST_F(ControlLimits, AnAssertedHardLimitStopsUnlessTheRequestIgnoresIt) {
  // Forward is asserted and reverse released, so the direction of the demand decides the outcome.
  // No soft limit is enabled here.
  fw().limitSwitches.forwardState = kLimitValid | kLimitAsserted;
  fw().limitSwitches.reverseState = kLimitValid;
  fw().outputStages.command = kDriving;
  ControlLimitInputs forward = Demand(kDutyCycleOut, kDutyTenth, 0);
  EXPECT_TRUE(Firmware_LimitChecks(forward));
  EXPECT_EQ(forward.effectiveKind, 0u);
  EXPECT_EQ(fw().outputStages.command.mode, kBridgeCoast);  // the neutral command by the rule
  EXPECT_EQ(fw().limitSwitches.forwardCountdown, kLimitFaultHoldMs);

  // The reverse switch is released, so a demand in that direction may leave the asserted forward
  // limit.
  ControlLimitInputs reverse = Demand(kDutyCycleOut, -kDutyTenth, 0);
  EXPECT_FALSE(Firmware_LimitChecks(reverse));

  // Ignoring the hardware limits skips the stop, not the fault.
  fw().limitSwitches.forwardCountdown = 0;
  // The countdown and the command are put back first, so that what follows is the work of this
  // check and not left over from the stop above.
  fw().outputStages.command = kDriving;
  ControlLimitInputs ignoring = Demand(kDutyCycleOut, kDutyTenth, 0);
  ignoring.requestFlags = kRequestIgnoreHardLimits;
  EXPECT_FALSE(Firmware_LimitChecks(ignoring));
  EXPECT_EQ(ignoring.effectiveKind, kDutyCycleOut);
  EXPECT_EQ(fw().limitSwitches.forwardCountdown, kLimitFaultHoldMs);
  EXPECT_EQ(fw().outputStages.command.mode, kBridgeDutyTrapez);
}

TEST_F(ControlLimits, FeedbackFaultsAfter300Milliseconds) {
  struct Case {
    bool differential;
    bool positionValid;
    bool velocityValid;
    bool differentialValid;
    bool missingDifferential;  // bit 21
    bool dataInvalid;          // bit 11
  };
  // Bit 21 needs a differential request and an invalid position. Bit 11 needs an invalid velocity,
  // or a differential request with an invalid snapshot. The second row has the same invalid
  // position as the fourth, but without a differential request it sets nothing.
  const Case cases[] = {
      {false, true, true, true, false, false},
      {false, false, true, false, false, false},  // without a differential request its terms count valid
      {false, true, false, true, false, true},
      {true, false, true, true, true, false},
      {true, true, true, false, false, true},
      {true, true, false, true, false, true},
      {true, true, true, true, false, false},
  };
  fw().limitSwitches.forwardState = fw().limitSwitches.reverseState = kLimitValid;
  for (const Case& c : cases) {
    // The first millisecond at which the checks act; at 300 they still leave both bits alone, as
    // the end of the test shows.
    fw().mainPass.uptimeMs = 301;
    ControlLimitInputs inputs = Demand(0, 0, 0, c.positionValid);
    inputs.requestFlags = c.differential ? kRequestDifferential : 0;
    inputs.velocityValidBeforeDifferential = c.velocityValid;
    inputs.differentialSnapshotValid = c.differentialValid;
    // The checks clear the bits as well as set them: the last row has to take away bit 11, which
    // the row before it set.
    Firmware_LimitChecks(inputs);
    EXPECT_EQ((Live() & Bit(kFaultMissingDifferentialDrakmor)) != 0, c.missingDifferential);
    EXPECT_EQ((Live() & Bit(kFaultRemoteSensorDataInvalid)) != 0, c.dataInvalid);
  }

  // Until then the bits are left as they are.
  fw().mainPass.uptimeMs = 300;
  // Both bits are set beforehand and all inputs are valid, so a check that acted at 300 ms would
  // clear them.
  fw().faults.live = Bit(kFaultMissingDifferentialDrakmor) | Bit(kFaultRemoteSensorDataInvalid);
  ControlLimitInputs valid = Demand(0, 0, 0);
  Firmware_LimitChecks(valid);
  EXPECT_EQ(Live(), Bit(kFaultMissingDifferentialDrakmor) | Bit(kFaultRemoteSensorDataInvalid));
}

TEST_F(ControlLimits, CurrentLimitFaultsFollowTheEnabledLimitingSubLimiters) {
  fw().limitSwitches.forwardState = fw().limitSwitches.reverseState = kLimitValid;
  // A fault needs the enable and the limiting flag of the same sub-limiter. The third row has both
  // flags but no enables and clears the faults, and the last row clears what the fourth set.
  const struct {
    uint8_t statorEnable;
    uint32_t statorFlags;
    uint8_t supplyEnable;
    uint32_t supplyFlags;
    bool statorFault;
    bool supplyFault;
  } cases[] = {
      {1, kLimiting, 1, 0, true, false},
      {1, 0, 1, kLimiting, false, true},
      {0, kLimiting, 0, kLimiting, false, false},
      {1, kLimiting, 1, kLimiting, true, true},
      {1, 0, 0, 0, false, false},
  };
  for (const auto& c : cases) {
    Pair().stator.enable = c.statorEnable;
    Pair().stator.flags = c.statorFlags;
    Pair().supply.enable = c.supplyEnable;
    Pair().supply.flags = c.supplyFlags;
    ControlLimitInputs inputs = Demand(0, 0, 0);
    Firmware_LimitChecks(inputs);
    EXPECT_EQ((Live() & Bit(kFaultStatorCurrLimit)) != 0, c.statorFault);
    EXPECT_EQ((Live() & Bit(kFaultSupplyCurrLimit)) != 0, c.supplyFault);
  }
}

TEST_F(ControlLimits, ThresholdsComeFromTheConfiguredLimits) {
  using Id = ConfigId;
  // Used as a mark that no setting is applied; the loop compares with it before it looks up a
  // field.
  constexpr Id kNone = Id::CustomParam0;  // no setting
  struct Case {
    const char* name;
    Id id;  // one setting applied to a zeroed image
    float value;
    bool derating;
    uint16_t deratingLimit;
    int32_t statorLimit;
    uint8_t supplyEnable;
    int32_t supplyLimit;
    int32_t supplyLowerLimit;
    uint16_t lowerTimeMs;
  };
  // Limits are in hundredths of an ampere, taken from whole amperes: 45.5 A gives 4500, and a
  // limit of 0 is raised to 100. Derating to 30 A gives 3000 even with the stator limit disabled,
  // which otherwise means 20000. The supply lower limit is held to at most the supply limit, so
  // 100 A becomes 7000, and a lower time of 0 makes the two equal.
  const Case cases[] = {
      {"defaults", kNone, 0, false, 0, 12000, 1, 7000, 4000, 1000},
      {"stator limit disabled", Id::Config_StatorCurrLimitEn, 0, false, 0, 20000, 1, 7000, 4000, 1000},
      {"derating", kNone, 0, true, 30, 3000, 1, 7000, 4000, 1000},
      {"derating, stator limit disabled", Id::Config_StatorCurrLimitEn, 0, true, 30, 3000, 1, 7000, 4000, 1000},
      {"derating to 0", kNone, 0, true, 0, 100, 1, 7000, 4000, 1000},
      {"stator limit 0", Id::Config_StatorCurrentLimit, 0, false, 0, 100, 1, 7000, 4000, 1000},
      {"whole amperes", Id::Config_StatorCurrentLimit, 45.5f, false, 0, 4500, 1, 7000, 4000, 1000},
      {"lower time 0", Id::Config_SupplyCurrentLowerTime, 0, false, 0, 12000, 1, 7000, 7000, 0},
      {"lower time 2.5 s", Id::Config_SupplyCurrentLowerTime, 2.5f, false, 0, 12000, 1, 7000, 4000, 2500},
      {"lower limit above the limit", Id::Config_SupplyCurrentLowerLimit, 100, false, 0, 12000, 1, 7000, 7000, 1000},
      {"lower limit 0", Id::Config_SupplyCurrentLowerLimit, 0, false, 0, 12000, 1, 7000, 100, 1000},
      {"supply limit 0", Id::Config_SupplyCurrentLimit, 0, false, 0, 12000, 1, 100, 100, 1000},
      {"supply limit disabled", Id::Config_SupplyCurrLimitEn, 0, false, 0, 12000, 0, 7000, 4000, 1000},
  };
  for (const Case& c : cases) {
    // A zeroed image stands for the defaults, as the first row shows. That is why a limit set to 0
    // gives 100 and not the default of 12000.
    std::memset(Words(), 0, sizeof fw().stores.imageA.config);
    if (c.id != kNone) {
      // The field's kind decides how the value is written: float settings as float bits, the
      // enables as plain integers.
      if (Config_ReadsSingle(Config_FindField(static_cast<uint16_t>(c.id))->kind)) {
        ApplyFloat(c.id, c.value);
      } else {
        Apply(c.id, static_cast<uint32_t>(c.value));
      }
    }
    fw().thermalDerating = {c.deratingLimit, c.derating ? kThermalDeratingActive : uint16_t{0}};
    CurrentLimiterPair& pair = fw().currentLimiters.pairs[1];
    Firmware_CurrentLimitThresholds(pair);
    // The stator limiter stays enabled in all rows; disabling its setting only raises the limit.
    // The supply limiter, by contrast, is switched off by its enable and keeps its limits.
    EXPECT_EQ(pair.stator.enable, 1) << c.name;
    EXPECT_EQ(pair.stator.lowerLimitTime, 0) << c.name;
    EXPECT_EQ(pair.stator.limit, c.statorLimit) << c.name;
    // The stator limiter has no second stage: its lower limit equals its limit and the lower time
    // is 0.
    EXPECT_EQ(pair.stator.lowerLimit, c.statorLimit) << c.name;
    EXPECT_EQ(pair.supply.enable, c.supplyEnable) << c.name;
    EXPECT_EQ(pair.supply.limit, c.supplyLimit) << c.name;
    EXPECT_EQ(pair.supply.lowerLimit, c.supplyLowerLimit) << c.name;
    // The setting is in seconds and the limiter counts milliseconds, so 2.5 becomes 2500.
    EXPECT_EQ(pair.supply.lowerLimitTime, c.lowerTimeMs) << c.name;
  }
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
