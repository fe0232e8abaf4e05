// The limit switches of a device: the forward and reverse limit states and the
// limit fault countdowns.
#pragma once

namespace qorv::tarvane::simulators {

struct LimitSwitchState {};

}  // namespace qorv::tarvane::simulators
