// The output stages of a device: the output command they build, the output ramp
// and the stage results (duty, voltage and torque-current results, the output
// demand, the differential partner output).
//
// A stage takes the demand of the control (the active request's `output`,
// which a closed loop may have written), splits it with the differential
// output, ramps it, applies the neutral deadband and the peak limits, passes it
// through the first current-limiter pair and builds the output command, which
// the output state machine applies while the control is in force. Stages work
// in the output direction; the commands carry the motor direction.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// Requested bridge modes of an output command.
inline constexpr int16_t kBridgeCoast = 0;
inline constexpr int16_t kBridgeBrake = 1;
inline constexpr int16_t kBridgeDutyTrapez = 6;
inline constexpr int16_t kBridgeTorqueFoc = 7;
inline constexpr int16_t kBridgeTone = 8;
inline constexpr int16_t kBridgeDutyFoc = 9;
inline constexpr int16_t kBridgeFaultBrake = 12;
inline constexpr int16_t kBridgeFaultCoast = 13;
inline constexpr int16_t kBridgeActiveBrake = 14;
inline constexpr int16_t kBridgeVariableBrake = 15;

// An output command for the bridge. Fields a command does not use are 0.
struct OutputCommand {
  int16_t mode;    // the requested bridge mode
  uint16_t flags;  // bit 15 set in every command
  uint8_t reserved;
  uint16_t option;
  int16_t current;  // 0.01 A
  int16_t toneAmplitude;
  uint16_t toneWord;
  int16_t dutyCeiling;  // 19107 stands for full duty
  uint16_t enable;
  int16_t toneFrequency;  // Hz
  int16_t duty;           // 16384 = 1.0, motor direction
  uint16_t brakeLevel;    // 0 to 0x4000, variable brake commands
  uint16_t deadband;

  bool operator==(const OutputCommand&) const = default;
};

// The neutral commands' fields: the coast command has mode 0, the brake command mode 1.
inline constexpr uint16_t kCommandFlags = 0x8000;
inline constexpr uint16_t kCommandOption = 4116;
inline constexpr uint16_t kToneCommandOption = 4276;
// Full duty (1/16384).
inline constexpr int16_t kFullDuty = 16384;
inline constexpr int16_t kFullDutyCeiling = 19107;
inline constexpr int16_t kLoudToneAmplitude = -99;
inline constexpr int16_t kQuietToneAmplitude = -39;

// A command of the given mode built like the neutral commands.
constexpr OutputCommand NeutralCommandOfMode(int16_t mode) {
  OutputCommand command{};
  command.mode = mode;
  command.flags = kCommandFlags;
  command.option = kCommandOption;
  command.dutyCeiling = kFullDutyCeiling;
  command.enable = 1;
  return command;
}

// Ramp step modes.
inline constexpr uint16_t kRampStepScaled = 1;  // step in value × 32 units
inline constexpr uint16_t kRampStepWhole = 5;   // step in value units

struct OutputRamp {
  int32_t target;   // value × 32
  int32_t current;  // value × 32
  uint16_t periodMs;
  uint16_t fullScale;
  uint16_t step;
  uint16_t stepMode;  // kRampStepWhole or kRampStepScaled
};

// The differential result of the control step: which stage splits its demand.
enum : int32_t {
  kSplitNone = 0,
  kSplitDuty = 1,
  kSplitVoltage = 2,
  kSplitTorque = 3,
};

struct OutputStages {
  OutputRamp ramp;
  // The command the stages built last; applied by the output state machine.
  OutputCommand command;
  int16_t dutyResult;     // 1/16384
  int16_t voltageResult;  // 0.01 V
  int16_t torqueResult;   // 0.01 A
  int16_t outputDemand;   // what the stage handed to the limiter, in its unit
  // The other side of a differential split: duty (1/16384) for duty and
  // voltage stages, 0.01 A for the torque stage.
  int16_t partnerOutput;
};

// The neutral rule: true for brake. While a request is live the active
// request's neutral override decides (0 and 3 the configured neutral mode, 1
// coast, 2 brake, any other value coast); otherwise the configured neutral mode.
bool Firmware_NeutralRuleBrake();

// The stages; r is the differential result (kSplit*). On the Drakmor the duty
// and voltage stages build the trapezoidal duty command when `trapezoidal` is
// set and the field-oriented one otherwise; the Quellis always drives trapezoidal.
void Firmware_DutyStage(int32_t r, bool trapezoidal = true);
void Firmware_VoltageStage(int32_t r, bool trapezoidal = true);
void Firmware_TorqueStage(int32_t r);
// The common end of the duty and voltage stages: the duty result through the
// current limiter, and the command.
void Firmware_DutyCommandTail(bool trapezoidal = true);

// The neutral deadband in 16-bit arithmetic: |v| up to `deadband` gives 0; with
// `rescale` the rest of the range is stretched so that the output rises from 0
// at the deadband edge to fullScale at full input; without it v is returned
// unchanged.
int16_t Firmware_NeutralDeadband(int16_t v, int16_t fullScale, int16_t deadband, bool rescale);

// The commands, written into the stages' command.
void Firmware_SetDutyCommand(int16_t duty);
void Firmware_SetToneCommand(int16_t frequency, bool loud);
void Firmware_SetNeutralCommand(bool brake);
void Firmware_SetNeutralByRule();
// The Drakmor's field-oriented commands: torque current c (0.01 A) with the
// duty ceiling q (1/16384) and the deadband b (whole amperes); the duty d
// (1/16384) as a torque command of ±200 A under the ceiling |d|.
void Firmware_SetTorqueCommand(int16_t c, int16_t q, uint8_t b);
void Firmware_SetFocDutyCommand(int16_t d);

// The ramp: configures period p (ms) and full scale f, unless both are as
// stored; configures it for a control kind from the configuration (kinds
// without an output type clear the ramp's current value and step instead).
void Firmware_ConfigureOutputRamp(uint16_t p, uint16_t f);
void Firmware_ConfigureRampForKind(uint32_t kind);
// One ramp step toward v; the ramped value.
int16_t Firmware_RampStep(OutputRamp& ramp, int16_t v);

}  // namespace qorv::tarvane::simulators
