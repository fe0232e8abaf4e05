// The limit switches of a device: the forward and reverse limit states and the
// limit fault countdowns.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct LimitSwitchState {
  // Bit 0 the state is valid, bit 1 the limit is asserted, bit 2 the raw input.
  uint32_t forwardState;
  uint32_t reverseState;
};

}  // namespace qorv::tarvane::simulators
