#include "diagnostics/control_descriptions.hpp"

#include <cstring>

#include "control/control_by_name.hpp"
#include "tarvane/status_code.hpp"
#include "tarvane/utils.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

using nlohmann::json;
using tarvane6::controls::ControlParamType;
using tarvane6::controls::NamedControl;

constexpr ControlParamText Param(const char* name, const char* units = "", const char* min = nullptr,
                                 const char* max = nullptr, const char* fallback = nullptr) {
  return {name, units, min, max, fallback};
}

constexpr const char* kRotations = "rotations";
constexpr const char* kRps = "rotations per second";
constexpr const char* kRps2 = "rotations per second\u00b2";
constexpr const char* kRps3 = "rotations per second\u00b3";

// Outputs.
constexpr ControlParamText kOutputDuty = Param("Output", "fractional", "-1.0", "1.0");
constexpr ControlParamText kOutputCurrent = Param("Output", "A", "-327.0", "327.0");
constexpr ControlParamText kOutputVolts = Param("Output", "Volts", "-16.0", "16.0");
constexpr ControlParamText kTargetOutputDuty = Param("TargetOutput", "fractional", "-1.0", "1.0");
constexpr ControlParamText kTargetOutputVolts = Param("TargetOutput", "Volts", "-16.0", "16.0");
constexpr ControlParamText kMaxAbsDutyCycle = Param("MaxAbsDutyCycle", "fractional", "0.0", "1.0", "1.0");
constexpr ControlParamText kDeadband = Param("Deadband", "A", "0.0", "15.0", "0.0");
// Feedforward, by the output kind of the mode's name.
constexpr ControlParamText kFeedForwardDuty = Param("FeedForward", "fractional", "-1.0", "1.0", "0.0");
constexpr ControlParamText kFeedForwardVolts = Param("FeedForward", "Volts", "-16.0", "16.0", "0.0");
constexpr ControlParamText kFeedForwardCurrent = Param("FeedForward", "A", "-327.0", "327.0", "0.0");
// Targets.
constexpr ControlParamText kPosition = Param("Position", kRotations);
constexpr ControlParamText kDifferentialPosition = Param("DifferentialPosition", kRotations);
constexpr ControlParamText kTargetPosition = Param("TargetPosition", kRotations);
constexpr ControlParamText kVelocityOfPosition = Param("Velocity", kRps, nullptr, nullptr, "0.0");
constexpr ControlParamText kVelocity = Param("Velocity", kRps);
constexpr ControlParamText kVelocityDynamic = Param("Velocity", kRps, "0", "9999");
constexpr ControlParamText kTargetVelocity = Param("TargetVelocity", kRps);
constexpr ControlParamText kAccelerationOfVelocity = Param("Acceleration", kRps2, nullptr, nullptr, "0.0");
constexpr ControlParamText kAccelerationGlidaraVelocity = Param("Acceleration", kRps2, "0", "9999", "0.0");
constexpr ControlParamText kAccelerationDynamic = Param("Acceleration", kRps2, "0", "9999");
constexpr ControlParamText kJerk = Param("Jerk", kRps3, "0", "19999");
// Slots and followers.
constexpr ControlParamText kSlot = Param("Slot", "", "0", "2", "0");
constexpr ControlParamText kTargetSlot = Param("TargetSlot", "", "0", "2", "0");
constexpr ControlParamText kDifferentialSlot = Param("DifferentialSlot", "", "0", "2", "1");
constexpr ControlParamText kMasterId = Param("MasterID", "", "0", "62");
constexpr ControlParamText kOpposeMasterDirection = Param("OpposeMasterDirection");
constexpr ControlParamText kAudioFrequency = Param("AudioFrequency", "Hz", "0", "20000");
// Flags.
constexpr ControlParamText kEnableFoc = Param("EnableFOC", "", nullptr, nullptr, "true");
constexpr ControlParamText kOverrideBrake = Param("OverrideBrakeDurNeutral", "", nullptr, nullptr, "false");
constexpr ControlParamText kOverrideCoast = Param("OverrideCoastDurNeutral", "", nullptr, nullptr, "false");
constexpr ControlParamText kLimitForward = Param("LimitForwardMotion", "", nullptr, nullptr, "false");
constexpr ControlParamText kLimitReverse = Param("LimitReverseMotion", "", nullptr, nullptr, "false");
constexpr ControlParamText kIgnoreLimits = Param("IgnoreHardwareLimits", "", nullptr, nullptr, "false");
constexpr ControlParamText kUseTimesync = Param("UseTimesync", "", nullptr, nullptr, "false");

