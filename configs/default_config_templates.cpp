/*
 * Fills a JSON document with the starting list of config groups for a device model. The raw string
 * literals hold the documents, kChoices maps words to them, and DefaultConfigTemplate searches the
 * model text for those words in table order and parses the chosen document, or an empty one when
 * none matches. Each group in the templates has the same six keys, Name, Type, Description,
 * Ordinal, Sort and Values, so code that walks one template can walk the others. No parsed
 * document is kept here, so each call gives the caller a tree of its own to change.
 */
#include "configs/default_config_templates.hpp"

#include <array>

namespace qorv::tarvane::config2 {
namespace {

// Fifteen groups, with Sort running from 0 to 14 in array order. The four slot groups share the
// Type SlotGroup, so Type alone does not identify a group; Ordinal tells them apart, Slot 2 having
// Ordinal 2 and Sort 10. Values is an empty object, not null, in each group. The compiler does not
// check the JSON inside the raw string: a trailing comma or a comment in it would build and then
// make the parse throw when this model is asked for.
constexpr const char* kBrisantTemplate = R"json({
  "Configs": [
    {
      "Name": "Motor Output",
      "Type": "MotorOutputGroup",
      "Description": "Group of all configs relating to motor output",
      "Ordinal": 0,
      "Sort": 0,
      "Values": {}
    },
    {
      "Name": "Current Limit",
      "Type": "CurrentLimitGroup",
      "Description": "Group of all configs relating to current limit",
      "Ordinal": 0,
      "Sort": 1,
      "Values": {}
    },
    {
      "Name": "Voltage Comp",
      "Type": "VoltageCompGroup",
      "Description": "Group of all configs relating to current limit",
      "Ordinal": 0,
      "Sort": 2,
      "Values": {}
    },
    {
      "Name": "Hardware Limit Switches",
      "Type": "HardLimitSwitchGroup",
      "Description": "Group of all configs relating to hardware limit switches",
      "Ordinal": 0,
      "Sort": 3,
      "Values": {}
    },
    {
      "Name": "Software Limit Switches",
      "Type": "SoftLimitSwitchGroup",
      "Description": "Group of all configs relating to software limit switches",
      "Ordinal": 0,
      "Sort": 4,
      "Values": {}
    },
    {
      "Name": "Glidara",
      "Type": "GlidaraGroup",
      "Description": "Group of all configs relating to PID 1",
      "Ordinal": 0,
      "Sort": 5,
      "Values": {}
    },
    {
      "Name": "Motion Profile",
      "Type": "MotionProfileGroup",
      "Description": "Group of all configs relating to software limit switches",
      "Ordinal": 0,
      "Sort": 6,
      "Values": {}
    },
    {
      "Name": "Closed Loop",
      "Type": "ClosedLoopGroup",
      "Description": "Group of all configs relating to slot 0",
      "Ordinal": 0,
      "Sort": 7,
      "Values": {}
    },
    {
      "Name": "Slot 0",
      "Type": "SlotGroup",
      "Description": "Group of all configs relating to slot 0",
      "Ordinal": 0,
      "Sort": 8,
      "Values": {}
    },
    {
      "Name": "Slot 1",
      "Type": "SlotGroup",
      "Description": "Group of all configs relating to slot 1",
      "Ordinal": 1,
      "Sort": 9,
      "Values": {}
    },
    {
      "Name": "Slot 2",
      "Type": "SlotGroup",
      "Description": "Group of all configs relating to slot 2",
      "Ordinal": 2,
      "Sort": 10,
      "Values": {}
    },
    {
      "Name": "Slot 3",
      "Type": "SlotGroup",
      "Description": "Group of all configs relating to slot 3",
      "Ordinal": 3,
      "Sort": 11,
      "Values": {}
    },
    {
      "Name": "Remote Sensor",
      "Type": "RemoteSensorGroup",
      "Description": "Remote Filters",
      "Ordinal": 0,
      "Sort": 12,
      "Values": {}
    },
    {
      "Name": "Home Sensor",
      "Type": "HomeSensorGroup",
      "Description": "Group of all configs relating to software limit switches",
      "Ordinal": 0,
      "Sort": 13,
      "Values": {}
    },
    {
      "Name": "Advanced Sensor and Meas",
      "Type": "AdvancedSensorMeas",
      "Description": "Group of configs relating to advanced sensor features and filters",
      "Ordinal": 0,
      "Sort": 14,
      "Values": {}
    }
  ]
})json";

