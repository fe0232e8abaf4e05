// The output stages of a device: the output command they build, the output ramp
// and the stage results (duty, voltage and torque-current results, the output
// demand, the differential partner output).
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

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
