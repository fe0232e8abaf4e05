// The plug-in host's instruments: the source of its clock and the failures of
// its flash files, plain calls. The
// library's own definitions (in sim_host_instruments.cpp) are weak and read
// the steady clock; a program linked with the host's objects may give strong
// ones of its own. They are hidden, so a plug-in binds its calls to its own
// definitions and exports none.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// The source of the host clock in nanoseconds: the steady clock.
[[gnu::visibility("hidden")]] int64_t SimHost_ClockSourceNs();
// Whether this read, or this write, of a flash file that exists fails as an
// unreadable or unwritable file would (the file stays as it was): never.
[[gnu::visibility("hidden")]] bool SimFlash_ReadFails();
[[gnu::visibility("hidden")]] bool SimFlash_WriteFails();

}  // namespace qorv::tarvane::simulators