// Serves both the drakmor and quellis words, so an edit here changes the result for both. In place
// of the single current limit group of the Brisant template it has a supply and a stator group,
// each with its own Type, and it adds Custom Params and Integrated Sensor at the end. Sort jumps
// from 2 to 5 and then runs on to 19, which gives eighteen groups. It is therefore not an array
// index: Voltage Comp has Sort 5 but sits at index 3.
constexpr const char* kDrakmorTemplate = R"json({
  "Configs": [
    {
      "Name": "Motor Output",
      "Type": "MotorOutputGroup",
      "Description": "Group of all configs relating to motor output",
      "Ordinal": 0,
      "Sort": 0,
      "Values": {}
    },
    {
      "Name": "Current Limit - Supply",
      "Type": "SupplyCurrentLimitGroup",
      "Description": "Group of all configs relating to current limit",
      "Ordinal": 0,
      "Sort": 1,
      "Values": {}
    },
    {
      "Name": "Current Limit - Stator",
      "Type": "StatorCurrentLimitGroup",
      "Description": "Group of all configs relating to current limit",
      "Ordinal": 0,
      "Sort": 2,
      "Values": {}
    },
    {
      "Name": "Voltage Comp",
      "Type": "VoltageCompGroup",
      "Description": "Group of all configs relating to current limit",
      "Ordinal": 0,
      "Sort": 5,
      "Values": {}
    },
    {
      "Name": "Hardware Limit Switches",
      "Type": "HardLimitSwitchGroup",
      "Description": "Group of all configs relating to hardware limit switches",
      "Ordinal": 0,
      "Sort": 6,
      "Values": {}
    },
    {
      "Name": "Software Limit Switches",
      "Type": "SoftLimitSwitchGroup",
      "Description": "Group of all configs relating to software limit switches",
      "Ordinal": 0,
      "Sort": 7,
      "Values": {}
    },
    {
      "Name": "Glidara",
      "Type": "GlidaraGroup",
      "Description": "Group of all configs relating to PID 1",
      "Ordinal": 0,
      "Sort": 8,
      "Values": {}
    },
    {
      "Name": "Motion Profile",
      "Type": "MotionProfileGroup",
      "Description": "Group of all configs relating to software limit switches",
      "Ordinal": 0,
      "Sort": 9,
      "Values": {}
    },
    {
      "Name": "Closed Loop",
      "Type": "ClosedLoopGroup",
      "Description": "Group of all configs relating to slot 0",
      "Ordinal": 0,
      "Sort": 10,
      "Values": {}
    },
    {
      "Name": "Slot 0",
      "Type": "SlotGroup",
      "Description": "Group of all configs relating to slot 0",
      "Ordinal": 0,
      "Sort": 11,
      "Values": {}
    },
    {
      "Name": "Slot 1",
      "Type": "SlotGroup",
      "Description": "Group of all configs relating to slot 1",
      "Ordinal": 1,
      "Sort": 12,
      "Values": {}
    },
    {
      "Name": "Slot 2",
      "Type": "SlotGroup",
      "Description": "Group of all configs relating to slot 2",
      "Ordinal": 2,
      "Sort": 13,
      "Values": {}
    },
    {
      "Name": "Slot 3",
      "Type": "SlotGroup",
      "Description": "Group of all configs relating to slot 3",
      "Ordinal": 3,
      "Sort": 14,
      "Values": {}
    },
    {
      "Name": "Remote Sensor",
      "Type": "RemoteSensorGroup",
      "Description": "Remote Filters",
      "Ordinal": 0,
      "Sort": 15,
      "Values": {}
    },
    {
      "Name": "Home Sensor",
      "Type": "HomeSensorGroup",
      "Description": "Group of all configs relating to software limit switches",
      "Ordinal": 0,
      "Sort": 16,
      "Values": {}
    },
    {
      "Name": "Advanced Sensor and Meas",
      "Type": "AdvancedSensorMeas",
      "Description": "Group of configs relating to advanced sensor features and filters",
      "Ordinal": 0,
      "Sort": 17,
      "Values": {}
    },
    {
      "Name": "Custom Params",
      "Type": "CustomParams",
      "Description": "These are arbitrary values not used by the firmware.",
      "Ordinal": 0,
      "Sort": 18,
      "Values": {}
    },
    {
      "Name": "Integrated Sensor",
      "Type": "IntegratedSensor",
      "Description": "Configures how the integrated sensor is processed.",
      "Ordinal": 0,
      "Sort": 19,
      "Values": {}
    }
  ]
})json";

