// The motor output state machine of a device: the output command being applied,
// the output state, the pending fault events and the flag state 10 uses. (The
// event history is kept in configuration store B.)
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct OutputState {
  int32_t outputState;  // the motor output state, 0 at creation
};

}  // namespace qorv::tarvane::simulators
