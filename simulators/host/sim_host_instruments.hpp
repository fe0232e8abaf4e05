// The plug-in host's instruments: the source of its clock, plain calls. The
// library's own definitions (in sim_host_instruments.cpp) are weak and read
// the steady clock; a program linked with the host's objects may give strong
// ones of its own. They are hidden, so a plug-in binds its calls to its own
// definitions and exports none.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// The source of the host clock in nanoseconds: the steady clock.
[[gnu::visibility("hidden")]] int64_t SimHost_ClockSourceNs();

}  // namespace qorv::tarvane::simulators
