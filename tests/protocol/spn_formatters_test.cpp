/*
 * Turns raw signal numbers into text and checks the result against written-out tables, against
 * sibling formatters and against the C library. The table of enumerator texts comes first, and
 * later tests lean on it: two formatters are compared only with formatters whose texts that table
 * pins down. The remaining tests fix the number conversion the enumerated formatters share, the
 * boolean and plain number texts, and the small value classes that carry an enumerator. No state
 * passes between the tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "protocol/spn_formatters.hpp"
#include "protocol/spn_rows.hpp"

using namespace qorv::tarvane6::signals;

namespace {

// One formatter with the numbers it names. The list must not be empty and must rise by number,
// because the test takes its last pair as the upper end of the range to probe and its first text
// as a label.
struct EnumCase {
  // A plain function pointer from a double to a string, so enumerators reach it as doubles and are
  // converted back inside.
  SpnFormatter formatter;
  // Gaps in the numbers are meaningful: a number left out here is expected to give the invalid
  // text, as 26 is for the control modes.
  std::vector<std::pair<int, const char*>> texts;
};

// Every text of every enumerated formatter.
const EnumCase kEnumCases[] = {
    {&FormatBridgeOutput,
     {{0, "BridgeReq_Coast"}, {1, "BridgeReq_Brake"}, {6, "BridgeReq_Trapez"}, {7, "BridgeReq_FOCTorque"},
      {8, "BridgeReq_MusicTone"}, {9, "BridgeReq_FOCEasy"}, {12, "BridgeReq_FaultBrake"},
      {13, "BridgeReq_FaultCoast"}, {14, "BridgeReq_ActiveBrake"}, {15, "BridgeReq_VariableBrake"}}},
    {&FormatConnectedMotor,
     {{0, "Unknown"}, {1, "Osprin500_Integrated"}, {2, "Tharnak60_Integrated"}, {3, "Tharnak44_Integrated"},
      {4, "Gremlo_JST"}, {5, "Brushed_AB"}, {6, "Brushed_AC"}, {7, "Brushed_BC"}, {8, "NEO_JST"}, {9, "NEO550_JST"},
      {10, "VORTEX_JST"}}},
    {&FormatControlMode,
     {{0, "DisabledOutput"}, {1, "NeutralOut"}, {2, "StaticBrake"}, {3, "DutyCycleOut"}, {4, "PositionDutyCycle"},
      {5, "VelocityDutyCycle"}, {6, "GlidaraDutyCycle"}, {7, "DutyCycleFOC"}, {8, "PositionDutyCycleFOC"},
      {9, "VelocityDutyCycleFOC"}, {10, "GlidaraDutyCycleFOC"}, {11, "VoltageOut"}, {12, "PositionVoltage"},
      {13, "VelocityVoltage"}, {14, "GlidaraVoltage"}, {15, "VoltageFOC"}, {16, "PositionVoltageFOC"},
      {17, "VelocityVoltageFOC"}, {18, "GlidaraVoltageFOC"}, {19, "TorqueCurrentFOC"},
      {20, "PositionTorqueCurrentFOC"}, {21, "VelocityTorqueCurrentFOC"}, {22, "GlidaraTorqueCurrentFOC"},
      {23, "Follower"}, {24, "Reserved"}, {25, "CoastOut"}, {27, "MusicTone"}, {28, "GlidaraVelocityDutyCycle"},
      {29, "GlidaraVelocityDutyCycleFOC"}, {30, "GlidaraVelocityVoltage"}, {31, "GlidaraVelocityVoltageFOC"},
      {32, "GlidaraVelocityTorqueCurrentFOC"}, {33, "GlidaraExpoDutyCycle"}, {34, "GlidaraExpoDutyCycleFOC"},
      {35, "GlidaraExpoVoltage"}, {36, "GlidaraExpoVoltageFOC"}, {37, "GlidaraExpoTorqueCurrentFOC"}}},
    {&FormatDeviceEnable,
     {{0, "Disabled"}, {1, "Enabled"}}},
    {&FormatExternalFeedbackSensorSource,
     {{0, "Commutation"}, {1, "RemoteEncorix"}, {2, "RemoteAuklin2_Yaw"}, {3, "RemoteAuklin2_Pitch"},
      {4, "RemoteAuklin2_Roll"}, {5, "FusedEncorix"}, {6, "SyncEncorix"}, {7, "Quadrature"}, {8, "PulseWidth"},
      {9, "RemotePinnixPWM1"}, {10, "RemotePinnixPWM2"}, {11, "RemotePinnixQuadrature"}, {12, "FusedPinnixPWM1"},
      {13, "FusedPinnixPWM2"}, {14, "FusedPinnixQuadrature"}, {15, "SyncPinnixPWM1"}, {16, "SyncPinnixPWM2"}}},
    {&FormatForwardLimitSource,
     {{0, "LimitSwitchPin"}, {1, "RemoteDrakmor"}, {2, "RemoteQuillet"}, {3, "Disabled"}, {4, "RemoteEncorix"},
      {6, "RemoteLumetra"}, {7, "RemotePinnixS1"}, {8, "RemotePinnixS2"}}},
    {&FormatReverseLimitSource,
     {{0, "LimitSwitchPin"}, {1, "RemoteDrakmor"}, {2, "RemoteQuillet"}, {3, "Disabled"}, {4, "RemoteEncorix"},
      {6, "RemoteLumetra"}, {7, "RemotePinnixS1"}, {8, "RemotePinnixS2"}}},
    {&FormatGravityType,
     {{0, "Elevator_Static"}, {1, "Arm_Cosine"}}},
    {&FormatLed1OnColor,
     {{0, "Off"}, {1, "Red"}, {2, "Green"}, {3, "Orange"}, {4, "Blue"}, {5, "Pink"}, {6, "Cyan"}, {7, "White"}}},
    {&FormatLed1OffColor,
     {{0, "Off"}, {1, "Red"}, {2, "Green"}, {3, "Orange"}, {4, "Blue"}, {5, "Pink"}, {6, "Cyan"}, {7, "White"}}},
    {&FormatLed2OnColor,
     {{0, "Off"}, {1, "Red"}, {2, "Green"}, {3, "Orange"}, {4, "Blue"}, {5, "Pink"}, {6, "Cyan"}, {7, "White"}}},
    {&FormatLed2OffColor,
     {{0, "Off"}, {1, "Red"}, {2, "Green"}, {3, "Orange"}, {4, "Blue"}, {5, "Pink"}, {6, "Cyan"}, {7, "White"}}},
    {&FormatStaticFeedforwardSign,
     {{0, "UseVelocitySign"}, {1, "UseClosedLoopSign"}}},
    {&FormatSystemState,
     {{0, "Bootup_0"}, {1, "Bootup_1"}, {2, "Bootup_2"}, {3, "Bootup_3"}, {4, "Bootup_4"}, {5, "Bootup_5"},
      {6, "Bootup_6"}, {7, "Bootup_7"}, {8, "BootBeep"}, {9, "ControlDisabled"}, {10, "ControlEnabled"},
      {11, "ControlEnabled_11"}, {12, "Fault"}, {13, "Recover"}, {15, "Production"}}},
    {&FormatMagnetHealth,
     {{0, "Magnet_Invalid"}, {1, "Magnet_Red"}, {2, "Magnet_Orange"}, {3, "Magnet_Green"}}},
    {&FormatSensorDirection,
     {{0, "CounterClockwise_Positive"}, {1, "Clockwise_Positive"}}},
    {&FormatSignalState,
     {{0, "Floating"}, {1, "Low"}, {2, "High"}}},
    {&FormatFloatDetect,
     {{0, "Float Detect"}, {1, "Pull High"}, {2, "Pull Low"}, {3, "Bus Keeper"}}},
    {&FormatMeasurementHealth,
     {{0, "Good"}, {1, "Limited"}, {2, "Bad"}}},
    {&FormatUpdateMode,
     {{0, "ShortRange100Hz"}, {1, "ShortRangeUserFreq"}, {2, "LongRangeUserFreq"}}},
    {&FormatEnabled,
     {{0, "Disabled"}, {1, "Enabled"}}},
    {&FormatBrushedMotorWiring,
     {{0, "Leads_A_and_B"}, {1, "Leads_A_and_C"}, {2, "Leads_B_and_C"}}},
    {&FormatDifferentialSensorSource,
     {{0, "Disabled"}, {1, "RemoteDrakmor_Diff"}, {2, "RemoteAuklin2_Yaw"}, {3, "RemoteAuklin2_Pitch"},
      {4, "RemoteAuklin2_Roll"}, {5, "RemoteEncorix"}}},
    {&FormatLimitType,
     {{0, "NormallyOpen"}, {1, "NormallyClosed"}}},
    {&FormatMotorArrangement,
     {{0, "Disabled"}, {1, "Gremlo_JST"}, {2, "Brushed_DC"}, {5, "NEO_JST"}, {6, "NEO550_JST"}, {7, "VORTEX_JST"}}},
    {&FormatNeutralMode,
     {{0, "Coast"}, {1, "Brake"}}},
    {&FormatCloseState,
     {{0, "CloseWhenNotFloating"}, {1, "CloseWhenFloating"}, {2, "CloseWhenNotHigh"}, {3, "CloseWhenHigh"},
      {4, "CloseWhenNotLow"}, {5, "CloseWhenLow"}}},
    {&FormatSensorPhase,
     {{0, "Aligned"}, {1, "Opposed"}}},
    {&FormatExternalMotorTempStatus,
     {{0, "Collecting"}, {1, "Disconnected"}, {2, "Too Hot"}, {3, "Normal"}, {4, "Not Used"},
      {5, "Wrong Motor Or Shorted"}}},
    {&FormatLimitState,
     {{0, "Closed To Ground"}, {1, "Open"}}},
    {&FormatZrcLock,
     {{0, "Zrc_Unlocked"}, {1, "Zrc_Locked"}}},
    {&FormatPidOutputMode,
     {{0, "DutyCycle"}, {1, "Voltage"}, {2, "TorqueCurrentFOC"}}},
    {&FormatClosedLoopMode,
     {{0, "Position"}, {1, "Velocity"}}},
    {&FormatRotorPolarity,
     {{0, "PositiveIsCounterClockwise"}, {1, "PositiveIsClockwise"}}},
    {&FormatMotorOutputStatus,
     {{0, "Unknown"}, {1, "Off"}, {2, "StaticBraking"}, {3, "Motoring"}, {4, "DiscordantMotoring"},
      {5, "RegenBraking"}}},
};

// Walks each table twice: first over the listed pairs, then over the whole integer range around
// them. The second pass is what notices a formatter that names a number its table does not list.
TEST(Formatters, EveryEnumeratorText) {
  for (const EnumCase& c : kEnumCases) {
    for (const auto& [value, text] : c.texts) {
      // The formatter returns a string object, so this compares characters and not addresses.
      EXPECT_EQ(c.formatter(value), text) << value;
      // Truncation toward zero: a fraction above names the same enumerator.
      EXPECT_EQ(c.formatter(value + 0.75), text) << value;
    }
    // Every other value from -1 to one past the last names no enumerator.
    for (int value = -1; value <= c.texts.back().first + 1; ++value) {
      // A linear search is enough for such short lists. For the control modes the range runs from
      // -1 to 38, and the search finds nothing for -1, 26 and 38.
      const bool listed = std::any_of(c.texts.begin(), c.texts.end(), [&](const auto& t) { return t.first == value; });
      if (!listed) {
        // The first text of the table goes into the message because a function pointer would print
        // only as an address.
        EXPECT_EQ(c.formatter(value), "Invalid Value") << c.texts[0].second << " " << value;
      }
    }
  }
  // Every formatter of the table is covered: these, the two below and the three number formatters.
  EXPECT_EQ(std::size(kEnumCases) + 2 + 3, std::size(table::kFormatters));
}

// Both formatters here are expected to follow another one, so a text changed in the source table
// must show up in them too. Comparing the outputs keeps the long lists from being written twice.
TEST(Formatters, TablesBuiltFromOthers) {
  // The differential control modes are the control modes 0 to 25.
  for (int value = -1; value <= 38; ++value) {
    // At 27 the two part: the control mode formatter gives MusicTone while the differential one
    // must give the invalid text. At -1 both sides are invalid, which the left branch of the
    // condition already yields.
    EXPECT_EQ(FormatDifferentialControlMode(value), value <= 25 ? FormatControlMode(value) : "Invalid Value") << value;
  }
  // The feedback sources are the rotor sensor and the external sources but quadrature and pulse width.
  EXPECT_EQ(FormatFeedbackSensorSource(0), "RotorSensor");
  // Starts at 1 because 0 is the number with a different text in each formatter, RotorSensor here
  // and Commutation there. It ends at 17, one past the last source, where both must be invalid.
  for (int value = 1; value <= 17; ++value) {
    EXPECT_EQ(FormatFeedbackSensorSource(value),
              value == 7 || value == 8 ? "Invalid Value" : FormatExternalFeedbackSensorSource(value))
        << value;
  }
  // Kept out of the loop above, which covers positive numbers only.
  EXPECT_EQ(FormatFeedbackSensorSource(-1), "Invalid Value");
}

// Fixes how a double becomes a 32-bit enumerator. A plain C++ cast is undefined for NaN and for
// values out of range, so the result for those has to be a defined one, INT32_MIN, whatever the
// platform would do.
TEST(Formatters, EnumeratorConversion) {
  EXPECT_EQ(FormatControlMode(37.9), "GlidaraExpoTorqueCurrentFOC");
  // Truncation toward zero makes -0.5 the enumerator 0. Rounding down would give -1 and the
  // invalid text.
  EXPECT_EQ(FormatControlMode(-0.5), "DisabledOutput");
  EXPECT_EQ(FormatControlMode(38), "Invalid Value");
  EXPECT_EQ(FormatControlMode(26), "Invalid Value");
  EXPECT_EQ(FormatFeedbackSensorSource(7), "Invalid Value");
  EXPECT_EQ(FormatExternalFeedbackSensorSource(7), "Quadrature");

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The range is judged after the fraction is dropped: 2147483647.9 still fits as INT32_MAX, while
  // 2147483648.0 does not and becomes INT32_MIN. On the negative side -2147483648.9 truncates to
  // INT32_MIN itself, so it gives the same number as a value that is out of range.
  const std::pair<double, int32_t> conversions[] = {
      {3.9, 3},          {-3.9, -3},          {3e10, INT32_MIN},          {-3e10, INT32_MIN},
      {nan, INT32_MIN},  {inf, INT32_MIN},    {-inf, INT32_MIN},          {2147483647.9, INT32_MAX},
      {2147483648.0, INT32_MIN}, {-2147483648.9, INT32_MIN}, {-2147483649.0, INT32_MIN}, {-0.0, 0},
  };
  for (const auto& [value, integer] : conversions) {
    // The three checks hold the direct conversion, the integer text and the enumerator text to the
    // same integer, so that one input cannot be read differently by two formatters.
    EXPECT_EQ(ToEnumerator(value), integer) << value;
    EXPECT_EQ(FormatInteger(value), std::to_string(integer)) << value;
    EXPECT_EQ(FormatControlMode(value), ControlModeValue(integer).ToString()) << value;
  }
  EXPECT_EQ(FormatInteger(3e10), "-2147483648");
  EXPECT_EQ(FormatInteger(nan), "-2147483648");
  EXPECT_EQ(FormatInteger(-3.9), "-3");
  // NaN becomes INT32_MIN, which no table lists, so it ends in the invalid text and not in that of
  // enumerator 0.
  EXPECT_EQ(FormatSensorDirection(nan), "Invalid Value");
}

// A boolean is a comparison with zero and not a truncation. That is why 1e-300 is True although
// its integer part is 0, why NaN, unequal to everything, is True, and why negative zero is False.
TEST(Formatters, BooleanAndDefault) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(FormatBoolean(nan), "True");
  EXPECT_EQ(FormatBoolean(-0.0), "False");
  EXPECT_EQ(FormatBoolean(0.0), "False");
  EXPECT_EQ(FormatBoolean(1e-300), "True");
  EXPECT_EQ(FormatBoolean(-1), "True");

  EXPECT_EQ(FormatDefault(1), "1.000000");
  EXPECT_EQ(FormatDefault(12.5), "12.500000");
  // Rounding to six decimals leaves only zeros, but the sign of the input stays in the text.
  EXPECT_EQ(FormatDefault(-0.0000004), "-0.000000");
  const std::string largest = FormatDefault(DBL_MAX);
  // DBL_MAX has 309 digits before the point; the point and six decimals add 7, giving 316
  // characters. A formatter with a short fixed buffer would cut this.
  EXPECT_EQ(largest.size(), 309u + 7u);
  EXPECT_EQ(largest.substr(0, 6), "179769");
  EXPECT_EQ(largest.substr(309), ".000000");
  EXPECT_EQ(FormatDefault(-DBL_MAX), "-" + largest);

  // The same text as the C library's "%f", for awkward values too.
  const double values[] = {0.0,      -0.0,          0.5,     2.5e-7,   -2.5e-7, 0.0000005, 1.0000005,
                           123456.7, 1e15,          1e22,    3.4e38,   DBL_MIN, 0.1,       281474976.7104,
                           nan,      -nan,          std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), DBL_MAX};
  for (double value : values) {
    // The longest text written here is that of DBL_MAX, 316 characters and the terminator, so 400
    // is enough. A larger value set must keep within this size.
    char expected[400];
    std::snprintf(expected, sizeof expected, "%f", value);
    // The expected text is made at run time because the spelling of NaN and infinity belongs to
    // the C library in use.
    EXPECT_EQ(FormatDefault(value), expected) << value;
  }
}

TEST(Formatters, EnumValueClasses) {
  // The serialized form is a fixed prefix and the decimal number, negative sign included. It does
  // not ask whether the number names an enumerator, unlike the display text.
  EXPECT_EQ(Led2OffColorValue{7}.Serialize(), "u_7");
  EXPECT_EQ(Led2OffColorValue{-1}.Serialize(), "u_-1");
  EXPECT_EQ(Led2OffColorValue{7}.ToString(), "White");
  EXPECT_EQ(ControlModeValue{INT32_MIN}.Serialize(), "u_-2147483648");
  // A value built without a number must start at 0 and not hold whatever was in memory.
  EXPECT_EQ(ControlModeValue{}.value, 0);

  // Serialize is the one virtual operation, with one body for every class.
  const BridgeOutputValue bridge{6};
  // 14 lies in the gap between 13 and 15 of the state table, so this object serializes normally
  // yet has no name.
  const System_StateValue state{14};
  const DifferentialControlModeValue differential{27};
  // The pointers are of the interface type and refer to the locals above, so the calls below go
  // through virtual dispatch and own nothing.
  const qorv::tarvane6::ISerializable* values[] = {&bridge, &state, &differential};
  EXPECT_EQ(values[0]->Serialize(), "u_6");
  EXPECT_EQ(values[1]->Serialize(), "u_14");
  EXPECT_EQ(values[2]->Serialize(), "u_27");
  EXPECT_EQ(bridge.ToString(), "BridgeReq_Trapez");
  EXPECT_EQ(state.ToString(), "Invalid Value");
  EXPECT_EQ(differential.ToString(), "Invalid Value");  // MusicTone is no differential mode
  EXPECT_EQ(ControlModeValue{27}.ToString(), "MusicTone");
  EXPECT_EQ(ReverseLimitSourceValue{8}.ToString(), "RemotePinnixS2");
  // The same number 0 is read by two classes with different tables, which shows that each class
  // uses its own formatter.
  EXPECT_EQ(FeedbackSensorSourceValue{0}.ToString(), "RotorSensor");
  EXPECT_EQ(ExternalFeedbackSensorSourceValue{0}.ToString(), "Commutation");
}

}  // namespace