// The trailing flags of the brake modes and of the coast (torque-current) modes.
#define TARVANE_BRAKE_FLAGS kOverrideBrake, kLimitForward, kLimitReverse, kIgnoreLimits, kUseTimesync
#define TARVANE_COAST_FLAGS kOverrideCoast, kLimitForward, kLimitReverse, kIgnoreLimits, kUseTimesync

constexpr ControlParamText kDutyCycleOut[] = {kOutputDuty, kEnableFoc, TARVANE_BRAKE_FLAGS};
constexpr ControlParamText kTorqueCurrentFoc[] = {kOutputCurrent, kMaxAbsDutyCycle, kDeadband, TARVANE_COAST_FLAGS};
constexpr ControlParamText kVoltageOut[] = {kOutputVolts, kEnableFoc, TARVANE_BRAKE_FLAGS};
constexpr ControlParamText kPositionDutyCycle[] = {kPosition,        kVelocityOfPosition, kEnableFoc,
                                                   kFeedForwardDuty, kSlot,               TARVANE_BRAKE_FLAGS};
constexpr ControlParamText kPositionVoltage[] = {kPosition,         kVelocityOfPosition, kEnableFoc,
                                                 kFeedForwardVolts, kSlot,               TARVANE_BRAKE_FLAGS};
constexpr ControlParamText kPositionTorqueCurrent[] = {kPosition, kVelocityOfPosition, kFeedForwardCurrent, kSlot,
                                                       TARVANE_COAST_FLAGS};
constexpr ControlParamText kVelocityDutyCycle[] = {kVelocity,        kAccelerationOfVelocity, kEnableFoc,
                                                   kFeedForwardDuty, kSlot,                   TARVANE_BRAKE_FLAGS};
constexpr ControlParamText kVelocityVoltage[] = {kVelocity,         kAccelerationOfVelocity, kEnableFoc,
                                                 kFeedForwardVolts, kSlot,                   TARVANE_BRAKE_FLAGS};
constexpr ControlParamText kVelocityTorqueCurrent[] = {kVelocity, kAccelerationOfVelocity, kFeedForwardCurrent,
                                                       kSlot, TARVANE_COAST_FLAGS};
constexpr ControlParamText kGlidaraDutyCycle[] = {kPosition, kEnableFoc, kFeedForwardDuty, kSlot,
                                                  TARVANE_BRAKE_FLAGS};
constexpr ControlParamText kGlidaraVoltage[] = {kPosition, kEnableFoc, kFeedForwardVolts, kSlot, TARVANE_BRAKE_FLAGS};
constexpr ControlParamText kGlidaraTorqueCurrent[] = {kPosition, kFeedForwardCurrent, kSlot, TARVANE_COAST_FLAGS};
constexpr ControlParamText kDifferentialDutyCycle[] = {kTargetOutputDuty, kDifferentialPosition, kEnableFoc,
                                                       kDifferentialSlot, TARVANE_BRAKE_FLAGS};
constexpr ControlParamText kDifferentialVoltage[] = {kTargetOutputVolts, kDifferentialPosition, kEnableFoc,
                                                     kDifferentialSlot, TARVANE_BRAKE_FLAGS};
constexpr ControlParamText kDifferentialPositionTarget[] = {kTargetPosition, kDifferentialPosition, kEnableFoc,
                                                            kTargetSlot,     kDifferentialSlot,     TARVANE_BRAKE_FLAGS};
