// The closed-loop controller's state: one loop state and output for the main
// loop and one for the differential loop.
#pragma once

namespace qorv::tarvane::simulators {

struct ClosedLoops {};

}  // namespace qorv::tarvane::simulators