// Unlike the other templates, this one fills Values with setting names and starting values. The
// way a number is written matters, because the JSON library keeps its kind: 0 parses as an
// integer, 0.0 as a floating-point number and false as a boolean, so changing 0.0 to 0 changes
// what a type test on the value reports. Limit Forward and Limit Reverse start at 1, everything
// else at zero or false. The four slots repeat the same nine names, so a setting is identified by
// group and name together. There is no current limit group, and Sort skips 1.
constexpr const char* kOmbrelTemplate = R"json({
  "Configs": [
    {
      "Name": "Motor Output",
      "Type": "MotorOutputGroup",
      "Description": "Group of all configs relating to motor output",
      "Ordinal": 0,
      "Sort": 0,
      "Values": {
        "Neutral Mode": 0,
        "Neutral Deadband": 0.0,
        "Open Loop Ramp": 0,
        "Peak Forward Output": 0,
        "Peak Reverse Output": 0,
        "Nominal Forward Output": 0,
        "Nominal Reverse Output": 0
      }
    },
    {
      "Name": "Voltage Comp",
      "Type": "VoltageCompGroup",
      "Description": "Group of all configs relating to current limit",
      "Ordinal": 0,
      "Sort": 2,
      "Values": {
        "Voltage Compensation Saturation": 0
      }
    },
    {
      "Name": "Hardware Limit Switches",
      "Type": "HardLimitSwitchGroup",
      "Description": "Group of all configs relating to hardware limit switches",
      "Ordinal": 0,
      "Sort": 3,
      "Values": {
        "Limit Forward": 1,
        "Limit Reverse": 1,
        "Limit Forward Source": 0,
        "Limit Reverse Source": 0,
        "Limit Forward Device ID": 0,
        "Limit Reverse Device ID": 0
      }
    },
    {
      "Name": "Software Limit Switches",
      "Type": "SoftLimitSwitchGroup",
      "Description": "Group of all configs relating to software limit switches",
      "Ordinal": 0,
      "Sort": 4,
      "Values": {
        "Forward Soft Limit Enable": false,
        "Reverse Soft Limit Enable": false,
        "Soft Limit Forward Value": 0.0,
        "Soft Limit Reverse Value": 0.0
      }
    },
    {
      "Name": "Glidara",
      "Type": "GlidaraGroup",
      "Description": "Group of all configs relating to PID 1",
      "Ordinal": 0,
      "Sort": 5,
      "Values": {
        "Cruise Velocity": 0,
        "Acceleration": 0
      }
    },
    {
      "Name": "Motion Profile",
      "Type": "MotionProfileGroup",
      "Description": "Group of all configs relating to software limit switches",
      "Ordinal": 0,
      "Sort": 6,
      "Values": {
        "Base Trajectory Period Ms": 0,
        "Trajectory Interpolation Enable": false
      }
    },
    {
      "Name": "Closed Loop",
      "Type": "ClosedLoopGroup",
      "Description": "Group of all configs relating to slot 0",
      "Ordinal": 0,
      "Sort": 7,
      "Values": {
        "Closed Loop Ramp": 0,
        "PID 0 Primary Feedback Sensor": 0,
        "PID 0 Primary Sensor Coefficient": 0,
        "PID 1 Aux Feedback Sensor": 0,
        "PID 1 Aux Sensor Coefficient": 0,
        "PID 1 Polarity": 0
      }
    },
    {
      "Name": "Slot 0",
      "Type": "SlotGroup",
      "Description": "Group of all configs relating to slot 0",
      "Ordinal": 0,
      "Sort": 8,
      "Values": {
        "kP": 0.0,
        "kI": 0.0,
        "kD": 0.0,
        "kF": 0.0,
        "I Zone": 0.0,
        "Allowable Error": 0.0,
        "Max Integral Accum": 0.0,
        "Peak Output": 0.0,
        "Loop Period Ms": 0.0
      }
    },
    {
      "Name": "Slot 1",
      "Type": "SlotGroup",
      "Description": "Group of all configs relating to slot 1",
      "Ordinal": 1,
      "Sort": 9,
      "Values": {
        "kP": 0.0,
        "kI": 0.0,
        "kD": 0.0,
        "kF": 0.0,
        "I Zone": 0.0,
        "Allowable Error": 0.0,
        "Max Integral Accum": 0.0,
        "Peak Output": 0.0,
        "Loop Period Ms": 0.0
      }
    },
    {
      "Name": "Slot 2",
      "Type": "SlotGroup",
      "Description": "Group of all configs relating to slot 2",
      "Ordinal": 2,
      "Sort": 10,
      "Values": {
        "kP": 0.0,
        "kI": 0.0,
        "kD": 0.0,
        "kF": 0.0,
        "I Zone": 0.0,
        "Allowable Error": 0.0,
        "Max Integral Accum": 0.0,
        "Peak Output": 0.0,
        "Loop Period Ms": 0.0
      }
    },
    {
      "Name": "Slot 3",
      "Type": "SlotGroup",
      "Description": "Group of all configs relating to slot 3",
      "Ordinal": 3,
      "Sort": 11,
      "Values": {
        "kP": 0.0,
        "kI": 0.0,
        "kD": 0.0,
        "kF": 0.0,
        "I Zone": 0.0,
        "Allowable Error": 0.0,
        "Max Integral Accum": 0.0,
        "Peak Output": 0.0,
        "Loop Period Ms": 0.0
      }
    },
    {
      "Name": "Remote Sensor",
      "Type": "RemoteSensorGroup",
      "Description": "Remote Filters",
      "Ordinal": 0,
      "Sort": 12,
      "Values": {
        "Filter 0 Device ID": 0,
        "Filter 1 Device ID": 0,
        "Filter 0 Source": 0,
        "Filter 1 Source": 0,
        "Neutral If Missing Remote Sensor Dur Closed Loop": false,
        "Neutral If Missing Remote Limit Switch": false,
        "Neutral If Missing Remote Soft Limit": false,
        "Sum Term 0": 0,
        "Sum Term 1": 0,
        "Diff Term 0": 0,
        "Diff Term 1": 0
      }
    },
    {
      "Name": "Home Sensor",
      "Type": "HomeSensorGroup",
      "Description": "Group of all configs relating to software limit switches",
      "Ordinal": 0,
      "Sort": 13,
      "Values": {
        "Clear Pos On Forward Limit": false,
        "Clear Pos On Reverse Limit": false,
        "Clear Pos On Quad Index": false
      }
    },
    {
      "Name": "Advanced Sensor and Meas",
      "Type": "AdvancedSensorMeas",
      "Description": "Group of configs relating to advanced sensor features and filters",
      "Ordinal": 0,
      "Sort": 14,
      "Values": {
        "Velocity Period": 0,
        "Velocity Window": 0,
        "Voltage Meas Filter": 0,
        "Feedback Not Continuous": false,
        "Pulse Width Edges Per Rotation": 0,
        "Pulse Width Filter Window": 0
      }
    }
  ]
})json";

