// The output stages of a device: the output command they build, the output ramp
// and the stage results (duty, voltage and torque-current results, the output
// demand, the differential partner output).
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// Requested bridge modes of an output command.
inline constexpr int16_t kBridgeCoast = 0;
inline constexpr int16_t kBridgeBrake = 1;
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
inline constexpr int16_t kFullDutyCeiling = 19107;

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

struct OutputRamp {
  int32_t target;   // value × 32
  int32_t current;  // value × 32
  uint16_t periodMs;
  uint16_t fullScale;
  uint16_t step;
  uint16_t stepMode;  // 5: step in value units, 1: in value × 32 units
};

struct OutputStages {
  OutputRamp ramp;
};

}  // namespace qorv::tarvane::simulators
