// The plug-in host's instruments in a test program: linked with
// sim_host_instruments.cpp, whose strong definitions take the place of the
// plug-in's, the host reads the clock a test set (the steady clock until one
// is set, and again after null is set) and its flash files fail as a test set.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// The source of the host clock in nanoseconds. Set it only while no plug-in
// call runs.
void SimHost_SetClockSourceForTests(int64_t (*nowNs)());

// Makes reads and/or writes of flash files that exist fail as an unreadable or
// unwritable file would (the file stays as it was). Set it only while no
// plug-in call runs.
void SimFlash_SetFailureForTests(bool failReads, bool failWrites);

}  // namespace qorv::tarvane::simulators
