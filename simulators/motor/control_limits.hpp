// The limits of the control: the soft-limit state (cached thresholds and hold
// counters) that the soft-limit and fault step keeps per device.
#pragma once

namespace qorv::tarvane::simulators {

struct ControlLimitState {};

}  // namespace qorv::tarvane::simulators
