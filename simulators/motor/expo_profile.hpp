// The exponential profile generator's per-device state: requested and
// effective values, time constants, target and motion, the plan state and the
// re-seed values.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct ExpoProfileState {
  int32_t cruiseStep;  // velocity units; 0x3FFFFFFF after initialisation
};

inline constexpr int32_t kExpoStartCruiseStep = 0x3FFFFFFF;

}  // namespace qorv::tarvane::simulators