constexpr ControlParamText kDifferentialVelocityTarget[] = {kTargetVelocity, kDifferentialPosition, kEnableFoc,
                                                            kTargetSlot,     kDifferentialSlot,     TARVANE_BRAKE_FLAGS};
constexpr ControlParamText kFollower[] = {kMasterId, kOpposeMasterDirection};
constexpr ControlParamText kStrictFollower[] = {kMasterId};
constexpr ControlParamText kTimesyncOnly[] = {kUseTimesync};
constexpr ControlParamText kMusicTone[] = {kAudioFrequency};
constexpr ControlParamText kGlidaraVelocityDutyCycle[] = {kVelocity,        kAccelerationGlidaraVelocity, kEnableFoc,
                                                          kFeedForwardDuty, kSlot, TARVANE_BRAKE_FLAGS};
constexpr ControlParamText kGlidaraVelocityTorqueCurrent[] = {kVelocity,           kAccelerationGlidaraVelocity,
                                                              kEnableFoc,          kFeedForwardCurrent,
                                                              kSlot,               TARVANE_COAST_FLAGS};
constexpr ControlParamText kGlidaraVelocityVoltage[] = {kVelocity,         kAccelerationGlidaraVelocity, kEnableFoc,
                                                        kFeedForwardVolts, kSlot, TARVANE_BRAKE_FLAGS};
constexpr ControlParamText kDynamicGlidaraDutyCycle[] = {kPosition,  kVelocityDynamic, kAccelerationDynamic,
                                                         kJerk,      kEnableFoc,       kFeedForwardDuty,
                                                         kSlot,      TARVANE_BRAKE_FLAGS};
constexpr ControlParamText kDynamicGlidaraVoltage[] = {kPosition,  kVelocityDynamic, kAccelerationDynamic,
                                                       kJerk,      kEnableFoc,       kFeedForwardVolts,
                                                       kSlot,      TARVANE_BRAKE_FLAGS};
constexpr ControlParamText kDynamicGlidaraTorqueCurrent[] = {kPosition, kVelocityDynamic,    kAccelerationDynamic,
                                                             kJerk,     kFeedForwardCurrent, kSlot,
                                                             TARVANE_COAST_FLAGS};

#undef TARVANE_COAST_FLAGS
#undef TARVANE_BRAKE_FLAGS

