/*
 * Builds the built-in JSON config descriptions of five device families from constant tables;
 * Auklin 2 has two documents that differ only in their config numbers. Each family has a list of
 * group rows and one flat list of entry rows. A group does not name its entries, it only holds a
 * count, and BuildDocument deals the entry rows out in table order. A getter builds its document
 * on the first call, keeps it in a function-local static and returns that same object by const
 * reference from then on. Static assertions tie the counts to the rows at compile time.
 */
#include "diagnostics/configdocs/config_schema_documents.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/startup.hpp"

namespace qorv::tarvane::diagnostics::config2 {
namespace {

using nlohmann::json;

// The JSON kind of an entry's "Format" marker, which types the config's value.
enum class Marker : uint8_t { kBoolean, kInteger, kFloat };

// The marker values a document writes: false, 0 and 0.0, or true, 1 and 1.0.
// Only their kinds are ever read.
enum class MarkerValues : uint8_t { kZero, kOne };

// The views point at string literals, which last for the whole program, and EntryJson copies them
// into the JSON. A row does not say which group it belongs to; its position in the table decides
// that.
struct EntryRow {
  std::string_view name;
  int32_t number;
  Marker marker;
  std::string_view descripion;
};

// An Auklin 2 entry, with its config id in the first and in the second document.
struct AuklinEntryRow {
  std::string_view name;
  // Both numbers are written out because no fixed offset links them: "Enable Compass" goes from
  // 800 to 916, a step of 116, while "Yaw Pose" goes from 824 to 958, a step of 134.
  int32_t first;
  int32_t second;
  Marker marker;
  std::string_view descripion;
};

// A group header and the number of entries it takes, in order, from the
// document's entry rows. "Ordinal" is 0 in every built-in group.
struct GroupRow {
  std::string_view name;
  std::string_view type;
  std::string_view description;
  // Copied to "Sort" and not used for ordering here: the groups appear in the document in table
  // order whatever this value is.
  int32_t sort;
  // Must equal the number of consecutive entry rows meant for this group. A wrong count also
  // shifts the rows of every group after it.
  size_t entries;
};

constexpr Marker B = Marker::kBoolean;
constexpr Marker I = Marker::kInteger;
constexpr Marker F = Marker::kFloat;

// ---- Drakmor ------------------------------------------------------------------------

constexpr GroupRow kDrakmorGroups[] = {
    {"Motor Output", "",
     "These settings are typically always applied.  Note \"Duty Cycle Neutral Deadband\" and \"Neutral Mode\" are "
     "not used during Torque-Current control as this is a unique control method.",
     0, 6},
    {"Current Limits", "", "These current limits are applied in Duty-Cycle and Voltage based control modes.", 0, 6},
    {"Slot 0", "", "Slot 0 Closed Loop Constants.  The units depend on the requested closed-loop mode.", 0, 9},
    {"Slot 1", "", "Slot 1 Closed Loop Constants.  The units depend on the requested closed-loop mode.", 0, 9},
    {"Slot 2", "", "Slot 2 Closed Loop Constants.  The units depend on the requested closed-loop mode.", 0, 9},
    {"Voltage", "", "These settings are applied during Voltage-based control modes.", 0, 3},
    {"Torque Current", "", "These settings are applied during Torque-based control modes.", 0, 3},
    {"Feedback", "",
     "Configures the sensor used for closed-loop and limit features.  If using a remote sensor, be sure to "
     "configure sensor source and sensor ID.",
     0, 6},
    {"Differential Sensors", "",
     "Configures the sensors used for differential control.  All differential control requires a remote Drakmor "
     "sensor ID.  If using a Auklin 2 or Encorix, be sure to also configure its remote sensor ID.",
     0, 3},
    {"Differential Constants", "",
     "Configures the constants used by differential control, such as the differential peak outputs.", 0, 3},
    {"Open Loop Ramps", "",
     "These ramps are applied during open-loop operation. Torque settings are applied during torque-based "
     "control modes.  Duty Cycle settings are applied during non-torque-based modes.",
     0, 3},
    {"Closed Loop Ramps", "",
     "These ramps are applied during closed-loop operation. Torque settings are applied during torque-based "
     "control modes.  Duty Cycle settings are applied during non-torque-based modes.",
     0, 3},
    {"Closed Loop General", "", "These configs affect general behavior during closed-loop control.", 0, 1},
    {"Hardware Limit Switch", "",
     "These allow for automatic disabling of motor output when limit switch is asserted.", 0, 12},
    {"Software Limit Switch", "",
     "These allow for automatic disabling of motor output when position is out of range.", 0, 4},
    {"Glidara", "", "These configs are used during Glidara closed-loop operation.", 0, 5},
    {"Custom Params", "",
     "General values for custom applications, for example to calibrate a mechanism.", 0, 2},
    {"Audio", "", "Configures the beep features of the device.", 0, 3},
};

// The section comments have no effect; the counts in kDrakmorGroups do the splitting. The first
// two groups take 6 rows each, so "Slot 0" starts at row 12, "Slot 1" at row 21 and "Slot 2" at
// row 30. A row moved across a section border needs both groups' counts changed, and the
// assertions cannot notice if that is forgotten, because the total stays the same. "Remote Sensor
// ID" occurs twice, as 2175 and 2262, so a name alone does not identify an entry in this document.
constexpr EntryRow kDrakmorEntries[] = {
    // Motor Output
    {"Inverted", 2155, B, ""},
    {"Neutral Mode", 2158, I, ""},
    {"Duty Cycle Neutral Deadband", 2159, F, ""},
    {"Peak Forward Duty Cycle", 2164, F, ""},
    {"Peak Reverse Duty Cycle", 2165, F, ""},
    {"Control Timesync Frequency", 2419, F, ""},
    // Current Limits
    {"Stator Current Limit", 2160, F, ""},
    {"Stator Current Limit Enable", 2161, B, ""},
    {"Supply Current Limit", 2162, F, ""},
    {"Supply Current Limit Enable", 2163, B, ""},
    {"Supply Current Lower Limit", 2245, F, ""},
    {"Supply Current Lower Time", 2246, F, ""},
    // Slot 0
    {"Slot 0 kP", 2131, F, "Proportional Gain"},
    {"Slot 0 kI", 2132, F, "Integral Gain"},
    {"Slot 0 kD", 2133, F, "Derivative Gain"},
    {"Slot 0 kS", 2134, F, "Static Gain"},
    {"Slot 0 kV", 2135, F, "Velocity Gain"},
    {"Slot 0 kA", 2136, F, "Acceleration Gain"},
    {"Slot 0 kG", 2137, F, "Gravity Gain"},
    {"Slot 0 Gravity Type", 2138, I, "Gravity Gain Type"},
    {"Slot 0 Static Feedforward Sign", 2366, I, "Static Feedforward Sign"},
    // Slot 1
    {"Slot 1 kP", 2139, F, "Proportional Gain"},
    {"Slot 1 kI", 2140, F, "Integral Gain"},
    {"Slot 1 kD", 2141, F, "Derivative Gain"},
    {"Slot 1 kS", 2142, F, "Static Gain"},
    {"Slot 1 kV", 2143, F, "Velocity Gain"},
    {"Slot 1 kA", 2144, F, "Acceleration Gain"},
    {"Slot 1 kG", 2145, F, "Gravity Gain"},
    {"Slot 1 Gravity Type", 2146, I, "Gravity Gain Type"},
    {"Slot 1 Static Feedforward Sign", 2367, I, "Static Feedforward Sign"},
    // Slot 2
    {"Slot 2 kP", 2147, F, "Proportional Gain"},
    {"Slot 2 kI", 2148, F, "Integral Gain"},
    {"Slot 2 kD", 2149, F, "Derivative Gain"},
    {"Slot 2 kS", 2150, F, "Static Gain"},
    {"Slot 2 kV", 2151, F, "Velocity Gain"},
    {"Slot 2 kA", 2152, F, "Acceleration Gain"},
    {"Slot 2 kG", 2153, F, "Gravity Gain"},
    {"Slot 2 Gravity Type", 2154, I, "Gravity Gain Type"},
    {"Slot 2 Static Feedforward Sign", 2368, I, "Static Feedforward Sign"},
    // Voltage
    {"Peak Forward Voltage", 2166, F, ""},
    {"Peak Reverse Voltage", 2167, F, ""},
    {"Supply Voltage Lowpass Time Constant", 2156, F, "Lowpass Time Constant"},
    // Torque Current
    {"Peak Forward Torque Current", 2168, F, ""},
    {"Peak Reverse Torque Current", 2169, F, ""},
    {"Torque Current Neutral Deadband", 2170, F, ""},
    // Feedback
    {"Rotor Offset", 2171, F, ""},
    {"Sensor To Mechanism Ratio", 2172, F, ""},
    {"Rotor To Sensor Ratio", 2173, F, ""},
    {"Sensor Source", 2174, I, ""},
    {"Remote Sensor ID", 2175, I, ""},
    {"Velocity Filter Time Constant", 2420, F, ""},
    // Differential Sensors
    {"Differential Sensor Source", 2260, I, ""},
    {"Remote Drakmor ID", 2261, I, ""},
    {"Remote Sensor ID", 2262, I, ""},
    // Differential Constants
    {"Peak Differential Duty Cycle", 2203, F, ""},
    {"Peak Differential Voltage", 2204, F, ""},
    {"Peak Differential Torque Current", 2205, F, ""},
    // Open Loop Ramps
    {"Duty Cycle Open Loop Ramp Period", 2176, F, ""},
    {"Voltage Open Loop Ramp Period", 2177, F, ""},
    {"Torque Open Loop Ramp Period", 2178, F, ""},
    // Closed Loop Ramps
    {"Duty Cycle Closed Loop Ramp Period", 2179, F, ""},
    {"Voltage Closed Loop Ramp Period", 2180, F, ""},
    {"Torque Closed Loop Ramp Period", 2181, F, ""},
    // Closed Loop General
    {"ContinuousWrap", 2239, B, ""},
    // Hardware Limit Switch
    {"Forward Limit Type", 2182, I, ""},
    {"Forward Limit Auto Set Pos En", 2183, B, ""},
    {"Forward Limit Auto Set Pos", 2184, F, ""},
    {"Forward Limit Enable", 2185, B, ""},
    {"Forward Limit Source", 2186, I, ""},
    {"Forward Limit Remote Sensor ID", 2187, I, ""},
    {"Reverse Limit Type", 2188, I, ""},
    {"Reverse Limit Auto Set Pos En", 2189, B, ""},
    {"Reverse Limit Auto Set Pos", 2190, F, ""},
    {"Reverse Limit Enable", 2191, B, ""},
    {"Reverse Limit Source", 2192, I, ""},
    {"Reverse Limit Remote Sensor ID", 2193, I, ""},
    // Software Limit Switch
    {"Forward Soft Limit Enable", 2194, B, ""},
    {"Reverse Soft Limit Enable", 2195, B, ""},
    {"Forward Soft Limit Threshold", 2196, F, ""},
    {"Reverse Soft Limit Threshold", 2197, F, ""},
    // Glidara
    {"Glidara Cruise Velocity", 2198, F, ""},
    {"Glidara Acceleration", 2199, F, ""},
    {"Glidara Jerk", 2200, F, ""},
    {"Glidara Expo kV", 2201, F, ""},
    {"Glidara Expo kA", 2202, F, ""},
    // Custom Params
    {"Custom Param 0", 822, I, ""},
    {"Custom Param 1", 823, I, ""},
    // Audio
    {"Allow Music Dur Disable", 2302, B, ""},
    {"Beep On Boot", 2157, B, ""},
    {"Beep On Config", 2301, B, ""},
};

// ---- Encorix ------------------------------------------------------------------------

constexpr GroupRow kEncorixGroups[] = {
    {"Custom Params", "", "Custom parameters", 0, 2},
    {"Magnet Configs", "", "Configs related to how to handle the magnet position and interpretation.", 0, 3},
};

// Numbers 822 and 823 also stand for the custom params in the Drakmor table and in the second
// Auklin 2 document, so a number has to be read together with its device family.
constexpr EntryRow kEncorixEntries[] = {
    // Custom Params
    {"Custom Param 0", 822, I, "Custom Param 0"},
    {"Custom Param 1", 823, I, "Custom Param 1"},
    // Magnet Configs
    {"Sensor Direction", 827, B, "Which direction is forward for the Encorix's magnet."},
    {"Magnet Offset", 1011, F, "What the offset of the magnet should be so that 0 is forward."},
    {"Sensor Discontinuity Point", 2709, F,
     "The non-negative discontinuity point of the absolute sensor. The absolute sensor range will be restricted to "
     "[x-1, x)."},
};

// ---- Battery management system ------------------------------------------------------

constexpr std::string_view kBmsGroupDescription = "Group of all configs";

// The only groups in these tables with a non-zero sort value or a non-empty type. The first two
// share sort value 0, so the value alone does not give a full order; their table order separates
// them.
constexpr GroupRow kBmsGroups[] = {
    {"Local BMS Settings", "", kBmsGroupDescription, 0, 5},
    {"Master Pack Settings", "", kBmsGroupDescription, 0, 9},
    {"Master Electrical Current", "", kBmsGroupDescription, 1, 6},
    {"Voltage Settings", "GeneralType", kBmsGroupDescription, 2, 3},
    {"Temperature", "GeneralType", kBmsGroupDescription, 3, 4},
};

// Every marker here is boolean or integer, so no "Format" in this document is a floating number.
// Rows 0 to 4 go to the first group, 5 to 13 to the second, 14 to 19 to the third, 20 to 22 to the
// fourth and 23 to 26 to the last.
constexpr EntryRow kBmsEntries[] = {
    // Local BMS Settings
    {"Number of Local Cells", 257, I, "Number of total cells in the battery pack"},
    {"Misc A", 274, I, "misc_A"},
    {"Misc B", 275, I, "misc_B"},
    {"Dual Drive Enable", 276, B, "bDualDrive"},
    {"First In Chain", 285, B, ""},
    // Master Pack Settings
    {"Number of Total Cells in Pack", 256, I, "Number of total cells in the battery pack"},
    {"Number of BMSes", 258, I, "Number of BMSes including the master."},
    {"Number of Parallel Cells", 259, I, "Number of cells per cell row."},
    {"Balance Range Threshold (Millivolts)", 260, I, "Balance Range Threshold."},
    {"Detect Charger Using Current", 277, B, "Detect Charger using elec current."},
    {"Enable Balance Features", 278, B, "Allow Balancing Features to be enabled. Charge Current To Balance"},
    {"Prioritize Close To Cutoff Cells Dur Bal", 279, B, ""},
    {"Prioritize Close To Cutoff Cells Threshold (mV)", 280, I, ""},
    {"Balance Rest Period (seconds)", 281, I, ""},
    // Master Electrical Current
    {"Max Discharge 1 Current (Amperes)", 261, I, "dischargeElecCurr1_tooHi_A"},
    {"Max Discharge 1 Debounce (Milliseconds)", 262, I, "dischargeElecCurr1_tooHi_ms"},
    {"Max Discharge 2 Current (Amperes)", 263, I, "dischargeElecCurr2_tooHi_A"},
    {"Max Discharge 2 Debounce (Milliseconds)", 264, I, "dischargeElecCurr2_tooHi_ms"},
    {"Max Charge Current (Amperes)", 265, I, "chargeElecCurr_tooHi_A"},
    {"Max Charge Debounce (Milliseconds)", 266, I, "chargeElecCurr_tooHi_ms"},
    // Voltage Settings
    {"Min Cell Voltage (mV)", 267, I, "vcell_tooLo_mV"},
    {"Max Cell Voltage (mV)", 268, I, "vcell_tooHi_mV"},
    {"Voltage Threshold Offset During Balance (mV)", 269, I, ""},
    // Temperature
    {"Min Temp (Celsius)", 270, I, "battTemp_tooLo_Celsius"},
    {"Min Temp Debounce (Milliseconds)", 271, I, "battTemp_tooLo_ms"},
    {"Max Temp (Celsius)", 272, I, "battTemp_tooHi_Celsius"},
    {"Max Temp Debounce (Milliseconds)", 273, I, "battTemp_tooHi_ms"},
};

// ---- Auklin 2 -----------------------------------------------------------------------

constexpr GroupRow kAuklinGroups[] = {
    {"Feature Enable/Disable", "", "Enable and disable various Auklin2 Features", 0, 3},
    {"Mounting Orientation", "", "Mounting orientation configurations", 0, 3},
    {"Gyro Sensitivities", "", "Scaling the Gyro for enhanced sensitivity", 0, 3},
    {"Custom Params", "", "Custom parameters", 0, 2},
};

// One row serves both documents, so an entry added or removed here changes both, and they keep the
// same groups, names, markers and order. The custom params show that the second number need not be
// the higher one: 831 and 832 become 822 and 823.
constexpr AuklinEntryRow kAuklinEntries[] = {
    // Feature Enable/Disable
    {"Enable Compass", 800, 916, B, "Set to true to Enable magnetometer usage"},
    {"Disable Temperature Compensation", 818, 951, B, "Set to true to Disable Temperature Compensation"},
    {"Disable No Motion Calibration", 820, 953, B, "Set to true to Disable No Motion Calibration"},
    // Mounting Orientation
    {"Yaw Pose", 824, 958, F, "Yaw rotation of the Auklin2"},
    {"Pitch Pose", 825, 959, F, "Pitch rotation of the Auklin2"},
    {"Roll Pose", 826, 960, F, "Roll rotation of the Auklin2"},
    // Gyro Sensitivities
    {"Yaw Error About X", 828, 964, F, "How many degrees off when rotating 1 rotation about X"},
    {"Yaw Error About Y", 829, 965, F, "How many degrees off when rotating 1 rotation about Y"},
    {"Yaw Error About Z", 830, 966, F, "How many degrees off when rotating 1 rotation about Z"},
    // Custom Params
    {"Custom Param 0", 831, 822, I, "Custom Param 0"},
    {"Custom Param 1", 832, 823, I, "Custom Param 1"},
};

// ---- Skarn EV -----------------------------------------------------------------------

constexpr GroupRow kSkarnEvGroups[] = {
    {"SinCos Sensor", "", "SinCos Sensor Configs", 0, 6},
    {"Encorix Throttle", "", "Encorix Throttle Configs", 0, 9},
    {"Motor Output", "", "Configs that directly affect motor-output.", 0, 1},
    {"General", "", "", 0, 1},
    {"Fault Detection", "", "", 0, 6},
};

// Rows follow the order wanted in the document, not the order of the numbers: in the last group
// 1222 to 1225 come before 1220 and 1221. Sorting the table by number would move entries into
// other groups.
constexpr EntryRow kSkarnEvEntries[] = {
    // SinCos Sensor
    {"SinMin", 1052, F, "SinMin"},
    {"SinMax", 1053, F, "SinMax"},
    {"CosMin", 1054, F, "CosMin"},
    {"CosMax", 1055, F, "CosMax"},
    {"SensorOffset", 1056, F, "SensorOffset"},
    {"Invert", 1057, B, "Invert"},
    // Encorix Throttle
    {"Enable Throttle", 1058, B, "Must be true for throttle to be supported."},
    {"EncorixID Angle", 1059, I, "CAN ID of the Angle Encorix"},
    {"EncorixID Limit", 1060, I, "CAN ID of the Limit Encorix"},
    {"Angle0", 1061, F, "Start of neutral deadband"},
    {"Angle1", 1062, F, "End of neutral deadband, start of range."},
    {"Angle2", 1063, F, "End of range, start of full deadband."},
    {"Angle3", 1064, F, "End of full deadband."},
    {"Invert Direction", 1065, B, "Inverts direction of motor when using throttle."},
    {"Max Torque Current", 1066, F, "The throttle is scaled by this factor."},
    // Motor Output
    {"Inverted", 2155, B, "Inverted"},
    // General
    {"Beep On Bootup", 2157, B, "Beep On Bootup"},
    // Fault Detection
    {"Motor Current Maximum", 1222, F, "Maximum Motor Current in Amperes"},
    {"Supply Current Maximum", 1223, F, "Maximum Supply Current in Amperes"},
    {"Supply Voltage Minimum", 1224, F, "Minimum Supply Voltage in Volts"},
    {"Supply Voltage Maximum", 1225, F, "Maximum Supply Voltage in Volts"},
    {"Temperature Minimum", 1220, F, "Minimum Temperature in Celsius"},
    {"Temperature Maximum", 1221, F, "Maximum Temperature in Celsius"},
};

// ---- Building -----------------------------------------------------------------------

constexpr size_t EntriesOf(std::span<const GroupRow> groups) {
  // Runs at compile time inside the assertions below; for the Encorix groups it gives 2 + 3 = 5.
  size_t total = 0;
  for (const GroupRow& group : groups) total += group.entries;
  return total;
}

// The sum check protects BuildDocument, which indexes the entry span without a bounds check: a sum
// above the row count would read past the table, and a sum below it would silently drop the last
// rows. The literal counts make any change of size deliberate: a new row needs its group's count
// and the total here raised as well.
static_assert(std::size(kDrakmorGroups) == 18 && EntriesOf(kDrakmorGroups) == std::size(kDrakmorEntries) &&
              std::size(kDrakmorEntries) == 90);
static_assert(std::size(kEncorixGroups) == 2 && EntriesOf(kEncorixGroups) == std::size(kEncorixEntries) &&
              std::size(kEncorixEntries) == 5);
static_assert(std::size(kBmsGroups) == 5 && EntriesOf(kBmsGroups) == std::size(kBmsEntries) &&
              std::size(kBmsEntries) == 27);
// The 11 rows are counted once although they feed two documents, since both are built from the
// same groups and the same rows.
static_assert(std::size(kAuklinGroups) == 4 && EntriesOf(kAuklinGroups) == std::size(kAuklinEntries) &&
              std::size(kAuklinEntries) == 11);
static_assert(std::size(kSkarnEvGroups) == 5 && EntriesOf(kSkarnEvGroups) == std::size(kSkarnEvEntries) &&
              std::size(kSkarnEvEntries) == 23);

// The marker of that kind, as a boolean, a signed integer or a floating number.
json MarkerJson(Marker marker, MarkerValues values) {
  // The return type of each branch below matters more than the value, because the JSON library
  // records boolean, signed integer and floating number as different kinds.
  const bool one = values == MarkerValues::kOne;
  switch (marker) {
    case Marker::kBoolean:
      return one;
    case Marker::kInteger:
      // The explicit 64-bit signed type keeps the kind a signed integer, whichever value is
      // chosen.
      return std::int64_t{one ? 1 : 0};
    case Marker::kFloat:
      break;
  }
  // Both arms are double, so even zero is stored as a floating number and is written as 0.0, not
  // 0. Returning a plain 0 here would turn a float marker into an integer one.
  return one ? 1.0 : 0.0;
}

// Takes single values instead of a row so that EntryRow and AuklinEntryRow, which hold their
// numbers differently, can share it.
json EntryJson(std::string_view name, int32_t number, Marker marker, std::string_view descripion,
               MarkerValues values) {
  // The library makes an object of this list because each element is a pair that starts with a
  // string; one element of another shape would turn the whole result into an array. Members are
  // kept sorted by key, so their order here does not affect the output. The key "Descripion" is
  // spelled differently from the group's "Description", and a reader has to look up each as
  // written.
  return {{"Name", std::string(name)},
          {"Descripion", std::string(descripion)},
          {"Format", MarkerJson(marker, values)},
          {"Number", std::int64_t{number}}};
}

// The document of the group rows, each taking its entries in order from the
// entry rows; `entryJson` turns one entry row into its JSON object.
template <typename Row, typename EntryJsonOf>
json BuildDocument(std::span<const GroupRow> groups, std::span<const Row> entries, EntryJsonOf entryJson) {
  // Starting from an explicit array keeps "Configs" an array even without groups; a
  // default-constructed value would stay null.
  json configs = json::array();
  // Runs on across all groups and is never reset, which is what turns the counts into row ranges.
  // For Encorix the first group takes rows 0 and 1, and the second starts at 2 and takes 2, 3 and
  // 4.
  size_t next = 0;
  for (const GroupRow& group : groups) {
    // A fresh array for each group, since the previous one has been moved into its group object. A
    // group with a count of 0 would still get an empty array, not null.
    json definitions = json::array();
    for (size_t i = 0; i < group.entries; ++i) definitions.push_back(entryJson(entries[next++]));
    configs.push_back({{"Name", std::string(group.name)},
                       {"Type", std::string(group.type)},
                       {"Description", std::string(group.description)},
                       {"Ordinal", std::int64_t{0}},
                       {"Sort", std::int64_t{group.sort}},
                       {"Definitions", std::move(definitions)}});
  }
  // The array is wrapped in an object with the single member "Configs", so a reader goes through
  // that key to reach the groups.
  json document = json::object();
  document["Configs"] = std::move(configs);
  return document;
}

// The getters pass plain arrays, from which the template above cannot deduce its row type, so
// their calls land here.
json BuildDocument(std::span<const GroupRow> groups, std::span<const EntryRow> entries, MarkerValues values) {
  // This call reaches the template and does not recurse: the third argument is a lambda, which
  // does not convert to MarkerValues. The lambda copies the marker choice, so all entries of a
  // document use the same one.
  return BuildDocument(groups, entries, [values](const EntryRow& row) {
    return EntryJson(row.name, row.number, row.marker, row.descripion, values);
  });
}

json BuildAuklinDocument(bool second) {
  // The spans are spelled out because the template deduces the row type from a span and cannot do
  // so from an array.
  return BuildDocument(std::span<const GroupRow>(kAuklinGroups), std::span<const AuklinEntryRow>(kAuklinEntries),
                       [second](const AuklinEntryRow& row) {
                         // The only place where the two documents part: "Yaw Pose" gets 824 when
                         // `second` is false and 958 when it is true.
                         return EntryJson(row.name, second ? row.second : row.first, row.marker, row.descripion,
                                          MarkerValues::kOne);
                       });
}

// A built document; its destruction at unload is reported as an unload step.
struct BuiltDocument {
  // Destroyed after the destructor body has run, so the step is noted while the JSON still exists.
  json value;
  // Not owned. It has to stay valid until static destruction, which the string literals passed by
  // the getters do.
  const char* step;
  // Runs once for each document that was built; one that was never asked for is neither built nor
  // reported. Statics are destroyed in the reverse order of their construction, so the steps come
  // in the reverse order of the getters' first calls. A copy of this struct would report the same
  // step again, so the getters construct it in place.
  ~BuiltDocument() { runtime::NoteUnloadStep(step); }
};

}  // namespace

// The language makes the first call build the document once even when several threads arrive
// together; the others wait for it. If building throws, the static stays unset and the next call
// tries again. The reference stays valid until static destruction, so code that runs later than
// that must not use it.
const json& GetDrakmorConfigDescription() {
  static const BuiltDocument document{BuildDocument(kDrakmorGroups, kDrakmorEntries, MarkerValues::kZero),
                                      "config document Drakmor"};
  return document.value;
}

// Uses the one-valued markers, so "Sensor Direction" has the format true and "Magnet Offset" 1.0,
// where the Drakmor document would show false and 0.0 for the same kinds.
const json& GetEncorixConfigDescription() {
  static const BuiltDocument document{BuildDocument(kEncorixGroups, kEncorixEntries, MarkerValues::kOne),
                                      "config document Encorix"};
  return document.value;
}

// With zero markers and no float rows, every "Format" here is either false or 0.
const json& GetBmsConfigDescription() {
  static const BuiltDocument document{BuildDocument(kBmsGroups, kBmsEntries, MarkerValues::kZero),
                                      "config document BMS"};
  return document.value;
}

// Takes the first number of each row. It has its own static, so building this document does not
// build the other Auklin 2 one.
const json& GetBuiltinDescriptionA() {
  static const BuiltDocument document{BuildAuklinDocument(false), "config document Auklin 2 A"};
  return document.value;
}

// Takes the second number of each row, so "Enable Compass" is 916 here and 800 in the document
// above. The step text differs too, which keeps the two apart in the unload report.
const json& GetBuiltinDescriptionB() {
  static const BuiltDocument document{BuildAuklinDocument(true), "config document Auklin 2 B"};
  return document.value;
}

// Returned as const because all callers share the one object; a caller that wants to change
// something has to work on a copy. Looking up a missing key with operator[] on a const json is
// undefined, so optional members need find or contains.
const json& GetSkarnEvConfigSchema() {
  static const BuiltDocument document{BuildDocument(kSkarnEvGroups, kSkarnEvEntries, MarkerValues::kZero),
                                      "config document Skarn EV"};
  return document.value;
}

}  // namespace qorv::tarvane::diagnostics::config2
