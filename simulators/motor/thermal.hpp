// The per-device part of the thermal supervision: the opposed-motion monitor
// (its counters, flags and rate-limited velocity estimate). The thermal model
// itself is plug-in-wide.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct OpposedMotionMonitor {
  int32_t velocityEstimate;  // × 256
  uint8_t armed;
  int32_t rate;
};

// The rate the velocity estimate starts with.
inline constexpr int32_t kOpposedMotionStartRate = 5;

}  // namespace qorv::tarvane::simulators