// Four groups, none of them for motor output, limits or slots. Sort starts at 1 here rather than
// 0, so the first group cannot be found by looking for Sort 0. Integrated Sensor has the same Name
// and Type as in the Drakmor template but another place: first here with Sort 1, last there with
// Sort 19.
constexpr const char* kEncorixTemplate = R"json({
  "Configs": [
    {
      "Name": "Integrated Sensor",
      "Type": "IntegratedSensor",
      "Description": "Configures how the sensor is processed.",
      "Ordinal": 0,
      "Sort": 1,
      "Values": {}
    },
    {
      "Name": "Unit Coefficient And String",
      "Type": "UnitCoeffGroup",
      "Description": "Describes the units to report in API and Self-Test.",
      "Ordinal": 0,
      "Sort": 2,
      "Values": {}
    },
    {
      "Name": "Custom Params",
      "Type": "CustomParams",
      "Description": "These are arbitrary values not used by the firmware.",
      "Ordinal": 0,
      "Sort": 3,
      "Values": {}
    },
    {
      "Name": "Advanced Sensor and Meas",
      "Type": "AdvancedSensorMeas",
      "Description": "Group of configs relating to advanced sensor features and filters",
      "Ordinal": 0,
      "Sort": 4,
      "Values": {}
    }
  ]
})json";

