// The config description table as constant data, and the builder that turns it
// into the records a caller owns.
//
// A config that several models have is one row, found by its signal id; a group
// is its texts and the signal ids of its configs; a model is its list of groups.
#include "configs/config_description_table.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

namespace qorv::tarvane6::configdesc {
namespace {

// The range of Boolean and most enumerated configs: every finite double.
constexpr double kLowest = std::numeric_limits<double>::lowest();
// Together with kLowest this is finite on purpose: nlohmann::json writes an infinity as null, and
// NumberMember would then raise a type error when the document comes back, since null is not a
// number. The enumerated rows 2617, 2618 and 2878 do not use this pair; they carry narrow ranges
// such as 0 to 10.
constexpr double kHighest = std::numeric_limits<double>::max();

// One selectable value of an enumerated config. Rows are tied to configs by the text of the type
// alone, so configs with the same type share one set: 2138, 2146 and 2154 each get the two
// GravityTypeValue rows. No compile-time check compares these texts with the config rows; a type
// spelled differently in the two tables leaves the config with an empty value list.
struct EnumValueRow {
  std::string_view type;
  // The number on the same scale as the raw word, which RawToValue hands through unchanged for an
  // enumerated type. It is not a position in the list: FeedbackSensorSourceValue goes from 6
  // straight to 9, so the rows must keep their explicit numbers when some are added or removed.
  uint16_t value;
  std::string_view name;
  // May be empty, as for Coast and Brake. It still appears in the JSON as an empty string, because
  // from_json demands the "Comment" key and would refuse a value without it.
  std::string_view comment;
};

// The constant form of a ConfigDesc. It holds views of string literals, which live as long as the
// program, so the whole table can be constexpr and the static_asserts further down can walk it
// while compiling. MakeConfig copies a row into a record for the caller. The rows below are filled
// by position, so a new field in the middle shifts the meaning of each value after it.
struct ConfigRow {
  // The key that joins everything: groups list it, FindConfig searches for it,
  // BuildDeviceDescription looks up the device's element under it, and ReadTypedValues writes it
  // into the image. Changing a number here therefore changes which element on the device is read
  // and written, not just a label.
  uint16_t signalId;
  std::string_view signalName;
  std::string_view name;
  // Decides how the 32-bit word is converted. "double" is the bit pattern of a float, "Boolean" is
  // zero or non-zero, "Integer" is a signed 32-bit number, and any other text counts as an
  // enumerated type. The comparison is exact and case-sensitive, so "integer" would be handled as
  // an enumeration: a raw word of 0xFFFFFFFF would then read as 4294967295 instead of -1.
  std::string_view type;
  std::string_view units;
  // Carried into the document as it stands; nothing here sorts by it. Row 2185 has -2 and row 2182
  // has 0, yet 2185 stays fourth in its group because the id list fixes the order. Negative
  // numbers are normal, which is why from_json casts the 16 bits it reads to a signed type.
  int16_t ordinal;
  // The two limits are information for the client. ValueToRaw works from the type and the value
  // alone, so narrowing a range here changes what the document says and not how a word is formed.
  double minValue;
  // The widest limit on a "double" row is 3.4e+38, just under the largest finite float of about
  // 3.4028e+38. A value inside the range therefore still fits when ValueToRaw narrows it to a
  // float; kHighest would not fit, so it belongs on Boolean and enumerated rows, whose words are
  // integers.
  double maxValue;
  // Held as a double whatever the type: 1.0 is "on" for a Boolean, and for an enumeration it is
  // the number of one of its values, so 0.0 on row 2174 means RotorSensor. MakeConfig uses it for
  // two fields of the record, the default and the starting value.
  double defaultValue;
  std::string_view summary;
};

// A group's texts plus a view of its id list. The span does not own the ids; it points at one of
// the named arrays below, which have static storage, so a GroupRow may be copied or kept freely.
// Several models can name the same row, and each then receives its own built copy.
struct GroupRow {
  std::string_view name;
  std::string_view summary;
  std::string_view description;
  // Not an identity and not unique: Closed Loop General and the three slots all have -13. The
  // place of a group in a document comes from the model's list, while this number merely travels
  // along with it.
  int16_t ordinal;
  // An id may stand in several groups, such as 2172 in kFeedback and kExternalFeedback. The lists
  // are chosen so that no model has two groups with a common id. If one did, the config would
  // appear twice in its document, and ReadTypedValues would append two elements with the same id
  // for it.
  std::span<const uint16_t> signalIds;
};

// MakeConfig reads this table from top to bottom and keeps the rows of one type, so the order
// inside a type is the order a client receives. ForwardLimitSourceValue comes out as 0, 1, 2, 4,
// 6, 7, 8, 3, with Disabled last. Order between types has no effect, and the rows of a type need
// not be adjacent. Names may repeat across types, as RemoteEncorix does, but a type should not
// repeat a number.
constexpr EnumValueRow kEnumValues[] = {
    {"InvertedValue", 0, "CounterClockwise_Positive", "Positive output turns the motor counter-clockwise."},
    {"InvertedValue", 1, "Clockwise_Positive", "Positive output turns the motor clockwise."},
    {"NeutralModeValue", 0, "Coast", ""},
    {"NeutralModeValue", 1, "Brake", ""},
    {"FeedbackSensorSourceValue", 0, "RotorSensor", "The motor's own rotor sensor."},
    {"FeedbackSensorSourceValue", 1, "RemoteEncorix", "A remote Encorix, read over the bus."},
    {"FeedbackSensorSourceValue", 2, "RemoteAuklin2_Yaw", "The yaw of a remote Auklin2, read over the bus."},
    {"FeedbackSensorSourceValue", 3, "RemoteAuklin2_Pitch", "The pitch of a remote Auklin2, read over the bus."},
    {"FeedbackSensorSourceValue", 4, "RemoteAuklin2_Roll", "The roll of a remote Auklin2, read over the bus."},
    {"FeedbackSensorSourceValue", 5, "FusedEncorix", "A remote Encorix, fused with the rotor sensor."},
    {"FeedbackSensorSourceValue", 6, "SyncEncorix", "A remote Encorix, synchronised with the rotor sensor."},
    {"FeedbackSensorSourceValue", 9, "RemotePinnixPWM1", "A remote Pinnix PWM1, read over the bus."},
    {"FeedbackSensorSourceValue", 10, "RemotePinnixPWM2", "A remote Pinnix PWM2, read over the bus."},
    {"FeedbackSensorSourceValue", 11, "RemotePinnixQuadrature", "A remote Pinnix quadrature, read over the bus."},
    {"FeedbackSensorSourceValue", 12, "FusedPinnixPWM1", "A remote Pinnix PWM1, fused with the rotor sensor."},
    {"FeedbackSensorSourceValue", 13, "FusedPinnixPWM2", "A remote Pinnix PWM2, fused with the rotor sensor."},
    {"FeedbackSensorSourceValue", 14, "FusedPinnixQuadrature", "A remote Pinnix quadrature, fused with the rotor sensor."},
    {"FeedbackSensorSourceValue", 15, "SyncPinnixPWM1", "A remote Pinnix PWM1, synchronised with the rotor sensor."},
    {"FeedbackSensorSourceValue", 16, "SyncPinnixPWM2", "A remote Pinnix PWM2, synchronised with the rotor sensor."},
    {"DifferentialSensorSourceValue", 0, "Disabled", "Disabled."},
    {"DifferentialSensorSourceValue", 1, "RemoteDrakmor_Diff", "A remote Drakmor differential output, read over the bus."},
    {"DifferentialSensorSourceValue", 2, "RemoteAuklin2_Yaw", "The yaw of a remote Auklin2, read over the bus."},
    {"DifferentialSensorSourceValue", 3, "RemoteAuklin2_Pitch", "The pitch of a remote Auklin2, read over the bus."},
    {"DifferentialSensorSourceValue", 4, "RemoteAuklin2_Roll", "The roll of a remote Auklin2, read over the bus."},
    {"DifferentialSensorSourceValue", 5, "RemoteEncorix", "A remote Encorix, read over the bus."},
    {"ForwardLimitTypeValue", 0, "NormallyOpen", ""},
    {"ForwardLimitTypeValue", 1, "NormallyClosed", ""},
    {"ForwardLimitSourceValue", 0, "LimitSwitchPin", "The limit switch pin of the device."},
    {"ForwardLimitSourceValue", 1, "RemoteDrakmor", "A remote Drakmor, read over the bus."},
    {"ForwardLimitSourceValue", 2, "RemoteQuillet", "A remote Quillet, read over the bus."},
    {"ForwardLimitSourceValue", 4, "RemoteEncorix", "A remote Encorix, read over the bus."},
    {"ForwardLimitSourceValue", 6, "RemoteLumetra", "A remote Lumetra, read over the bus."},
    {"ForwardLimitSourceValue", 7, "RemotePinnixS1", "A remote Pinnix S1, read over the bus."},
    {"ForwardLimitSourceValue", 8, "RemotePinnixS2", "A remote Pinnix S2, read over the bus."},
    {"ForwardLimitSourceValue", 3, "Disabled", "Disabled."},
    {"ReverseLimitTypeValue", 0, "NormallyOpen", ""},
    {"ReverseLimitTypeValue", 1, "NormallyClosed", ""},
    {"ReverseLimitSourceValue", 0, "LimitSwitchPin", "The limit switch pin of the device."},
    {"ReverseLimitSourceValue", 1, "RemoteDrakmor", "A remote Drakmor, read over the bus."},
    {"ReverseLimitSourceValue", 2, "RemoteQuillet", "A remote Quillet, read over the bus."},
    {"ReverseLimitSourceValue", 4, "RemoteEncorix", "A remote Encorix, read over the bus."},
    {"ReverseLimitSourceValue", 6, "RemoteLumetra", "A remote Lumetra, read over the bus."},
    {"ReverseLimitSourceValue", 7, "RemotePinnixS1", "A remote Pinnix S1, read over the bus."},
    {"ReverseLimitSourceValue", 8, "RemotePinnixS2", "A remote Pinnix S2, read over the bus."},
    {"ReverseLimitSourceValue", 3, "Disabled", "Disabled."},
    {"GravityTypeValue", 0, "Elevator_Static", "The gravity feedforward is constant, as for an elevator."},
    {"GravityTypeValue", 1, "Arm_Cosine", "The gravity feedforward follows the cosine of the arm angle."},
    {"StaticFeedforwardSignValue", 0, "UseVelocitySign", "The static feedforward takes the sign of the requested velocity."},
    {"StaticFeedforwardSignValue", 1, "UseClosedLoopSign", "The static feedforward takes the sign of the closed-loop error."},
    {"SensorDirectionValue", 0, "CounterClockwise_Positive", "Counter-clockwise rotation counts as positive."},
    {"SensorDirectionValue", 1, "Clockwise_Positive", "Clockwise rotation counts as positive."},
    {"ExternalFeedbackSensorSourceValue", 0, "Commutation", "The commutation sensor of the motor."},
    {"ExternalFeedbackSensorSourceValue", 1, "RemoteEncorix", "A remote Encorix, read over the bus."},
    {"ExternalFeedbackSensorSourceValue", 2, "RemoteAuklin2_Yaw", "The yaw of a remote Auklin2, read over the bus."},
    {"ExternalFeedbackSensorSourceValue", 3, "RemoteAuklin2_Pitch", "The pitch of a remote Auklin2, read over the bus."},
    {"ExternalFeedbackSensorSourceValue", 4, "RemoteAuklin2_Roll", "The roll of a remote Auklin2, read over the bus."},
    {"ExternalFeedbackSensorSourceValue", 5, "FusedEncorix", "A remote Encorix, fused with the rotor sensor."},
    {"ExternalFeedbackSensorSourceValue", 6, "SyncEncorix", "A remote Encorix, synchronised with the rotor sensor."},
    {"ExternalFeedbackSensorSourceValue", 7, "Quadrature", "A quadrature encoder on the data port."},
    {"ExternalFeedbackSensorSourceValue", 8, "PulseWidth", "A pulse-width encoder on the data port."},
    {"ExternalFeedbackSensorSourceValue", 9, "RemotePinnixPWM1", "A remote Pinnix PWM1, read over the bus."},
    {"ExternalFeedbackSensorSourceValue", 10, "RemotePinnixPWM2", "A remote Pinnix PWM2, read over the bus."},
    {"ExternalFeedbackSensorSourceValue", 11, "RemotePinnixQuadrature", "A remote Pinnix quadrature, read over the bus."},
    {"ExternalFeedbackSensorSourceValue", 12, "FusedPinnixPWM1", "A remote Pinnix PWM1, fused with the rotor sensor."},
    {"ExternalFeedbackSensorSourceValue", 13, "FusedPinnixPWM2", "A remote Pinnix PWM2, fused with the rotor sensor."},
    {"ExternalFeedbackSensorSourceValue", 14, "FusedPinnixQuadrature", "A remote Pinnix quadrature, fused with the rotor sensor."},
    {"ExternalFeedbackSensorSourceValue", 15, "SyncPinnixPWM1", "A remote Pinnix PWM1, synchronised with the rotor sensor."},
    {"ExternalFeedbackSensorSourceValue", 16, "SyncPinnixPWM2", "A remote Pinnix PWM2, synchronised with the rotor sensor."},
    {"SensorPhaseValue", 0, "Aligned", "The sensor counts in the direction of the motor output."},
    {"SensorPhaseValue", 1, "Opposed", "The sensor counts against the direction of the motor output."},
    {"AdvancedHallSupportValue", 0, "Disabled", "Advanced Hall support is off."},
    {"AdvancedHallSupportValue", 1, "Enabled", "Advanced Hall support is on."},
    {"MotorArrangementValue", 0, "Disabled", "Disabled."},
    {"MotorArrangementValue", 1, "Gremlo_JST", "A brushless motor whose sensor is wired to the JST connector."},
    {"MotorArrangementValue", 2, "Brushed_DC", "A brushed DC motor."},
    {"MotorArrangementValue", 5, "NEO_JST", "A brushless motor whose sensor is wired to the JST connector."},
    {"MotorArrangementValue", 6, "NEO550_JST", "A small brushless motor whose sensor is wired to the JST connector."},
    {"MotorArrangementValue", 7, "VORTEX_JST", "A brushless motor whose sensor is wired to the JST connector."},
    {"BrushedMotorWiringValue", 0, "Leads_A_and_B", "The brushed motor is wired to leads A and B."},
    {"BrushedMotorWiringValue", 1, "Leads_A_and_C", "The brushed motor is wired to leads A and C."},
    {"BrushedMotorWiringValue", 2, "Leads_B_and_C", "The brushed motor is wired to leads B and C."},
    {"UpdateModeValue", 0, "ShortRange100Hz", "Short-range measurements at 100 Hz."},
    {"UpdateModeValue", 1, "ShortRangeUserFreq", "Short-range measurements at the update frequency."},
    {"UpdateModeValue", 2, "LongRangeUserFreq", "Long-range measurements at the update frequency."},
    {"S1FloatStateValue", 0, "Float Detect", "S1 detects whether it is floating."},
    {"S1FloatStateValue", 1, "Pull High", "S1 is pulled high."},
    {"S1FloatStateValue", 2, "Pull Low", "S1 is pulled low."},
    {"S1FloatStateValue", 3, "Bus Keeper", "S1 keeps its last driven level."},
    {"S2FloatStateValue", 0, "Float Detect", "S2 detects whether it is floating."},
    {"S2FloatStateValue", 1, "Pull High", "S2 is pulled high."},
    {"S2FloatStateValue", 2, "Pull Low", "S2 is pulled low."},
    {"S2FloatStateValue", 3, "Bus Keeper", "S2 keeps its last driven level."},
    {"S1CloseStateValue", 0, "CloseWhenNotFloating", "S1 counts as closed when it is not floating."},
    {"S1CloseStateValue", 1, "CloseWhenFloating", "S1 counts as closed when it is floating."},
    {"S1CloseStateValue", 2, "CloseWhenNotHigh", "S1 counts as closed when it is not high."},
    {"S1CloseStateValue", 3, "CloseWhenHigh", "S1 counts as closed when it is high."},
    {"S1CloseStateValue", 4, "CloseWhenNotLow", "S1 counts as closed when it is not low."},
    {"S1CloseStateValue", 5, "CloseWhenLow", "S1 counts as closed when it is low."},
    {"S2CloseStateValue", 0, "CloseWhenNotFloating", "S2 counts as closed when it is not floating."},
    {"S2CloseStateValue", 1, "CloseWhenFloating", "S2 counts as closed when it is floating."},
    {"S2CloseStateValue", 2, "CloseWhenNotHigh", "S2 counts as closed when it is not high."},
    {"S2CloseStateValue", 3, "CloseWhenHigh", "S2 counts as closed when it is high."},
    {"S2CloseStateValue", 4, "CloseWhenNotLow", "S2 counts as closed when it is not low."},
    {"S2CloseStateValue", 5, "CloseWhenLow", "S2 counts as closed when it is low."},
};

// One row per config, ascending by signal id; every model that has a config shares its row.
constexpr ConfigRow kConfigs[] = {
    {822, "CustomParam0", "Custom Param0", "Integer", "", 0, -32768.0, 32767.0, 0.0,
     "Custom parameter 0. A value the user may keep on the device; the device does not act on it."},
    {823, "CustomParam1", "Custom Param1", "Integer", "", 0, -32768.0, 32767.0, 0.0,
     "Custom parameter 1. A value the user may keep on the device; the device does not act on it."},
    {827, "Encorix_SensorDirection", "Sensor Direction", "SensorDirectionValue", "", 0, kLowest, kHighest, 0.0,
     "Direction of the sensor that counts as positive rotation, looking at the magnet side."},
    {916, "Auklin2UseCompass", "Enable Compass", "Boolean", "", 0, kLowest, kHighest, 0.0,
     "Turns on the magnetometer fusion for the yaw. Only use it in an environment free of magnetic disturbance."},
    {951, "Auklin2DisableTemperatureCompensation", "Disable Temperature Compensation", "Boolean", "", 0, kLowest, kHighest, 0.0,
     "Turns off the temperature compensation of the gyroscope."},
    {953, "Auklin2DisableNoMotionCalibration", "Disable No Motion Calibration", "Boolean", "", 0, kLowest, kHighest, 0.0,
     "Turns off the calibration of the gyroscope that runs while the device does not move."},
    {958, "Auklin2MountPoseYaw", "Mount Pose Yaw", "double", "deg", -2, -360.0, 360.0, 0.0,
     "The yaw angle of the device as it is mounted on the robot."},
    {959, "Auklin2MountPosePitch", "Mount Pose Pitch", "double", "deg", -1, -360.0, 360.0, 0.0,
     "The pitch angle of the device as it is mounted on the robot."},
    {960, "Auklin2MountPoseRoll", "Mount Pose Roll", "double", "deg", 0, -360.0, 360.0, 0.0,
     "The roll angle of the device as it is mounted on the robot."},
    {964, "Auklin2GyroScalarX", "Gyro ScalarX", "double", "deg per rotation", 0, -180.0, 180.0, 0.0,
     "The gyroscope scale trim of the X axis, in degrees of error per rotation."},
    {965, "Auklin2GyroScalarY", "Gyro ScalarY", "double", "deg per rotation", 0, -180.0, 180.0, 0.0,
     "The gyroscope scale trim of the Y axis, in degrees of error per rotation."},
    {966, "Auklin2GyroScalarZ", "Gyro ScalarZ", "double", "deg per rotation", 0, -180.0, 180.0, 0.0,
     "The gyroscope scale trim of the Z axis, in degrees of error per rotation."},
    {1011, "Encorix_MagnetOffset", "Magnet Offset", "double", "rotations", 0, -1.0, 1.0, 0.0,
     "The offset added to the reported absolute position, so that the mechanism's zero reads 0."},
    {2131, "Slot0_kP", "kP", "double", "", 0, 0.0, 3.4e+38, 0.0,
     "The proportional gain of slot 0: output per unit of error."},
    {2132, "Slot0_kI", "kI", "double", "", 1, 0.0, 3.4e+38, 0.0,
     "The integral gain of slot 0: output per unit of integrated error."},
    {2133, "Slot0_kD", "kD", "double", "", 2, 0.0, 3.4e+38, 0.0,
     "The derivative gain of slot 0: output per unit of error derivative."},
    {2134, "Slot0_kS", "kS", "double", "", 3, -512.0, 511.0, 0.0,
     "The static feedforward of slot 0: output added to overcome static friction."},
    {2135, "Slot0_kV", "kV", "double", "", 4, 0.0, 3.4e+38, 0.0,
     "The velocity feedforward of slot 0: output per unit of requested velocity."},
    {2136, "Slot0_kA", "kA", "double", "", 5, 0.0, 3.4e+38, 0.0,
     "The acceleration feedforward of slot 0: output per unit of requested acceleration."},
    {2137, "Slot0_kG", "kG", "double", "", 6, -512.0, 511.0, 0.0,
     "The gravity feedforward of slot 0: output added to hold the mechanism against gravity."},
    {2138, "Slot0_kG_Type", "Gravity Type", "GravityTypeValue", "", 7, kLowest, kHighest, 0.0,
     "The gravity model of slot 0: a constant, or one that follows the cosine of an arm's angle."},
    {2139, "Slot1_kP", "kP", "double", "", 0, 0.0, 3.4e+38, 0.0,
     "The proportional gain of slot 1: output per unit of error."},
    {2140, "Slot1_kI", "kI", "double", "", 1, 0.0, 3.4e+38, 0.0,
     "The integral gain of slot 1: output per unit of integrated error."},
    {2141, "Slot1_kD", "kD", "double", "", 2, 0.0, 3.4e+38, 0.0,
     "The derivative gain of slot 1: output per unit of error derivative."},
    {2142, "Slot1_kS", "kS", "double", "", 3, -512.0, 511.0, 0.0,
     "The static feedforward of slot 1: output added to overcome static friction."},
    {2143, "Slot1_kV", "kV", "double", "", 4, 0.0, 3.4e+38, 0.0,
     "The velocity feedforward of slot 1: output per unit of requested velocity."},
    {2144, "Slot1_kA", "kA", "double", "", 5, 0.0, 3.4e+38, 0.0,
     "The acceleration feedforward of slot 1: output per unit of requested acceleration."},
    {2145, "Slot1_kG", "kG", "double", "", 6, -512.0, 511.0, 0.0,
     "The gravity feedforward of slot 1: output added to hold the mechanism against gravity."},
    {2146, "Slot1_kG_Type", "Gravity Type", "GravityTypeValue", "", 7, kLowest, kHighest, 0.0,
     "The gravity model of slot 1: a constant, or one that follows the cosine of an arm's angle."},
    {2147, "Slot2_kP", "kP", "double", "", 0, 0.0, 3.4e+38, 0.0,
     "The proportional gain of slot 2: output per unit of error."},
    {2148, "Slot2_kI", "kI", "double", "", 1, 0.0, 3.4e+38, 0.0,
     "The integral gain of slot 2: output per unit of integrated error."},
    {2149, "Slot2_kD", "kD", "double", "", 2, 0.0, 3.4e+38, 0.0,
     "The derivative gain of slot 2: output per unit of error derivative."},
    {2150, "Slot2_kS", "kS", "double", "", 3, -512.0, 511.0, 0.0,
     "The static feedforward of slot 2: output added to overcome static friction."},
    {2151, "Slot2_kV", "kV", "double", "", 4, 0.0, 3.4e+38, 0.0,
     "The velocity feedforward of slot 2: output per unit of requested velocity."},
    {2152, "Slot2_kA", "kA", "double", "", 5, 0.0, 3.4e+38, 0.0,
     "The acceleration feedforward of slot 2: output per unit of requested acceleration."},
    {2153, "Slot2_kG", "kG", "double", "", 6, -512.0, 511.0, 0.0,
     "The gravity feedforward of slot 2: output added to hold the mechanism against gravity."},
    {2154, "Slot2_kG_Type", "Gravity Type", "GravityTypeValue", "", 7, kLowest, kHighest, 0.0,
     "The gravity model of slot 2: a constant, or one that follows the cosine of an arm's angle."},
    {2155, "Config_Inverted", "Inverted", "InvertedValue", "", 0, kLowest, kHighest, 0.0,
     "The rotation direction of the motor that counts as positive output, looking at the shaft."},
    {2156, "Config_SupplyVLowpassTau", "Supply Voltage Time Constant", "double", "seconds", 0, 0.0, 0.1, 0.0,
     "The time constant of the low-pass filter on the supply voltage that voltage control compensates with."},
    {2157, "Config_BeepOnBoot", "Beep On Boot", "Boolean", "", 0, kLowest, kHighest, 1.0,
     "Whether the device beeps when it boots up."},
    {2158, "Config_NeutralMode", "Neutral Mode", "NeutralModeValue", "", 0, kLowest, kHighest, 0.0,
     "The state of the motor output while it is in neutral."},
    {2159, "Config_DutyCycleNeutralDB", "Duty Cycle Neutral Deadband", "double", "fractional", 0, 0.0, 0.25, 0.0,
     "Duty cycle requests whose magnitude is below this deadband give neutral output."},
    {2160, "Config_StatorCurrentLimit", "Stator Current Limit", "double", "A", 0, 0.0, 800.0, 120.0,
     "The current limit of the motor stator. It limits the torque the motor produces."},
    {2161, "Config_StatorCurrLimitEn", "Stator Current Limit Enable", "Boolean", "", 0, kLowest, kHighest, 1.0,
     "Whether the stator current limit is in force."},
    {2162, "Config_SupplyCurrentLimit", "Supply Current Limit", "double", "A", 0, 0.0, 800.0, 70.0,
     "The current limit drawn from the supply. It protects the supply and its breaker."},
    {2163, "Config_SupplyCurrLimitEn", "Supply Current Limit Enable", "Boolean", "", 0, kLowest, kHighest, 1.0,
     "Whether the supply current limit is in force."},
    {2164, "Config_PeakForwardDC", "Peak Forward Duty Cycle", "double", "fractional", 0, -1.0, 1.0, 1.0,
     "The highest forward duty cycle the motor output reaches."},
    {2165, "Config_PeakReverseDC", "Peak Reverse Duty Cycle", "double", "fractional", 0, -1.0, 1.0, -1.0,
     "The highest reverse duty cycle the motor output reaches (a negative value)."},
    {2166, "Config_PeakForwardV", "Peak Forward Voltage", "double", "V", 0, -16.0, 16.0, 16.0,
     "The highest forward voltage the motor output reaches."},
    {2167, "Config_PeakReverseV", "Peak Reverse Voltage", "double", "V", 0, -16.0, 16.0, -16.0,
     "The highest reverse voltage the motor output reaches (a negative value)."},
    {2168, "Config_PeakForTorqCurr", "Peak Forward Torque Current", "double", "A", 0, -800.0, 800.0, 800.0,
     "The highest forward torque current the motor output reaches."},
    {2169, "Config_PeakRevTorqCurr", "Peak Reverse Torque Current", "double", "A", 0, -800.0, 800.0, -800.0,
     "The highest reverse torque current the motor output reaches (a negative value)."},
    {2170, "Config_TorqueNeutralDB", "Torque Neutral Deadband", "double", "A", 0, 0.0, 25.0, 0.0,
     "Torque current requests whose magnitude is below this deadband give neutral output."},
    {2171, "Config_FeedbackRotorOffset", "Feedback Rotor Offset", "double", "rotations", 0, -1.0, 1.0, 0.0,
     "The offset added to the rotor position before it is used as feedback."},
    {2172, "Config_SensorToMechanismRatio", "Sensor To Mechanism Ratio", "double", "scalar", 0, -1000.0, 1000.0, 1.0,
     "The ratio of sensor rotations to mechanism rotations.\nClosed-loop control and the reported position and velocity use the mechanism's rotations."},
    {2173, "Config_RotorToSensorRatio", "Rotor To Sensor Ratio", "double", "scalar", 0, -1000.0, 1000.0, 1.0,
     "The ratio of motor rotor rotations to remote sensor rotations, for fused and synchronised sensors."},
    {2174, "Config_FeedbackSensorSource", "Feedback Sensor Source", "FeedbackSensorSourceValue", "", 0, kLowest, kHighest, 0.0,
     "The sensor that provides the position and velocity feedback."},
    {2175, "Config_FeedbackRemoteSensorID", "Feedback Remote SensorID", "Integer", "", 0, 0.0, 62.0, 0.0,
     "The device id of the remote sensor when a remote feedback source is selected."},
    {2176, "Config_DutyCycleOpenLoopRampPeriod", "Duty Cycle Open Loop Ramp Period", "double", "seconds", -2, 0.0, 1.0, 0.0,
     "The time the duty cycle output takes to ramp from 0 to full output in open-loop control."},
    {2177, "Config_VoltageOpenLoopRampPeriod", "Voltage Open Loop Ramp Period", "double", "seconds", -1, 0.0, 1.0, 0.0,
     "The time the voltage output takes to ramp from 0 V to 12 V in open-loop control."},
    {2178, "Config_TorqueOpenLoopRampPeriod", "Torque Open Loop Ramp Period", "double", "seconds", 0, 0.0, 10.0, 0.0,
     "The time the torque current output takes to ramp from 0 A to 300 A in open-loop control."},
    {2179, "Config_DutyCycleClosedLoopRampPeriod", "Duty Cycle Closed Loop Ramp Period", "double", "seconds", -2, 0.0, 1.0, 0.0,
     "The time the duty cycle output takes to ramp from 0 to full output in closed-loop control."},
    {2180, "Config_VoltageClosedLoopRampPeriod", "Voltage Closed Loop Ramp Period", "double", "seconds", -1, 0.0, 1.0, 0.0,
     "The time the voltage output takes to ramp from 0 V to 12 V in closed-loop control."},
    {2181, "Config_TorqueClosedLoopRampPeriod", "Torque Closed Loop Ramp Period", "double", "seconds", 0, 0.0, 10.0, 0.0,
     "The time the torque current output takes to ramp from 0 A to 300 A in closed-loop control."},
    {2182, "Config_ForwardLimitType", "Forward Limit Type", "ForwardLimitTypeValue", "", 0, kLowest, kHighest, 0.0,
     "Whether the forward limit switch is normally open or normally closed."},
    {2183, "Config_ForwardLimitAutosetPosEnable", "Forward Limit Autoset Position Enable", "Boolean", "", -1, kLowest, kHighest, 0.0,
     "Whether the position is set to the autoset value when the forward limit closes."},
    {2184, "Config_ForwardLimitAutosetPosValue", "Forward Limit Autoset Position Value", "double", "rotations", 0, -3.4e+38, 3.4e+38, 0.0,
     "The position set when the forward limit closes and autoset is enabled."},
    {2185, "Config_ForwardLimitEnable", "Forward Limit Enable", "Boolean", "", -2, kLowest, kHighest, 1.0,
     "Whether the forward limit switch stops forward output."},
    {2186, "Config_ForwardLimitSource", "Forward Limit Source", "ForwardLimitSourceValue", "", 0, kLowest, kHighest, 0.0,
     "The source of the forward limit switch."},
    {2187, "Config_ForwardLimitRemoteSensorID", "Forward Limit Remote SensorID", "Integer", "", 0, 0.0, 62.0, 0.0,
     "The device id of the remote device that provides the forward limit."},
    {2188, "Config_ReverseLimitType", "Reverse Limit Type", "ReverseLimitTypeValue", "", 0, kLowest, kHighest, 0.0,
     "Whether the reverse limit switch is normally open or normally closed."},
    {2189, "Config_ReverseLimitAutosetPosEnable", "Reverse Limit Autoset Position Enable", "Boolean", "", 0, kLowest, kHighest, 0.0,
     "Whether the position is set to the autoset value when the reverse limit closes."},
    {2190, "Config_ReverseLimitAutosetPosValue", "Reverse Limit Autoset Position Value", "double", "rotations", 0, -3.4e+38, 3.4e+38, 0.0,
     "The position set when the reverse limit closes and autoset is enabled."},
    {2191, "Config_ReverseLimitEnable", "Reverse Limit Enable", "Boolean", "", 0, kLowest, kHighest, 1.0,
     "Whether the reverse limit switch stops reverse output."},
    {2192, "Config_ReverseLimitSource", "Reverse Limit Source", "ReverseLimitSourceValue", "", 0, kLowest, kHighest, 0.0,
     "The source of the reverse limit switch."},
    {2193, "Config_ReverseLimitRemoteSensorID", "Reverse Limit Remote SensorID", "Integer", "", 0, 0.0, 62.0, 0.0,
     "The device id of the remote device that provides the reverse limit."},
    {2194, "Config_ForwardSoftLimitEnable", "Forward Soft Limit Enable", "Boolean", "", 0, kLowest, kHighest, 0.0,
     "Whether the forward software limit stops forward output."},
    {2195, "Config_ReverseSoftLimitEnable", "Reverse Soft Limit Enable", "Boolean", "", 0, kLowest, kHighest, 0.0,
     "Whether the reverse software limit stops reverse output."},
    {2196, "Config_ForwardSoftLimitThreshold", "Forward Soft Limit Threshold", "double", "rotations", 0, -3.4e+38, 3.4e+38, 0.0,
     "The position above which forward output stops when the forward software limit is enabled."},
    {2197, "Config_ReverseSoftLimitThreshold", "Reverse Soft Limit Threshold", "double", "rotations", 0, -3.4e+38, 3.4e+38, 0.0,
     "The position below which reverse output stops when the reverse software limit is enabled."},
    {2198, "Config_GlidaraCruiseVelocity", "Glidara Cruise Velocity", "double", "rot per sec", -5, 0.0, 9999.0, 0.0,
     "The cruise velocity of a Glidara® profile."},
    {2199, "Config_GlidaraAcceleration", "Glidara Acceleration", "double", "rot per sec²", -4, 0.0, 9999.0, 0.0,
     "The acceleration of a Glidara® profile, towards and away from the cruise velocity."},
    {2200, "Config_GlidaraJerk", "Glidara Jerk", "double", "rot per sec³", -3, 0.0, 9999.0, 0.0,
     "The jerk of a Glidara® profile. 0 turns jerk control off."},
    {2201, "Config_GlidaraExpo_kV", "Glidara Expo_kV", "double", "V/rps", -2, 0.001, 100.0, 0.12,
     "The voltage needed to hold a velocity, for the Glidara® Expo profile."},
    {2202, "Config_GlidaraExpo_kA", "Glidara Expo_kA", "double", "V/rps²", -1, 1e-05, 100.0, 0.1,
     "The voltage needed to reach an acceleration, for the Glidara® Expo profile."},
    {2203, "Config_PeakDiffDC", "Peak Differential Duty Cycle", "double", "fractional", 0, 0.0, 2.0, 2.0,
     "The highest differential duty cycle the differential output reaches."},
    {2204, "Config_PeakDiffV", "Peak Differential Voltage", "double", "V", 0, 0.0, 32.0, 32.0,
     "The highest differential voltage the differential output reaches."},
    {2205, "Config_PeakDiffTorqCurr", "Peak Differential Torque Current", "double", "A", 0, 0.0, 1600.0, 1600.0,
     "The highest differential torque current the differential output reaches."},
    {2239, "Config_ContinuousWrap", "Continuous Wrap", "Boolean", "", 0, kLowest, kHighest, 0.0,
     "Wraps the position error of position control to the nearest turn of a continuous mechanism."},
    {2245, "Config_SupplyCurrentLowerLimit", "Supply Current Lower Limit", "double", "A", 0, 0.0, 500.0, 40.0,
     "The supply current the limit drops to after the supply current limit has held for the lower time."},
    {2246, "Config_SupplyCurrentLowerTime", "Supply Current Lower Time", "double", "seconds", 0, 0.0, 2.5, 1.0,
     "How long the supply current limit holds before it drops to the lower limit."},
    {2260, "Config_DifferentialSensorSource", "Differential Sensor Source", "DifferentialSensorSourceValue", "", 0, kLowest, kHighest, 0.0,
     "The sensor that provides the differential feedback."},
    {2261, "Config_DifferentialDrakmorSensorID", "Differential Drakmor SensorID", "Integer", "", 0, 0.0, 62.0, 0.0,
     "The device id of the remote Drakmor that provides the differential feedback."},
    {2262, "Config_DifferentialRemoteSensorID", "Differential Remote SensorID", "Integer", "", 0, 0.0, 62.0, 0.0,
     "The device id of the remote sensor that provides the differential feedback."},
    {2301, "Config_BeepOnConfig", "Beep On Config", "Boolean", "", 0, kLowest, kHighest, 1.0,
     "Whether the device beeps when a config is applied."},
    {2302, "Config_AllowMusicDurDisable", "Allow Music Dur Disable", "Boolean", "", 0, kLowest, kHighest, 0.0,
     "Whether the device plays music while the robot is disabled."},
    {2366, "Slot0_kS_Sign", "Static Feedforward Sign", "StaticFeedforwardSignValue", "", 8, kLowest, kHighest, 0.0,
     "Whether the static feedforward of slot 0 takes its sign from the velocity or from the closed-loop error."},
    {2367, "Slot1_kS_Sign", "Static Feedforward Sign", "StaticFeedforwardSignValue", "", 8, kLowest, kHighest, 0.0,
     "Whether the static feedforward of slot 1 takes its sign from the velocity or from the closed-loop error."},
    {2368, "Slot2_kS_Sign", "Static Feedforward Sign", "StaticFeedforwardSignValue", "", 8, kLowest, kHighest, 0.0,
     "Whether the static feedforward of slot 2 takes its sign from the velocity or from the closed-loop error."},
    {2409, "Lumetra_UpdateMode", "Update Mode", "UpdateModeValue", "", 0, kLowest, kHighest, 0.0,
     "How the sensor measures: short range at 100 Hz, or short or long range at the update frequency."},
    {2410, "Lumetra_UpdateFreq", "Update Frequency", "double", "Hz", 0, 5.0, 50.0, 50.0,
     "The measurement frequency in the user-frequency update modes."},
    {2412, "Lumetra_ProximityThreshold", "Proximity Threshold", "double", "m", 0, 0.0, 4.0, 0.4,
     "The distance below which a target counts as detected."},
    {2413, "Lumetra_ProximityHysteresis", "Proximity Hysteresis", "double", "m", 0, 0.0, 1.0, 0.01,
     "The hysteresis around the proximity threshold, so that detection does not toggle."},
    {2414, "Lumetra_MinSigStrengthForValidMeas", "Min Signal Strength For Valid Measurement", "double", "", 0, 1.0, 15000.0, 2500.0,
     "The lowest signal strength that gives a valid measurement."},
    {2415, "Lumetra_FOVCenterX", "FOV CenterX", "double", "deg", 0, -11.8, 11.8, 0.0,
     "The X centre of the field of view."},
    {2416, "Lumetra_FOVCenterY", "FOV CenterY", "double", "deg", 0, -11.8, 11.8, 0.0,
     "The Y centre of the field of view."},
    {2417, "Lumetra_FOVRangeX", "FOV RangeX", "double", "deg", 0, 6.75, 27.0, 27.0,
     "The X range of the field of view."},
    {2418, "Lumetra_FOVRangeY", "FOV RangeY", "double", "deg", 0, 6.75, 27.0, 27.0,
     "The Y range of the field of view."},
    {2419, "Config_ControlTimesyncFreq", "Control Timesync Freq Hz", "double", "Hz", 0, 50.0, 500.0, 0.0,
     "The frequency of time-synchronised control. 0 uses the device's own timing."},
    {2420, "Config_VelocityFilterTimeConstant", "Velocity Filter Time Constant", "double", "seconds", 0, 0.0, 1.0, 0.0,
     "The time constant of the low-pass filter on the velocity feedback."},
    {2617, "Config_AdvancedHallSupport", "Advanced Hall Support", "AdvancedHallSupportValue", "", 0, 0.0, 1.0, 0.0,
     "Whether the advanced Hall sensor support is enabled."},
    {2618, "Config_MotorType", "Motor Arrangement", "MotorArrangementValue", "", 0, 0.0, 10.0, 0.0,
     "The motor connected to the controller. Set it before commanding motor output."},
    {2695, "Pinnix_S1FloatState", "S1 Float State", "S1FloatStateValue", "", 0, kLowest, kHighest, 0.0,
     "The float-state setting of the S1 input."},
    {2696, "Pinnix_S2FloatState", "S2 Float State", "S2FloatStateValue", "", 0, kLowest, kHighest, 0.0,
     "The float-state setting of the S2 input."},
    {2705, "Config_AbsoluteSensorOffset", "Absolute Sensor Offset", "double", "rotations", 0, -1.0, 1.0, 0.0,
     "The offset added to the absolute sensor position."},
    {2706, "Config_ExternalFeedbackSensorSource", "External Feedback Sensor Source", "ExternalFeedbackSensorSourceValue", "", 0, kLowest, kHighest, 0.0,
     "The external sensor that provides the position and velocity feedback."},
    {2707, "Config_SensorPhase", "Sensor Phase", "SensorPhaseValue", "", 0, kLowest, kHighest, 0.0,
     "Whether the external sensor counts in the same direction as the motor output."},
    {2708, "Config_QuadratureEdgesPerRotation", "Quadrature Edges Per Rotation", "Integer", "", 0, 1.0, 1000000.0, 4096.0,
     "The number of quadrature edges per rotation of the sensor."},
    {2709, "Config_AbsoluteSensorDiscontinuityPoint", "Absolute Sensor Discontinuity Point", "double", "rotations", 0, 0.0, 1.0, 0.5,
     "The point of the absolute sensor at which its position wraps around."},
    {2858, "Config_PWM1_AbsoluteSensorOffset", "Absolute Sensor Offset", "double", "rotations", 0, -1.0, 1.0, 0.0,
     "The offset added to the absolute sensor position on S1."},
    {2859, "Config_PWM1_AbsoluteSensorDiscontinuityPoint", "Absolute Sensor Discontinuity Point", "double", "rotations", 0, 0.0, 1.0, 0.5,
     "The point of the absolute sensor on S1 at which its position wraps around."},
    {2860, "Config_PWM1_SensorDirection", "Sensor Direction", "Boolean", "", 0, kLowest, kHighest, 0.0,
     "Inverts the direction of the absolute sensor on S1."},
    {2862, "Config_PWM2_AbsoluteSensorOffset", "Absolute Sensor Offset", "double", "rotations", 0, -1.0, 1.0, 0.0,
     "The offset added to the absolute sensor position on S2."},
    {2863, "Config_PWM2_AbsoluteSensorDiscontinuityPoint", "Absolute Sensor Discontinuity Point", "double", "rotations", 0, 0.0, 1.0, 0.5,
     "The point of the absolute sensor on S2 at which its position wraps around."},
    {2864, "Config_PWM2_SensorDirection", "Sensor Direction", "Boolean", "", 0, kLowest, kHighest, 0.0,
     "Inverts the direction of the absolute sensor on S2."},
    {2866, "Config_Quad_SensorDirection", "Sensor Direction", "Boolean", "", 0, kLowest, kHighest, 0.0,
     "Inverts the direction of the quadrature sensor."},
    {2869, "Config_S1_CloseState", "S1 Close State", "S1CloseStateValue", "", 0, kLowest, kHighest, 0.0,
     "The state of the S1 input that counts as closed."},
    {2870, "Config_S2_CloseState", "S2 Close State", "S2CloseStateValue", "", 0, kLowest, kHighest, 0.0,
     "The state of the S2 input that counts as closed."},
    {2878, "Config_BrushedMotorWiring", "Brushed Motor Wiring", "BrushedMotorWiringValue", "", 0, 0.0, 3.0, 0.0,
     "The motor leads a brushed motor is wired to."},
};

// The configs of each group, in their listed order.
constexpr uint16_t kMotorOutput[] = {2155, 2158, 2159, 2164, 2165, 2419};
// The order in such a list is kept all the way through: it is the order of the configs in the
// document, and if that document is uploaded unchanged, the order of the elements in the image as
// well. It need not follow the ids; the ascending rule applies to kConfigs alone.
constexpr uint16_t kCurrentLimits[] = {2160, 2161, 2162, 2163, 2245, 2246};
// The two peaks share the range -16 to 16, and the direction lies in the sign: the defaults are 16
// for forward and -16 for reverse. The torque current list below follows the same pattern with 800
// and -800.
constexpr uint16_t kVoltage[] = {2156, 2166, 2167};
constexpr uint16_t kTorqueCurrent[] = {2168, 2169, 2170};
// The ids 2172, 2173, 2175 and 2420 also stand in kExternalFeedback, so an edit to one of those
// config rows shows up for both the "drakmor" and the "quellis" model. 2171 and 2174 are listed in
// this group alone.
constexpr uint16_t kFeedback[] = {2171, 2172, 2173, 2174, 2175, 2420};
constexpr uint16_t kDifferentialSensors[] = {2260, 2261, 2262};
// The limits are twice those of a single output because a difference spans both directions: 1 -
// (-1) = 2 for the duty cycle, 16 - (-16) = 32 volts and 800 - (-800) = 1600 amperes. A change to
// the peak ranges above should be carried over here.
constexpr uint16_t kDifferentialConstants[] = {2203, 2204, 2205};
constexpr uint16_t kOpenLoopRamps[] = {2176, 2177, 2178};
// Mirrors the open-loop list with each id three higher (2176 becomes 2179) and the same ranges and
// ordinals. Keep the two in step when a ramp is added.
constexpr uint16_t kClosedLoopRamps[] = {2179, 2180, 2181};
// Six forward configs followed by the same six for reverse, each id higher by 6: type 2182 pairs
// with 2188, and remote sensor 2187 with 2193. Forward and reverse have separate enumerated types,
// so a new limit source must be added to kEnumValues once for each direction.
constexpr uint16_t kHardwareLimitSwitch[] = {2182, 2183, 2184, 2185, 2186, 2187, 2188, 2189, 2190, 2191, 2192, 2193};
constexpr uint16_t kAudio[] = {2157, 2301, 2302};
constexpr uint16_t kSoftwareLimitSwitch[] = {2194, 2195, 2196, 2197};
constexpr uint16_t kGlidara[] = {2198, 2199, 2200, 2201, 2202};
// Named by each model that has groups at all. The range is that of a signed 16-bit number, but the
// word is 32 bits wide: -5 is written as 0xFFFFFFFB and comes back as -5, because RawToValue
// reinterprets the word as int32_t.
constexpr uint16_t kCustomParams[] = {822, 823};
constexpr uint16_t kClosedLoopGeneral[] = {2239};
// Slot lists run in parallel: the first eight ids rise by 8 from slot to slot (2131, 2139, 2147),
// while the sign config at the end rises by 1 (2366, 2367, 2368). That last id lies far from the
// others but has ordinal 8, directly after the 7 of the gravity type, so the listed order and the
// ordinals agree.
constexpr uint16_t kSlot0[] = {2131, 2132, 2133, 2134, 2135, 2136, 2137, 2138, 2366};
constexpr uint16_t kSlot1[] = {2139, 2140, 2141, 2142, 2143, 2144, 2145, 2146, 2367};
constexpr uint16_t kSlot2[] = {2147, 2148, 2149, 2150, 2151, 2152, 2153, 2154, 2368};
constexpr uint16_t kMagnetSensor[] = {827, 1011, 2709};
constexpr uint16_t kMountPose[] = {958, 959, 960};
constexpr uint16_t kGyroTrim[] = {964, 965, 966};
// Three Boolean configs. A device word of 7 is shown as 1.0, since anything non-zero is true. On
// the way back the number is truncated first, so 1.0 writes 1, while 0.5 writes 0 and counts as
// false; ValueTaken applies the same truncation before it compares.
constexpr uint16_t kAuklin2Features[] = {916, 951, 953};
// Takes the place of kFeedback for the "quellis" model. It shares 2709 with kMagnetSensor and 2708
// with kQuadrature, so a new default or text for either of those rows also reaches the "encorix"
// or "pinnix" document.
constexpr uint16_t kExternalFeedback[] = {2172, 2173, 2175, 2420, 2705, 2706, 2707, 2708, 2709};
// The three enumerated configs with a narrow range instead of every finite double. The range is
// wider than the set of named values: 2618 allows 0 to 10, but kEnumValues names only 0, 1, 2, 5,
// 6 and 7, so a word of 3 is still shown as 3 without a name to match.
constexpr uint16_t kCommutation[] = {2617, 2618, 2878};
constexpr uint16_t kToFParams[] = {2409, 2410};
// Decimal values such as 0.4 have no exact float. A device that holds the default of 2412 reports
// about 0.400000006, since RawToValue widens the stored float without rounding. ValueTaken narrows
// both sides to float before it compares them, so this difference does not count against an
// upload.
constexpr uint16_t kProximityParams[] = {2412, 2413, 2414};
constexpr uint16_t kFovParams[] = {2415, 2416, 2417, 2418};
// The S1 and S2 configs have types of their own although their value numbers match, because the
// comments in kEnumValues name the input. A state added for one input has to be added for the
// other as a separate row.
constexpr uint16_t kDigitalInputs[] = {2695, 2696, 2869, 2870};
// The direction config 2866 is a Boolean, as are those of the two PWM groups, whereas the magnet
// sensor's 827 is an enumeration. Both store 0 or 1, but only the enumeration brings a list of
// named values into the document.
constexpr uint16_t kQuadrature[] = {2708, 2866};
// PWM1 and PWM2 use the same display names for their configs, for example "Absolute Sensor Offset"
// for 2858 and 2862. Only the signal id and signal name tell them apart, which is why
// VerifyDeviceValues pairs configs by SignalId and not by name.
constexpr uint16_t kPWM1[] = {2858, 2859, 2860};
constexpr uint16_t kPWM2[] = {2862, 2863, 2864};

// Positions in kGroups, counted from 0. It is unscoped so that an enumerator converts to an array
// index without a cast. The order here must be the order of the rows below: kGlidaraGroup is 12
// and selects the thirteenth row. The static_assert on the size compares counts only, so swapping
// two rows would still compile and give models the wrong group. Add or move an enumerator and its
// row together.
enum Group : uint8_t {
  kMotorOutputGroup,
  kCurrentLimitsGroup,
  kVoltageGroup,
  kTorqueCurrentGroup,
  kFeedbackGroup,
  kDifferentialSensorsGroup,
  kDifferentialConstantsGroup,
  kOpenLoopRampsGroup,
  kClosedLoopRampsGroup,
  kHardwareLimitSwitchGroup,
  kAudioGroup,
  kSoftwareLimitSwitchGroup,
  kGlidaraGroup,
  kCustomParamsGroup,
  kClosedLoopGeneralGroup,
  kSlot0Group,
  kSlot1Group,
  kSlot2Group,
  kMagnetSensorGroup,
  kMountPoseGroup,
  kGyroTrimGroup,
  kAuklin2FeaturesGroup,
  kExternalFeedbackGroup,
  kCommutationGroup,
  kToFParamsGroup,
  kProximityParamsGroup,
  kFovParamsGroup,
  kDigitalInputsGroup,
  kQuadratureGroup,
  kPWM1Group,
  // Must remain the last enumerator, as the row count is checked against its value plus one: 30 +
  // 1 = 31. A group appended after it needs that static_assert to name the new last one.
  kPWM2Group,
};

// One row for each Group enumerator, found by position. The rows are not in order of their
// ordinals: Audio with -1 precedes Software Limit Switch with -3. Sorting them would break the
// link to the enumerators. The last member converts the named id array to a span of its full
// length, so a list can grow without a size to maintain here.
constexpr GroupRow kGroups[] = {
    {"Motor Output", "Configs that directly affect motor output.",
     "Includes motor invert, neutral mode, and other features related to motor output.",
     -15, kMotorOutput},
    {"Current Limits", "Configs that directly affect current limiting features.",
     "Contains the supply/stator current limit thresholds and whether to enable them.",
     -14, kCurrentLimits},
    {"Voltage", "Configs that affect Voltage control types.",
     "Includes peak output voltages and other configs affecting voltage measurements.",
     -12, kVoltage},
    {"Torque Current", "Configs that affect Torque Current control types.",
     "Includes the maximum and minimum applied torque output and the neutral deadband used during TorqueCurrentFOC requests.",
     11, kTorqueCurrent},
    {"Feedback", "Configs that affect the feedback of this motor controller.",
     "Includes feedback sensor source, any offsets for the feedback sensor, and various ratios to describe the relationship between the sensor and the mechanism for closed looping.",
     -10, kFeedback},
    {"Differential Sensors", "Configs related to sensors used for differential control of a mechanism.",
     "Includes the differential sensor sources and IDs.",
     -9, kDifferentialSensors},
    {"Differential Constants", "Configs related to constants used for differential control of a mechanism.",
     "Includes the differential peak outputs.",
     -8, kDifferentialConstants},
    {"Open Loop Ramps", "Configs that affect the open-loop control of this motor controller.",
     "Open-loop ramp rates for the various control types.",
     -7, kOpenLoopRamps},
    {"Closed Loop Ramps", "Configs that affect the closed-loop control of this motor controller.",
     "Closed-loop ramp rates for the various control types.",
     -6, kClosedLoopRamps},
    {"Hardware Limit Switch", "Configs that change how the motor controller behaves under different limit switch states.",
     "Includes configs such as enabling limit switches, configuring the remote sensor ID, the source, and the position to set on limit.",
     -4, kHardwareLimitSwitch},
    {"Audio", "Configs that affect audible components of the device.",
     "Includes configuration for the beep on boot.",
     -1, kAudio},
    {"Software Limit Switch", "Configs that affect how software-limit switches behave.",
     "Includes enabling software-limit switches and the threshold at which they are tripped.",
     -3, kSoftwareLimitSwitch},
    {"Glidara", "Configs for Glidara®.",
     "Includes Velocity, Acceleration, Jerk, and Expo parameters.",
     -2, kGlidara},
    {"Custom Params", "Custom Params.",
     "Custom paramaters that have no real impact on controller.",
     100, kCustomParams},
    {"Closed Loop General", "Configs that affect general behavior during closed-looping.",
     "Includes Continuous Wrap features.",
     -13, kClosedLoopGeneral},
    {"Slot0", "Gains for the specified slot.",
     "If this slot is selected, these gains are used in closed loop control requests.",
     -13, kSlot0},
    {"Slot1", "Gains for the specified slot.",
     "If this slot is selected, these gains are used in closed loop control requests.",
     -13, kSlot1},
    {"Slot2", "Gains for the specified slot.",
     "If this slot is selected, these gains are used in closed loop control requests.",
     -13, kSlot2},
    {"Magnet Sensor", "Configs that affect the magnet sensor and how to interpret it.",
     "Includes sensor direction, the sensor discontinuity point, and the magnet offset.",
     0, kMagnetSensor},
    {"Mount Pose", "Configs for Auklin 2's Mount Pose configuration.",
     "These configs allow the Auklin2 to be mounted in whatever orientation that's desired and ensure the reported Yaw/Pitch/Roll is from the robot's reference.",
     0, kMountPose},
    {"Gyro Trim", "Configs to trim the Auklin2's gyroscope.",
     "Auklin2 allows the user to trim the gyroscope's sensitivity. While this isn't necessary for the Auklin2, as it comes calibrated out-of-the-box, users can make use of this to make the Auklin2 even more accurate for their application.",
     0, kGyroTrim},
    {"Auklin2 Features", "Configs to enable/disable various features of the Auklin2.",
     "These configs allow the user to enable or disable various aspects of the Auklin2.",
     0, kAuklin2Features},
    {"External Feedback", "Configs that affect the external feedback sensor of this motor controller.",
     "Includes feedback sensor source, offsets and sensor phase for the feedback sensor, and various ratios to describe the relationship between the sensor and the mechanism for closed looping.",
     -10, kExternalFeedback},
    {"Commutation", "Configs that determine motor selection and commutation.",
     "Set these configs to match your motor setup before commanding motor output.",
     0, kCommutation},
    {"ToF Params", "Configs that affect the ToF sensor",
     "Includes Update mode and frequency",
     0, kToFParams},
    {"Proximity Params", "Configs that affect the ToF Proximity detection",
     "Includes proximity mode and the threshold for simple detection",
     0, kProximityParams},
    {"Fov Params", "Configs that affect the ToF Field of View",
     "Includes range and center configs",
     0, kFovParams},
    {"Digital Inputs", "Configs related to Pinnix digital I/O settings",
     "Contains float-state settings and when to assert the S1/S2 inputs.",
     0, kDigitalInputs},
    {"Quadrature", "Configs related to Pinnix's quadrature interface using both the S1IN and S2IN inputs",
     "All the configs related to the quadrature interface for Pinnix, including encoder edges per revolution and sensor direction.",
     0, kQuadrature},
    {"PWM1", "Configs related to Pinnix's PWM interface on the Signal 1 input (S1IN)",
     "All the configs related to the PWM interface for Pinnix on S1, including absolute sensor offset, absolute sensor discontinuity point and sensor direction.",
     0, kPWM1},
    {"PWM2", "Configs related to Pinnix's PWM interface on the Signal 2 input (S2IN)",
     "All the configs related to the PWM interface for Pinnix on S2, including absolute sensor offset, absolute sensor discontinuity point and sensor direction.",
     0, kPWM2},
};

// A model and the groups it shows. Like the id lists, the group list is a view of a named constant
// array, or empty. The groups are enumerators rather than copies of rows, so an edit in kGroups
// reaches each model that names the group.
struct ModelRow {
  // Must be in lower case. SelectModel lower-cases the text it is given but not the key, so
  // "Auklin 2" becomes "auklin 2" and is found directly, while a key with a capital letter could
  // not equal any lowered text.
  std::string_view key;
  // The order is that of the groups in the finished document. BuildDeviceDescription walks it from
  // the front and leaves out a group when none of its configs is present in the image.
  std::span<const Group> groups;
};

constexpr Group kAuklin2Groups[] = {
    kMountPoseGroup, kGyroTrimGroup, kAuklin2FeaturesGroup, kCustomParamsGroup,
};
// With 18 groups and 90 configs this is a long list, but an image that holds each of them once
// stays far below the 682 elements at which ReadTypedValues starts to cut.
constexpr Group kDrakmorGroups[] = {
    kMotorOutputGroup, kCurrentLimitsGroup, kVoltageGroup, kTorqueCurrentGroup, kFeedbackGroup,
    kDifferentialSensorsGroup, kDifferentialConstantsGroup, kOpenLoopRampsGroup,
    kClosedLoopRampsGroup, kHardwareLimitSwitchGroup, kAudioGroup, kSoftwareLimitSwitchGroup,
    kGlidaraGroup, kCustomParamsGroup, kClosedLoopGeneralGroup, kSlot0Group, kSlot1Group,
    kSlot2Group,
};
// Three magnet sensor configs and the two custom parameters, so a complete document for this model
// has five entries in two groups. An image that lacks the custom parameters gives a document with
// just the first group.
constexpr Group kEncorixGroups[] = {
    kMagnetSensorGroup, kCustomParamsGroup,
};
constexpr Group kLumetraGroups[] = {
    kCustomParamsGroup, kToFParamsGroup, kProximityParamsGroup, kFovParamsGroup,
};
constexpr Group kPinnixGroups[] = {
    kCustomParamsGroup, kDigitalInputsGroup, kQuadratureGroup, kPWM1Group, kPWM2Group,
};
// The same set as kDrakmorGroups except for four entries: the torque current and feedback groups
// are absent, and external feedback and commutation take their place. A group that should be on
// both models has to be added to both lists, since neither is derived from the other.
constexpr Group kQuellisGroups[] = {
    kMotorOutputGroup, kCurrentLimitsGroup, kVoltageGroup, kExternalFeedbackGroup,
    kDifferentialSensorsGroup, kDifferentialConstantsGroup, kOpenLoopRampsGroup,
    kClosedLoopRampsGroup, kHardwareLimitSwitchGroup, kAudioGroup, kSoftwareLimitSwitchGroup,
    kGlidaraGroup, kCustomParamsGroup, kClosedLoopGeneralGroup, kCommutationGroup, kSlot0Group,
    kSlot1Group, kSlot2Group,
};

// Each key should appear once; a repeated key would append its groups to the entry already built.
// The battery management system has an empty list yet is still a known model: SelectModel returns
// a pointer to an empty vector, and BuildDeviceDescription produces an empty array instead of
// InvalidDeviceModel.
constexpr ModelRow kModels[] = {
    {"auklin 2", kAuklin2Groups},
    {"battery management system", {}},
    {"drakmor", kDrakmorGroups},
    {"encorix", kEncorixGroups},
    {"lumetra", kLumetraGroups},
    {"pinnix", kPinnixGroups},
    {"quellis", kQuellisGroups},
};

// A group row added without an enumerator, or an enumerator inserted without a row, stops the
// build here. Without this check a missing row would make the index in ConfigDescriptionTable run
// past the end of kGroups.
static_assert(std::size(kGroups) == kPWM2Group + 1, "one group row per group");

// Compares each config row with the one before it while compiling, so the sorted order that
// FindConfig needs costs nothing at run time. Gaps are fine, as between 823 and 827; only the
// direction counts. A new row must be inserted at its sorted place, not appended.
constexpr bool SignalIdsAscend() {
  // Starts at 1 because the body looks back at row i - 1.
  for (size_t i = 1; i < std::size(kConfigs); ++i) {
    // Equality fails as well as a descending pair. A second row with the same id would otherwise
    // go unnoticed, since a binary search would return the first of them and the other would never
    // be used.
    if (kConfigs[i - 1].signalId >= kConfigs[i].signalId) return false;
  }
  return true;
}
static_assert(SignalIdsAscend(), "config rows are searched by signal id");

// Reads the rows one after another and therefore gives a right answer even if they are out of
// order, which keeps this check independent of SignalIdsAscend. It also has an answer for an
// absent id, unlike FindConfig, which takes for granted that there is one.
constexpr bool HasRow(uint16_t signalId) {
  for (const ConfigRow& row : kConfigs) {
    if (row.signalId == signalId) return true;
  }
  return false;
}

// Covers each id that reaches FindConfig at run time, because MakeGroup takes its ids from these
// same rows. It looks in one direction only: a config row that no group names passes, and simply
// never appears in a document. An id array that is not attached to a row of kGroups is not
// examined.
constexpr bool EveryGroupIdHasRow() {
  for (const GroupRow& group : kGroups) {
    for (uint16_t id : group.signalIds) {
      if (!HasRow(id)) return false;
    }
  }
  return true;
}
static_assert(EveryGroupIdHasRow(), "a group lists only configs that have a row");

// Defined by exclusion, like the last line of RawToValue, so a new enumerated type needs no
// registration here. A new plain type would have to be added both here and in the conversions;
// otherwise it is searched for in kEnumValues and its word is handled as an integer.
bool IsEnumType(std::string_view type) { return type != "double" && type != "Boolean" && type != "Integer"; }

// Binary search for the first row whose id is not below the given one. For a listed id that is its
// own row; for an absent one it would be a neighbour, as 824 would land on 827, and for an id
// above 2878 it would be the end of the table. Callers must therefore pass only ids taken from a
// group list. The reference is to constant data and stays valid throughout the program.
const ConfigRow& FindConfig(uint16_t signalId) {
  const auto* row = std::lower_bound(std::begin(kConfigs), std::end(kConfigs), signalId,
                                     [](const ConfigRow& r, uint16_t id) { return r.signalId < id; });
  // Every group lists only ids that have a row (checked at compile time above).
  return *row;
}

// Copies one row into a record that no longer depends on the table, so a caller may change it, as
// BuildDeviceDescription does with its own copy. A field added to ConfigDesc has to be set here
// and also handled in to_json and from_json, or it is lost on the way through JSON.
ConfigDesc MakeConfig(const ConfigRow& row) {
  ConfigDesc config;
  config.Name = row.name;
  config.Summary = row.summary;
  config.Ordinal = row.ordinal;
  config.MinValue = row.minValue;
  config.MaxValue = row.maxValue;
  config.DefaultValue = row.defaultValue;
  config.Units = row.units;
  config.Type = row.type;
  config.SignalId = row.signalId;
  config.SignalName = row.signalName;
  // A starting value only. BuildDeviceDescription replaces it with the device's value for each
  // config it keeps and drops configs the image lacks, so a default of 120 on row 2160 never
  // passes for a reading there. Other users of the table see the default in both fields.
  config.Value = row.defaultValue;
  // Plain types skip the scan and keep an empty list, which to_json still writes as an empty array
  // because from_json requires the "EnumValues" key.
  if (IsEnumType(row.type)) {
    // Runs over the whole table without stopping at the first match, since a type has several rows
    // and nothing demands that they stand together.
    for (const EnumValueRow& value : kEnumValues) {
      if (value.type == row.type) {
        // The record lists name, value, comment, while EnumValueRow has the value before the name,
        // so the members are put in order by hand. The conversions to std::string are spelled out
        // because a string_view does not convert implicitly.
        config.EnumValues.push_back({std::string(value.name), value.value, std::string(value.comment)});
      }
    }
  }
  return config;
}

// Builds a group with complete copies of its configs. Two models that share a group therefore get
// separate records, and changing one leaves the other and the constant rows untouched.
ConfigGroupDesc MakeGroup(const GroupRow& row) {
  ConfigGroupDesc group;
  group.Name = row.name;
  group.Summary = row.summary;
  group.Description = row.description;
  group.Ordinal = row.ordinal;
  group.Configs.reserve(row.signalIds.size());
  // Keeps the listed order, duplicates included. FindConfig returns a reference into the constant
  // table and MakeConfig copies from it at once, so nothing temporary is held.
  for (uint16_t id : row.signalIds) group.Configs.push_back(MakeConfig(FindConfig(id)));
  return group;
}

}  // namespace

// Builds the full table for all models afresh on each call; nothing is cached, so each caller owns
// its result and no state is shared between calls. The caller must keep the map alive while it
// uses pointers into it: BuildDeviceDescription holds it in a local variable because SelectModel
// returns the address of a vector inside it. Call it once and reuse the result where several
// lookups are needed.
ConfigDescriptionMap ConfigDescriptionTable() {
  ConfigDescriptionMap table;
  for (const ModelRow& model : kModels) {
    // Indexing creates the entry even when the model has no groups, and this is how the battery
    // management system becomes a key with an empty vector. Moving the insertion into the loop
    // below would drop that key, and the model would then be reported as unknown.
    std::vector<ConfigGroupDesc>& groups = table[std::string(model.key)];
    groups.reserve(model.groups.size());
    // The enumerator is used directly as the index, with no range check at run time. It relies on
    // the matching order of Group and kGroups and on the count asserted above, which keeps the
    // values from 0 to 30 within the 31 rows.
    for (Group group : model.groups) groups.push_back(MakeGroup(kGroups[group]));
  }
  return table;
}

}  // namespace qorv::tarvane6::configdesc