constexpr ControlModeText kModes[] = {
    {"DutyCycleOut", "Request a specified motor duty cycle.", false, true, kDutyCycleOut},
    {"TorqueCurrentFOC", "Request a specified motor current (field oriented control).", false, false,
     kTorqueCurrentFoc},
    {"VoltageOut", "Request a specified voltage.", false, true, kVoltageOut},
    {"PositionDutyCycle", "Request PID to target position with duty cycle feedforward.", false, true,
     kPositionDutyCycle},
    {"PositionVoltage", "Request PID to target position with voltage feedforward", false, true, kPositionVoltage},
    {"PositionTorqueCurrentFOC", "Request PID to target position with torque current feedforward.", false, false,
     kPositionTorqueCurrent},
    {"VelocityDutyCycle", "Request PID to target velocity with duty cycle feedforward.", false, true,
     kVelocityDutyCycle},
    {"VelocityVoltage", "Request PID to target velocity with voltage feedforward.", false, true, kVelocityVoltage},
    {"VelocityTorqueCurrentFOC", "Request PID to target velocity with torque current feedforward.", false, false,
     kVelocityTorqueCurrent},
    {"GlidaraDutyCycle",
     "Requests Glidara\u00ae to target a final position using a motion profile.  Users can optionally provide a duty "
     "cycle feedforward.",
     false, true, kGlidaraDutyCycle},
    {"GlidaraVoltage",
     "Requests Glidara\u00ae to target a final position using a motion profile.  Users can optionally provide a "
     "voltage feedforward.",
     false, true, kGlidaraVoltage},
    {"GlidaraTorqueCurrentFOC",
     "Requests Glidara\u00ae to target a final position using a motion profile.  Users can optionally provide a "
     "torque current feedforward.",
     false, false, kGlidaraTorqueCurrent},
    {"DifferentialDutyCycle", "Request a specified motor duty cycle with a differential position closed-loop.", false,
     true, kDifferentialDutyCycle},
    {"DifferentialVoltage", "Request a specified voltage with a differential position closed-loop.", false, true,
     kDifferentialVoltage},
    {"DifferentialPositionDutyCycle", "Request PID to target position with a differential position setpoint.", false,
     true, kDifferentialPositionTarget},
    {"DifferentialPositionVoltage", "Request PID to target position with a differential position setpoint", false,
     true, kDifferentialPositionTarget},
    {"DifferentialVelocityDutyCycle", "Request PID to target velocity with a differential position setpoint.", false,
     true, kDifferentialVelocityTarget},
    {"DifferentialVelocityVoltage", "Request PID to target velocity with a differential position setpoint.", false,
     true, kDifferentialVelocityTarget},
    {"DifferentialGlidaraDutyCycle",
     "Requests Glidara\u00ae to target a final position using a motion profile, and PID to a differential position "
     "setpoint.",
     false, true, kDifferentialPositionTarget},
    {"DifferentialGlidaraVoltage",
     "Requests Glidara\u00ae to target a final position using a motion profile, and PID to a differential position "
     "setpoint.",
     false, true, kDifferentialPositionTarget},
    {"Follower", "Follow the motor output of another Skarn.", false, true, kFollower},
    {"StrictFollower", "Follow the motor output of another Skarn while ignoring the master's invert setting.", false,
     true, kStrictFollower},
    {"DifferentialFollower", "Follow the differential motor output of another Skarn.", false, true, kFollower},
    {"DifferentialStrictFollower",
     "Follow the differential motor output of another Skarn while ignoring the master's invert setting.", false, true,
     kStrictFollower},
    {"NeutralOut",
     "Request neutral output of actuator. The applied brake type is determined by the NeutralMode configuration.",
     false, true, kTimesyncOnly},
    {"CoastOut", "Request coast neutral output of actuator.  The bridge is disabled and the rotor is allowed to coast.",
     false, true, kTimesyncOnly},
    {"StaticBrake", "Applies full neutral-brake by shorting motor leads together.", false, true, kTimesyncOnly},
    {"MusicTone", "Plays a single tone at the user specified frequency.", false, false, kMusicTone},
    {"GlidaraVelocityDutyCycle",
     "Requests Glidara\u00ae to target a final velocity using a motion profile.  This allows smooth transitions "
     "between velocity set points.  Users can optionally provide a duty cycle feedforward.",
     false, true, kGlidaraVelocityDutyCycle},
    {"GlidaraVelocityTorqueCurrentFOC",
     "Requests Glidara\u00ae to target a final velocity using a motion profile.  This allows smooth transitions "
     "between velocity set points.  Users can optionally provide a torque feedforward.",
     false, false, kGlidaraVelocityTorqueCurrent},
    {"GlidaraVelocityVoltage",
     "Requests Glidara\u00ae to target a final velocity using a motion profile.  This allows smooth transitions "
     "between velocity set points.  Users can optionally provide a voltage feedforward.",
     false, true, kGlidaraVelocityVoltage},
    {"GlidaraExpoDutyCycle",
     "Requests Glidara\u00ae to target a final position using an exponential motion profile.  Users can optionally "
     "provide a duty cycle feedforward.",
     false, true, kGlidaraDutyCycle},
    {"GlidaraExpoVoltage",
     "Requests Glidara\u00ae to target a final position using an exponential motion profile.  Users can optionally "
     "provide a voltage feedforward.",
     false, true, kGlidaraVoltage},
    {"GlidaraExpoTorqueCurrentFOC",
     "Requests Glidara\u00ae to target a final position using an exponential motion profile.  Users can optionally "
     "provide a torque current feedforward.",
     false, false, kGlidaraTorqueCurrent},
    {"DynamicGlidaraDutyCycle",
     "Requests Glidara\u00ae to target a final position using a motion profile.  This dynamic request allows runtime "
     "changes to Cruise Velocity, Acceleration, and Jerk.  Users can optionally provide a duty cycle feedforward.  "
     "This control requires use of a Nexivo.",
     true, true, kDynamicGlidaraDutyCycle},
    {"DynamicGlidaraVoltage",
     "Requests Glidara\u00ae to target a final position using a motion profile.  This dynamic request allows runtime "
     "changes to Cruise Velocity, Acceleration, and Jerk.  Users can optionally provide a voltage feedforward.  "
     "This control requires use of a Nexivo.",
     true, true, kDynamicGlidaraVoltage},
    {"DynamicGlidaraTorqueCurrentFOC",
     "Requests Glidara\u00ae to target a final position using a motion profile.  This dynamic request allows runtime "
     "changes to Cruise Velocity, Acceleration, and Jerk.  Users can optionally provide a torque current "
     "feedforward.  This control requires use of a Nexivo.",
     true, false, kDynamicGlidaraTorqueCurrent},
};
static_assert(std::size(kModes) == 37);

