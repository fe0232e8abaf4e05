/*
 * Turns decoded signal values into display text: a fixed-point number, an integer, a boolean, or
 * the name of an enumerator. A value arrives as a double, is truncated to a 32-bit integer where
 * an enumerator or integer is wanted, and is then looked up in a constant table whose positions
 * are the enumerator values. Formatters without a value class read their table directly, while the
 * others build a temporary value class and return its ToString, so both routes to a name share one
 * rule. Negative numbers, gaps and numbers past the end of a table come out as one common text
 * instead of an error. There is no mutable state, so calls may come in any order.
 */
#include "protocol/spn_formatters.hpp"

#include <charconv>
#include <span>

namespace qorv::tarvane6::signals {
namespace {

// Shared by the table lookup and by FeedbackSensorSourceValue::ToString, which rejects two values
// that its table does name, so the text is the same whichever check refuses the value.
constexpr const char* kInvalidValue = "Invalid Value";

// Enumerator texts indexed by value; a null entry is a gap that names no enumerator.
using EnumTexts = std::span<const char* const>;

// The order of the tests matters: the sign is checked before the cast, because a negative number
// cast to size_t would become huge, and the bound is checked before the element is read. The null
// test comes last, since constructing a std::string from a null pointer is undefined. With
// kLimitSource, 5 stops at the null test and 9 at the bound, and both give the invalid text.
std::string EnumText(EnumTexts texts, int32_t value) {
  if (value >= 0 && static_cast<size_t>(value) < texts.size() && texts[value] != nullptr) return texts[value];
  return kInvalidValue;
}

// Fractions are dropped, not rounded: 2.9 selects entry 2, and -0.5 becomes 0 and so selects the
// first entry. NaN and out-of-range numbers arrive as INT32_MIN, which the sign test of the other
// overload turns away.
std::string EnumText(EnumTexts texts, double value) { return EnumText(texts, ToEnumerator(value)); }

// The number is not checked against a table, so a value without a name still serializes
// distinctly: 99 gives "u_99" and -1 gives "u_-1".
std::string SerializeEnumValue(int32_t value) { return "u_" + std::to_string(value); }

// In this and the following tables a text's position is its enumerator value, so inserting or
// removing an entry in the middle renames everything after it. The span takes its length from the
// array, so appending a text is enough to extend the accepted range.
constexpr const char* kMagnetHealth[] = {"Magnet_Invalid", "Magnet_Red", "Magnet_Orange", "Magnet_Green"};
constexpr const char* kSensorDirection[] = {"CounterClockwise_Positive", "Clockwise_Positive"};
constexpr const char* kSignalState[] = {"Floating", "Low", "High"};
constexpr const char* kFloatDetect[] = {"Float Detect", "Pull High", "Pull Low", "Bus Keeper"};
constexpr const char* kMeasurementHealth[] = {"Good", "Limited", "Bad"};
constexpr const char* kUpdateMode[] = {"ShortRange100Hz", "ShortRangeUserFreq", "LongRangeUserFreq"};
constexpr const char* kEnabled[] = {"Disabled", "Enabled"};
constexpr const char* kBrushedMotorWiring[] = {"Leads_A_and_B", "Leads_A_and_C", "Leads_B_and_C"};
constexpr const char* kDifferentialSensorSource[] = {"Disabled",           "RemoteDrakmor_Diff", "RemoteAuklin2_Yaw",
                                                     "RemoteAuklin2_Pitch", "RemoteAuklin2_Roll", "RemoteEncorix"};
constexpr const char* kLimitType[] = {"NormallyOpen", "NormallyClosed"};
// The nulls hold places 3 and 4, which keeps NEO_JST at 5; dropping them would shift the later
// names.
constexpr const char* kMotorArrangement[] = {"Disabled", "Gremlo_JST", "Brushed_DC", nullptr,
                                             nullptr,    "NEO_JST",    "NEO550_JST", "VORTEX_JST"};
constexpr const char* kNeutralMode[] = {"Coast", "Brake"};
constexpr const char* kCloseState[] = {"CloseWhenNotFloating", "CloseWhenFloating", "CloseWhenNotHigh",
                                       "CloseWhenHigh",        "CloseWhenNotLow",   "CloseWhenLow"};
constexpr const char* kSensorPhase[] = {"Aligned", "Opposed"};
constexpr const char* kExternalMotorTempStatus[] = {"Collecting", "Disconnected", "Too Hot",
                                                    "Normal",     "Not Used",     "Wrong Motor Or Shorted"};
// Zero is the closed state here, so this signal cannot be read as a boolean where nonzero means
// closed.
constexpr const char* kLimitState[] = {"Closed To Ground", "Open"};
constexpr const char* kZrcLock[] = {"Zrc_Unlocked", "Zrc_Locked"};
constexpr const char* kPidOutputMode[] = {"DutyCycle", "Voltage", "TorqueCurrentFOC"};
constexpr const char* kClosedLoopMode[] = {"Position", "Velocity"};
constexpr const char* kRotorPolarity[] = {"PositiveIsCounterClockwise", "PositiveIsClockwise"};
constexpr const char* kMotorOutputStatus[] = {"Unknown",  "Off", "StaticBraking", "Motoring", "DiscordantMotoring",
                                              "RegenBraking"};

// Values 2 to 5 and 10 to 11 are gaps. They keep BridgeReq_Trapez at 6 and BridgeReq_FaultBrake at
// 12.
constexpr const char* kBridgeOutput[] = {
    "BridgeReq_Coast",      "BridgeReq_Brake",      nullptr,                 nullptr,
    nullptr,                nullptr,                "BridgeReq_Trapez",      "BridgeReq_FOCTorque",
    "BridgeReq_MusicTone",  "BridgeReq_FOCEasy",    nullptr,                 nullptr,
    "BridgeReq_FaultBrake", "BridgeReq_FaultCoast", "BridgeReq_ActiveBrake", "BridgeReq_VariableBrake"};
constexpr const char* kConnectedMotor[] = {
    "Unknown",    "Osprin500_Integrated", "Tharnak60_Integrated", "Tharnak44_Integrated",
    "Gremlo_JST", "Brushed_AB",           "Brushed_AC",           "Brushed_BC",
    "NEO_JST",    "NEO550_JST",           "VORTEX_JST"};
// The positions must stay in step with kByControlMode in spn_rows.hpp, which is indexed by the
// same numbers. For example, PositionVoltage is 12 here, and entry 12 there chooses member 1, the
// voltage member. Place 26 is a gap, so MusicTone is 27.
constexpr const char* kControlMode[] = {
    "DisabledOutput",
    "NeutralOut",
    "StaticBrake",
    "DutyCycleOut",
    "PositionDutyCycle",
    "VelocityDutyCycle",
    "GlidaraDutyCycle",
    "DutyCycleFOC",
    "PositionDutyCycleFOC",
    "VelocityDutyCycleFOC",
    "GlidaraDutyCycleFOC",
    "VoltageOut",
    "PositionVoltage",
    "VelocityVoltage",
    "GlidaraVoltage",
    "VoltageFOC",
    "PositionVoltageFOC",
    "VelocityVoltageFOC",
    "GlidaraVoltageFOC",
    "TorqueCurrentFOC",
    "PositionTorqueCurrentFOC",
    "VelocityTorqueCurrentFOC",
    "GlidaraTorqueCurrentFOC",
    "Follower",
    "Reserved",
    "CoastOut",
    nullptr,
    "MusicTone",
    "GlidaraVelocityDutyCycle",
    "GlidaraVelocityDutyCycleFOC",
    "GlidaraVelocityVoltage",
    "GlidaraVelocityVoltageFOC",
    "GlidaraVelocityTorqueCurrentFOC",
    "GlidaraExpoDutyCycle",
    "GlidaraExpoDutyCycleFOC",
    "GlidaraExpoVoltage",
    "GlidaraExpoVoltageFOC",
    "GlidaraExpoTorqueCurrentFOC",
};
// The differential control modes are the control modes 0 to 25.
constexpr size_t kDifferentialControlModes = 26;
constexpr const char* kDeviceEnable[] = {"Disabled", "Enabled"};
constexpr const char* kExternalFeedbackSensorSource[] = {
    "Commutation",       "RemoteEncorix",      "RemoteAuklin2_Yaw",      "RemoteAuklin2_Pitch",
    "RemoteAuklin2_Roll", "FusedEncorix",      "SyncEncorix",            "Quadrature",
    "PulseWidth",        "RemotePinnixPWM1",   "RemotePinnixPWM2",       "RemotePinnixQuadrature",
    "FusedPinnixPWM1",   "FusedPinnixPWM2",    "FusedPinnixQuadrature",  "SyncPinnixPWM1",
    "SyncPinnixPWM2"};
// Serves both the forward and the reverse limit source, so a change here alters the texts of both.
constexpr const char* kLimitSource[] = {"LimitSwitchPin", "RemoteDrakmor",  "RemoteQuillet",  "Disabled", "RemoteEncorix",
                                        nullptr,          "RemoteLumetra",  "RemotePinnixS1", "RemotePinnixS2"};
constexpr const char* kGravityType[] = {"Elevator_Static", "Arm_Cosine"};
constexpr const char* kLedColor[] = {"Off", "Red", "Green", "Orange", "Blue", "Pink", "Cyan", "White"};
constexpr const char* kStaticFeedforwardSign[] = {"UseVelocitySign", "UseClosedLoopSign"};
// Value 14 is a gap, which leaves Production at 15.
constexpr const char* kSystemState[] = {"Bootup_0", "Bootup_1",        "Bootup_2",          "Bootup_3",
                                        "Bootup_4", "Bootup_5",        "Bootup_6",          "Bootup_7",
                                        "BootBeep", "ControlDisabled", "ControlEnabled",    "ControlEnabled_11",
                                        "Fault",    "Recover",         nullptr,             "Production"};

}  // namespace

// The range test must precede the cast, because converting a double that does not fit to int32_t
// is undefined. The bounds lie one beyond the integer range and are exclusive, so fractions that
// truncate back into range are kept: 2147483647.9 gives 2147483647, and -2147483648.5 gives
// -2147483648.
int32_t ToEnumerator(double value) {
  // The negated test also catches NaN.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

std::string FormatDefault(double value) {
  // "%f" without the locale: the largest double needs 309 integer digits, a sign, the point
  // and six decimals.
  char text[330];
  // The longest text is 309 + 1 + 1 + 6 = 317 characters, so it fits in the 330 available. An
  // infinity or NaN is written as a short word such as "inf" or "nan".
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  // std::to_chars writes no terminating zero, so the string's length has to come from the returned
  // end pointer.
  return std::string(text, result.ptr);
}

// Truncates like the enumerator lookups, so 7.9 prints "7". NaN and out-of-range values print
// "-2147483648", which is therefore not proof of a real reading.
std::string FormatInteger(double value) { return std::to_string(ToEnumerator(value)); }

// Compares the double itself without truncating, so 0.5 is "True" although FormatInteger would
// print "0". Negative zero equals zero and gives "False"; NaN is unequal to everything and gives
// "True".
std::string FormatBoolean(double value) { return value == 0.0 ? "False" : "True"; }

std::string FormatMagnetHealth(double value) { return EnumText(kMagnetHealth, value); }
std::string FormatSensorDirection(double value) { return EnumText(kSensorDirection, value); }
std::string FormatSignalState(double value) { return EnumText(kSignalState, value); }
std::string FormatFloatDetect(double value) { return EnumText(kFloatDetect, value); }
std::string FormatMeasurementHealth(double value) { return EnumText(kMeasurementHealth, value); }
std::string FormatUpdateMode(double value) { return EnumText(kUpdateMode, value); }
std::string FormatEnabled(double value) { return EnumText(kEnabled, value); }
std::string FormatBrushedMotorWiring(double value) { return EnumText(kBrushedMotorWiring, value); }
std::string FormatDifferentialSensorSource(double value) { return EnumText(kDifferentialSensorSource, value); }
std::string FormatLimitType(double value) { return EnumText(kLimitType, value); }
std::string FormatMotorArrangement(double value) { return EnumText(kMotorArrangement, value); }
std::string FormatNeutralMode(double value) { return EnumText(kNeutralMode, value); }
std::string FormatCloseState(double value) { return EnumText(kCloseState, value); }
std::string FormatSensorPhase(double value) { return EnumText(kSensorPhase, value); }
std::string FormatExternalMotorTempStatus(double value) { return EnumText(kExternalMotorTempStatus, value); }
std::string FormatLimitState(double value) { return EnumText(kLimitState, value); }
std::string FormatZrcLock(double value) { return EnumText(kZrcLock, value); }
std::string FormatPidOutputMode(double value) { return EnumText(kPidOutputMode, value); }
std::string FormatClosedLoopMode(double value) { return EnumText(kClosedLoopMode, value); }
std::string FormatRotorPolarity(double value) { return EnumText(kRotorPolarity, value); }
std::string FormatMotorOutputStatus(double value) { return EnumText(kMotorOutputStatus, value); }

// Every enum value class serializes alike.
#define TARVANE_DEFINE_SERIALIZE(Name) \
  std::string Name::Serialize() const { return SerializeEnumValue(value); }
// Expands to one Serialize definition per class in the header's list. A class added to that list
// gets its Serialize here, but its ToString has to be written by hand.
TARVANE_ENUM_VALUE_CLASSES(TARVANE_DEFINE_SERIALIZE)
#undef TARVANE_DEFINE_SERIALIZE

std::string BridgeOutputValue::ToString() const { return EnumText(kBridgeOutput, value); }
std::string ConnectedMotorValue::ToString() const { return EnumText(kConnectedMotor, value); }
std::string ControlModeValue::ToString() const { return EnumText(kControlMode, value); }
std::string DeviceEnableValue::ToString() const { return EnumText(kDeviceEnable, value); }
std::string DifferentialControlModeValue::ToString() const {
  // Cutting the shared table to its first 26 entries keeps the two enumerations' names identical
  // while refusing later modes: 25 gives "CoastOut" in both, but 27 is "MusicTone" for
  // ControlModeValue and invalid here. The count must not exceed the table's length, which first()
  // requires.
  return EnumText(EnumTexts(kControlMode).first(kDifferentialControlModes), value);
}
std::string ExternalFeedbackSensorSourceValue::ToString() const {
  return EnumText(kExternalFeedbackSensorSource, value);
}
std::string FeedbackSensorSourceValue::ToString() const {
  // The external sources without quadrature and pulse width, and the rotor sensor at 0.
  if (value == 0) return "RotorSensor";
  // These positions hold "Quadrature" and "PulseWidth" in the shared table, so they must be
  // refused before the lookup. Zero likewise has to be handled earlier, since the table would
  // answer "Commutation". The remaining values keep the external numbering, so 9 gives
  // "RemotePinnixPWM1".
  if (value == 7 || value == 8) return kInvalidValue;
  return EnumText(kExternalFeedbackSensorSource, value);
}
std::string ForwardLimitSourceValue::ToString() const { return EnumText(kLimitSource, value); }
std::string ReverseLimitSourceValue::ToString() const { return EnumText(kLimitSource, value); }
std::string GravityTypeValue::ToString() const { return EnumText(kGravityType, value); }
// The four LED color classes differ only in type and read one table, so a color number means the
// same for either LED and for its on or off color.
std::string Led1OnColorValue::ToString() const { return EnumText(kLedColor, value); }
std::string Led1OffColorValue::ToString() const { return EnumText(kLedColor, value); }
std::string Led2OnColorValue::ToString() const { return EnumText(kLedColor, value); }
std::string Led2OffColorValue::ToString() const { return EnumText(kLedColor, value); }
std::string StaticFeedforwardSignValue::ToString() const { return EnumText(kStaticFeedforwardSign, value); }
std::string System_StateValue::ToString() const { return EnumText(kSystemState, value); }

// From here on the double is converted once and the naming is left to the value class, so special
// cases such as those of FeedbackSensorSourceValue hold for the formatter too. The free functions
// keep the plain double-to-string signature that SpnFormatter pointers need.
std::string FormatBridgeOutput(double value) { return BridgeOutputValue(ToEnumerator(value)).ToString(); }
std::string FormatConnectedMotor(double value) { return ConnectedMotorValue(ToEnumerator(value)).ToString(); }
std::string FormatControlMode(double value) { return ControlModeValue(ToEnumerator(value)).ToString(); }
std::string FormatDeviceEnable(double value) { return DeviceEnableValue(ToEnumerator(value)).ToString(); }
std::string FormatDifferentialControlMode(double value) {
  return DifferentialControlModeValue(ToEnumerator(value)).ToString();
}
std::string FormatExternalFeedbackSensorSource(double value) {
  return ExternalFeedbackSensorSourceValue(ToEnumerator(value)).ToString();
}
// Must go through the value class: reading the external table directly would name 0, 7 and 8
// differently.
std::string FormatFeedbackSensorSource(double value) {
  return FeedbackSensorSourceValue(ToEnumerator(value)).ToString();
}
std::string FormatForwardLimitSource(double value) { return ForwardLimitSourceValue(ToEnumerator(value)).ToString(); }
std::string FormatReverseLimitSource(double value) { return ReverseLimitSourceValue(ToEnumerator(value)).ToString(); }
std::string FormatGravityType(double value) { return GravityTypeValue(ToEnumerator(value)).ToString(); }
std::string FormatLed1OnColor(double value) { return Led1OnColorValue(ToEnumerator(value)).ToString(); }
std::string FormatLed1OffColor(double value) { return Led1OffColorValue(ToEnumerator(value)).ToString(); }
std::string FormatLed2OnColor(double value) { return Led2OnColorValue(ToEnumerator(value)).ToString(); }
std::string FormatLed2OffColor(double value) { return Led2OffColorValue(ToEnumerator(value)).ToString(); }
std::string FormatStaticFeedforwardSign(double value) {
  return StaticFeedforwardSignValue(ToEnumerator(value)).ToString();
}
std::string FormatSystemState(double value) { return System_StateValue(ToEnumerator(value)).ToString(); }

}  // namespace qorv::tarvane6::signals
