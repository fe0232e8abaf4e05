/*
 * Checks the signal name, units and summary lookups against the rows of signal_texts.def and
 * against expectations written out by hand. The row ids are pulled straight from the .def file, so
 * the totals and the fault comparison notice a row that is added or dropped, while the sample
 * rows, gain slots and fault groups pin exact texts. The last test sets the units beside those of
 * the descriptor table. The tests share only constant tables, so they can run in any order. Adding
 * or removing a row means updating the totals here as well.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "protocol/spn_descriptor.hpp"
#include "signals/signal_texts.hpp"

using qorv::tarvane6::signals::GetSpnName;
using qorv::tarvane6::signals::GetSpnSummary;
using qorv::tarvane6::signals::GetSpnUnits;

namespace {

constexpr uint32_t kAllIds[] = {
#define TARVANE_SIGNAL_TEXT(spn, name, units, summary) spn,
#include "signals/data/signal_texts.def"
#undef TARVANE_SIGNAL_TEXT
};

// What a lookup gives for an id without a row. It differs from an empty text: a row without units,
// such as 614, gives "" and still counts as found.
constexpr const char* kInvalid = "Invalid Value";

// 613 and 2889 lie just outside the low rows 614 to 2888, and 10000 and 10121 just outside the
// fault rows 10001 to 10120. 10016 and 10097 start the two gaps where a fault group is absent. The
// last two values are the largest signed and unsigned 32-bit numbers, so an id far beyond the
// table has to miss too.
TEST(SignalTexts, IdsWithoutRowGiveInvalidValue) {
  // Below, between and above the rows, and the gaps inside the fault range.
  const uint32_t ids[] = {0, 1, 613, 2033, 2889, 10000, 10016, 10097, 10121, 0x7FFFFFFF, 0xFFFFFFFF};
  for (uint32_t id : ids) {
    EXPECT_EQ(GetSpnName(id), kInvalid) << id;
    EXPECT_EQ(GetSpnUnits(id), kInvalid) << id;
    EXPECT_EQ(GetSpnSummary(id), kInvalid) << id;
  }
}

// Spot checks with literal texts. Characters outside ASCII are written as byte escapes, so the
// expected bytes don't depend on how the compiler reads the source encoding. 1016 and 1018 share
// one name, which shows that the id identifies a row and the name does not.
TEST(SignalTexts, Rows) {
  struct Case {
    uint32_t id;
    const char* name;
    const char* units;
    const char* summary;  // null: not checked
  };
  const Case cases[] = {
      {614, "System_State", "", "System state of the device."},
      {635, "ResetFlags", "", "This signal needs a summary"},
      {737, "Version", "", "Full Version of firmware in device.  The format is a four byte value."},
      {985, "NoMotionCount", "", "The number of times a no-motion event occurred, wraps at 15."},
      {2055, "ControlMode", "", "The active control mode of the motor controller."},
      {2066, "PIDVelocity_Reference", "rotations per second",
       "Input velocity of PID controller when PID'ing to a velocity."},
      {2128, "MotorKT", "Nm/A", "The torque constant (K_T) of the motor."},
      {2129, "MotorKV", "RPM/V", "The velocity constant (K_V) of the motor."},
      {2198, "GlidaraCruiseVelocity", "rot per sec", nullptr},
      {2199, "GlidaraAcceleration", "rot per sec\xC2\xB2", nullptr},
      {2200, "GlidaraJerk", "rot per sec\xC2\xB3", nullptr},
      {2202, "GlidaraExpo_kA", "V/rps\xC2\xB2", nullptr},
      {2047, "Acceleration", "rotations per second\xC2\xB2", nullptr},
      {983, "Temperature", "\xE2\x84\x83", nullptr},
      {2888, "RawPulseWidthVelocity", "rotations per second", nullptr},
      {2849, "FiveVRailVoltage", "Volts", nullptr},
      {1016, "SetPosition", "rotations", nullptr},
      {1018, "SetPosition", "rotations", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetSpnName(c.id), c.name) << c.id;
    EXPECT_EQ(GetSpnUnits(c.id), c.units) << c.id;
    // Only the summary may be left out of a case; the name and units are compared for all of them.
    if (c.summary != nullptr) {
      EXPECT_EQ(GetSpnSummary(c.id), c.summary) << c.id;
    }
  }
  // The length is given explicitly: one visible character, but three bytes in the returned text.
  EXPECT_EQ(GetSpnUnits(983), std::string("\xE2\x84\x83", 3));
}

// Three slots start 8 ids apart, with seven gains followed by the gravity type. For example, slot
// base 2139 puts kD at 2139 + 2 = 2141 and GravityType at 2139 + 7 = 2146. The order of both
// arrays is therefore the id order within a slot.
TEST(SignalTexts, GainSlotsShareNamesAndSummaries) {
  const char* names[] = {"kP", "kI", "kD", "kS", "kV", "kA", "kG"};
  const char* summaries[] = {"Proportional Gain.",           "Integral Gain.",
                             "Derivative Gain.",             "Static Feedforward Gain.",
                             "Velocity Feedforward Gain.",   "Acceleration Feedforward Gain.",
                             "Gravity Feedforward/Feedback Gain."};
  for (uint32_t base : {2131u, 2139u, 2147u}) {
    for (uint32_t i = 0; i < 7; ++i) {
      EXPECT_EQ(GetSpnName(base + i), names[i]) << base + i;
      EXPECT_EQ(GetSpnUnits(base + i), "") << base + i;
      EXPECT_EQ(GetSpnSummary(base + i), summaries[i]) << base + i;
    }
    // The eighth id of a slot has its own name, so it stays outside the loop; only its name is
    // checked here.
    EXPECT_EQ(GetSpnName(base + 7), "GravityType") << base + 7;
  }
}

// Each fault gives three rows: its live flag, its sticky flag and the request
// that clears the sticky flag, all from one name and one summary.
struct FaultGroup {
  // Id of the live flag; the sticky flag is base + 1 and the clear request base + 2.
  uint32_t base;
  // The part after the prefix: "Hardware" becomes Fault_Hardware, StickyFault_Hardware and
  // ClearStickyFault_Hardware.
  const char* name;
  const char* summary;
};
// Bases rise by 3, except for the jumps from 10013 to 10019 and from 10094 to 10100. A new group
// must keep its three ids clear of its neighbours and raises the fault counts in the tests below.
const FaultGroup kFaultGroups[] = {
    {10001, "Hardware", "Hardware fault occurred"},
    {10004, "ProcTemp", "Processor temperature exceeded limit"},
    {10007, "DeviceTemp", "Device temperature exceeded limit"},
    {10010, "Undervoltage", "Device supply voltage dropped to near brownout levels"},
    {10013, "BootDuringEnable", "Device boot while detecting the enable signal"},
    {10019, "BootupAccelerometer", "Bootup checks failed: Accelerometer"},
    {10022, "BootupGyroscope", "Bootup checks failed: Gyroscope"},
    {10025, "BootupMagnetometer", "Bootup checks failed: Magnetometer"},
    {10028, "BootIntoMotion", "Motion Detected during bootup."},
    {10031, "DataAcquiredLate", "Motion stack data acquisition was slower than expected"},
    {10034, "LoopTimeSlow", "Motion stack loop time was slower than expected."},
    {10037, "SaturatedMagnetometer", "Magnetometer values are saturated"},
    {10040, "SaturatedAccelerometer", "Accelerometer values are saturated"},
    {10043, "SaturatedGyroscope", "Gyroscope values are saturated"},
    {10046, "BadMagnet", "The magnet distance is not correct or magnet is missing"},
    {10049, "BridgeBrownout", "Bridge was disabled most likely due to supply voltage dropping too low."},
    {10052, "RemoteSensorReset", "The remote sensor has reset."},
    {10055, "MissingDifferentialDrakmor",
     "The remote Skarn used for differential control is not present on CAN Bus."},
    {10058, "RemoteSensorPosOverflow",
     "The remote sensor position has overflowed. Because of the nature of remote sensors, it is possible for the "
     "remote sensor position to overflow beyond what is supported by the status signal frame. However, this is "
     "rare and cannot occur over the course of an ZRC match under normal use."},
    {10061, "OverSupplyV", "Supply Voltage has exceeded the maximum voltage rating of device."},
    {10064, "UnstableSupplyV",
     "Supply Voltage is unstable.  Ensure you are using a battery and current limited power supply."},
    {10067, "ReverseHardLimit", "Reverse limit switch has been asserted.  Output is set to neutral."},
    {10070, "ForwardHardLimit", "Forward limit switch has been asserted.  Output is set to neutral."},
    {10073, "ReverseSoftLimit", "Reverse soft limit has been asserted.  Output is set to neutral."},
    {10076, "ForwardSoftLimit", "Forward soft limit has been asserted.  Output is set to neutral."},
    {10079, "MissingSoftLimitRemote", "The remote soft limit device is not present on CAN Bus."},
    {10082, "MissingHardLimitRemote", "The remote limit switch device is not present on CAN Bus."},
    {10085, "RemoteSensorDataInvalid",
     "The remote sensor's data is no longer trusted. This can happen if the remote sensor disappears from the CAN "
     "bus or if the remote sensor indicates its data is no longer valid, such as when a Encorix's magnet strength "
     "falls into the \"red\" range."},
    {10088, "FusedSensorOutOfSync",
     "The remote sensor used for fusion has fallen out of sync to the local sensor. A re-synchronization has "
     "occurred, which may cause a discontinuity. This typically happens if there is significant slop in the "
     "mechanism, or if the RotorToSensorRatio configuration parameter is incorrect."},
    {10091, "StatorCurrLimit", "Stator current limit occured."},
    {10094, "SupplyCurrLimit", "Supply current limit occured."},
    {10100, "StaticBrakeDisabled",
     "Static brake was momentarily disabled due to excessive braking current while disabled."},
    {10103, "BridgeShort", "Bridge was disabled most likely due to a short in the motor leads."},
    {10106, "HallSensorMissing",
     "Hall sensor signals are invalid.  Check hall sensor and cabling.  This fault can be used to detect when hall "
     "cable is unplugged."},
    {10109, "DriveDisabledHallSensor",
     "Hall sensor signals are invalid during motor drive, so motor was disabled.  Check hall sensor and cabling."},
    {10112, "MotorTempSensorMissing", "Motor temperature signal appears to not be connected."},
    {10115, "MotorTempSensorTooHot", "Motor temperature signal indicates motor is too hot."},
    {10118, "5V", "Pinnix has detected a 5V fault. This may be due to overcurrent or a short-circuit."},
};

// Works in both directions: the ids built from the groups must have the composed texts, and the
// table must hold no fault id that the groups lack.
TEST(SignalTexts, FaultRowsFollowTheirGroups) {
  std::set<uint32_t> expectedIds;
  for (const FaultGroup& g : kFaultGroups) {
    const std::string name = g.name;
    const std::string summary = g.summary;
    const std::string names[] = {"Fault_" + name, "StickyFault_" + name, "ClearStickyFault_" + name};
    const std::string summaries[] = {summary, summary, "Clear sticky fault: " + summary};
    // The offset selects the id and the texts together. For base 10013, 10013 is
    // Fault_BootDuringEnable, 10014 is StickyFault_BootDuringEnable and 10015 is
    // ClearStickyFault_BootDuringEnable, the last with the prefixed summary.
    for (uint32_t i = 0; i < 3; ++i) {
      const uint32_t id = g.base + i;
      expectedIds.insert(id);
      EXPECT_EQ(GetSpnName(id), names[i]) << id;
      EXPECT_EQ(GetSpnUnits(id), "") << id;
      EXPECT_EQ(GetSpnSummary(id), summaries[i]) << id;
    }
  }
  std::set<uint32_t> tableIds;
  for (uint32_t id : kAllIds) {
    // There is no upper bound, so a row added above 10120 makes the two sets differ instead of
    // going unnoticed.
    if (id >= 10001) tableIds.insert(id);
  }
  // 38 groups of three ids. Overlapping groups would collapse in the set and give a smaller
  // number.
  EXPECT_EQ(expectedIds.size(), 114u);
  EXPECT_EQ(tableIds, expectedIds);
  // A literal check that doesn't rely on the composing above: 10118 + 2 = 10120.
  EXPECT_EQ(GetSpnName(10120), "ClearStickyFault_5V");
}

// Totals over the rows as listed, duplicates included. The two id ranges must account for the
// whole table: 309 + 114 = 423.
TEST(SignalTexts, TotalsOfTheTable) {
  int low = 0;
  int faults = 0;
  int emptyUnits = 0;
  // Keyed by the exact text, so "s" and "seconds", or "V" and "Volts", are counted apart.
  std::map<std::string, int> unitsCount;
  std::map<std::string, int> nameCount;
  for (uint32_t id : kAllIds) {
    if (id >= 614 && id <= 2888) ++low;
    if (id >= 10001 && id <= 10120) ++faults;
    const std::string name = GetSpnName(id);
    const std::string units = GetSpnUnits(id);
    const std::string summary = GetSpnSummary(id);
    // Every row is found by the lookups and has a name and a summary.
    EXPECT_NE(name, kInvalid) << id;
    EXPECT_FALSE(name.empty()) << id;
    EXPECT_FALSE(summary.empty()) << id;
    EXPECT_NE(summary, kInvalid) << id;
    ++nameCount[name];
    if (units.empty()) {
      ++emptyUnits;
    } else {
      // Units that came back as "Invalid Value" would land here under their own key and fail the
      // map comparison below.
      ++unitsCount[units];
    }
  }
  EXPECT_EQ(std::size(kAllIds), 423u);
  EXPECT_EQ(low, 309);
  EXPECT_EQ(faults, 114);
  EXPECT_EQ(emptyUnits, 244);

  // Number of ids per units text.
  const std::map<std::string, int> expectedUnits = {
      {"rotations", 31},
      {"A", 23},
      {"V", 19},
      {"deg", 18},
      {"rotations per second", 17},
      {"fractional", 16},
      {"seconds", 9},
      {"dps", 6},
      {"uT", 6},
      {"\xE2\x84\x83", 5},
      {"m", 4},
      {"deg per rotation", 3},
      {"g", 3},
      {"rotations per second\xC2\xB2", 3},
      {"s", 2},
      {"scalar", 2},
      {"Hz", 2},
      {"us", 2},
      {"Nm/A", 1},
      {"RPM/V", 1},
      {"rot per sec", 1},
      {"rot per sec\xC2\xB2", 1},
      {"rot per sec\xC2\xB3", 1},
      {"V/rps", 1},
      {"V/rps\xC2\xB2", 1},
      {"Volts", 1},
  };
  // Whole maps are compared, so an unexpected units text fails just as a wrong count does.
  EXPECT_EQ(unitsCount, expectedUnits);
  EXPECT_EQ(unitsCount.size(), 26u);
  int withUnits = 0;
  for (const auto& [text, count] : unitsCount) withUnits += count;
  // Rows with units and rows without them make up the table: 179 + 244 = 423.
  EXPECT_EQ(withUnits, 179);

  // Indexing a missing name inserts a zero, so a vanished name fails as 0 against the expected
  // count. The three kP rows are those of the three gain slots.
  EXPECT_EQ(nameCount["SupplyVoltage"], 5);
  EXPECT_EQ(nameCount["kP"], 3);
  EXPECT_EQ(nameCount["SensorDirection"], 4);
}

// The texts and the signal descriptor table name the same units for every id
// both of them hold.
TEST(SignalTexts, UnitsAgreeWithTheDescriptorTable) {
  int compared = 0;
  // Runs slightly past the last row, 10120, and stays well within the 16 bits the id is narrowed
  // to for the descriptor call.
  for (uint32_t id = 0; id <= 10123; ++id) {
    const std::string units = qorv::tarvane6::signals::GetSpnUnits(id);
    // Skips ids without a row. Rows with empty units go on, and their descriptor must have empty
    // units too.
    if (units == kInvalid) continue;
    // A new zeroed record for each id, so units left from the previous one can't make the
    // comparison pass.
    SignalResult holder{};
    const auto descriptor =
        qorv::tarvane6::signals::DescribeSpnById(static_cast<uint16_t>(id), 3, &holder, nullptr);
    // An id the descriptor table refuses is passed over without a failure here; the count after
    // the loop is what exposes it.
    if (descriptor.status != 0) continue;
    EXPECT_EQ(units, holder.units) << id;
    ++compared;
  }
  // Equal to the number of table rows, so each row has a descriptor. As the loop visits an id
  // once, it also shows that no two rows share an id.
  EXPECT_EQ(compared, 423);
}

}  // namespace