// Type is written with spaces here and equals Name: the Custom Params group has Type "Custom
// Params", while the Drakmor and Encorix templates use "CustomParams". A comparison on Type
// therefore treats them as different kinds, whereas one on Name matches all three.
constexpr const char* kLanterixTemplate = R"json({
  "Configs": [
    {
      "Name": "LED Control",
      "Type": "LED Control",
      "Description": "Configures how the neoPixels are processed.",
      "Ordinal": 0,
      "Sort": 1,
      "Values": {}
    },
    {
      "Name": "Custom Params",
      "Type": "Custom Params",
      "Description": "These are arbitrary values not used by the firmware.",
      "Ordinal": 0,
      "Sort": 2,
      "Values": {}
    }
  ]
})json";

// The fallback still has a "Configs" array, so a caller can loop over the groups of an
// unrecognised model without a special case: it finds an array of size 0 instead of a missing key.
constexpr const char* kEmptyTemplate = R"json({"Configs": []})json";

// One row of the lookup table. Both members refer to string literals, which live as long as the
// program, so a row owns nothing and two rows can share one document.
struct TemplateChoice {
  // Matched with its case as written. An empty word would match any model text and hide the rows
  // after it.
  std::string_view word;
  const char* text;
};

// Tried in this order; the first word the model text contains wins.
constexpr std::array<TemplateChoice, 6> kChoices{{
    {"brisant", kBrisantTemplate},
    {"drakmor", kDrakmorTemplate},
    {"quellis", kDrakmorTemplate},
    {"ombrel", kOmbrelTemplate},
    {"encorix", kEncorixTemplate},
    {"lanterix", kLanterixTemplate},
}};

}  // namespace

// The word may stand anywhere in the model text, and table order decides, not position: "ombrel
// brisant" yields the Brisant template because that row is tried first. "Ombrel" with a capital
// matches nothing and gives the empty list, as does an empty model text.
void DefaultConfigTemplate(nlohmann::json& out, std::string_view model) {
  // Dropping the old content first means out is null, not stale, if the parse throws. It also
  // means that model must not view a string stored inside out, since that string would be
  // destroyed before the search below reads it.
  out = nullptr;
  const char* text = kEmptyTemplate;
  for (const TemplateChoice& choice : kChoices) {
    if (model.find(choice.word) != std::string_view::npos) {
      text = choice.text;
      // Without the break a later row could replace the match, and the last matching word would
      // win instead of the first.
      break;
    }
  }
  // The text is parsed afresh on each call, so the caller's later changes do not reach the next
  // result. The array keeps the order of the groups, but the library's default object type sorts
  // keys, so within a group Description comes before Name when iterated.
  out = nlohmann::json::parse(text);
}

}  // namespace qorv::tarvane::config2
