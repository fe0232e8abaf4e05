// The regulator with which each current sub-limiter tunes its adaptive gain: a
// decimated proportional-plus-difference step in integer fixed point that
// compares the measured current with the limit in force and yields a small
// signed correction. Both variants run the same regulator.
#pragma once

#include <cstdint>

#include "simulators/firmware/fixed_multiply.hpp"

namespace qorv::tarvane::simulators {

struct LimiterRegulatorState {
  int32_t lastInput;      // the input of the last update
  int32_t target;         // what the input is regulated toward; the caller writes it before each step
  int32_t error;          // target - input of the last update
  int32_t previousInput;  // the input of the update before; valid while flag bit 0 is set
  int32_t difference;     // previous input - input of the last update
  int32_t sum;            // the unclamped result of the last update
  int32_t output;         // the clamped result of the last update
  uint16_t decimationCounter;
  uint32_t flags;  // bit 0 the previous input is valid; cleared by the caller to restart
};

struct LimiterRegulatorSettings {
  uint32_t gain1;        // on the error, in 1/2^22
  uint32_t gain2;        // on the difference, in 1/2^22
  uint16_t deadband;     // an error of smaller magnitude counts as 0
  uint32_t controlWord;  // bits 0-5 decimation - 1, bits 6-15 the clamp L (0: none)
};

struct LimiterRegulator {
  LimiterRegulatorState state;
  LimiterRegulatorSettings settings;
};

inline constexpr uint32_t kRegulatorPreviousValid = 0x01;

// One call of the regulator with input x; the result stands in state.output.
void Firmware_LimiterRegulatorStep(LimiterRegulator& regulator, int32_t x);

}  // namespace qorv::tarvane::simulators