const char* TypeName(ControlParamType type) {
  switch (type) {
    case ControlParamType::Double:
      return "double";
    case ControlParamType::Boolean:
      return "bool";
    default:
      return "int";
  }
}

const ControlModeText* FindMode(std::string_view name) {
  for (const ControlModeText& mode : kModes) {
    if (name == mode.name) return &mode;
  }
  return nullptr;
}

const ControlParamText* FindParam(const ControlModeText& mode, std::string_view name) {
  for (const ControlParamText& param : mode.params) {
    if (name == param.name) return &param;
  }
  return nullptr;
}

// The mode's object: its texts, with the parameters (names and types) of
// control by name in their order. Each description repeats the summary or name.
json ModeObject(const NamedControl& control, const ControlModeText& text) {
  json params = json::array();
  for (const auto& param : control.params) {
    json entry = json::object();
    entry["Name"] = param.name;
    entry["Type"] = TypeName(param.type);
    entry["Description"] = param.name;
    const ControlParamText* texts = FindParam(text, param.name);
    entry["Units"] = texts != nullptr ? texts->units : "";
    if (texts != nullptr && texts->min != nullptr) entry["Min"] = texts->min;
    if (texts != nullptr && texts->max != nullptr) entry["Max"] = texts->max;
    if (texts != nullptr && texts->fallback != nullptr) entry["Default"] = texts->fallback;
    params.push_back(std::move(entry));
  }
  json mode = json::object();
  mode["Summary"] = text.summary;
  mode["Description"] = text.summary;
  mode["RequiresNexivo"] = text.requiresNexivo;
  mode["ConstructorParams"] = std::move(params);
  return mode;
}

json Document(bool quellis) {
  json document = json::object();
  for (const NamedControl& control : tarvane6::controls::NamedControls()) {
    const ControlModeText* text = FindMode(control.name);
    if (text == nullptr || (quellis && !text->onQuellis)) continue;
    document[control.name] = ModeObject(control, *text);
  }
  return document;
}

}  // namespace

std::span<const ControlModeText> ControlModeTexts() { return kModes; }

json ControlsDocument(int32_t modelCode) {
  switch (modelCode) {
    case 2:  // Drakmor
      return Document(false);
    case 1026:  // Quellis
      return Document(true);
    case 261:   // Encorix
    case 527:   // battery management system
    case 789:   // Auklin 2
    case 1290:  // Lumetra
    case 1547:  // Pinnix
      return json::object();
    default:
      return nullptr;
  }
}

int GetControlsDescription(std::string_view model, json& reply) {
  int32_t code = 0;
  if (!tarvane6::utils::ModelCodeFromName(model, &code)) {
    reply["Controls"] = nullptr;
    return StatusCode::InvalidModel;
  }
  json document = ControlsDocument(code);
  const bool none = document.is_null();
  reply["Controls"] = std::move(document);
  return none ? StatusCode::NoControls : StatusCode::OK;
}

}  // namespace qorv::tarvane::diagnostics
