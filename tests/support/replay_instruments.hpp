// The replay engine's real clock in a test program: linked with
// replay_instruments.cpp, whose strong definition takes the place of the
// library's, the engine reads the clock a test set (the steady clock until
// one is set, and again after null is set).
#pragma once

#include <cstdint>

namespace qorv::tarvane::testing {

// In nanoseconds; read by the engine thread once at the start of every pass,
// before it takes a lock, and by the library clock's extrapolation.
using ReplaySteadyClock = int64_t (*)();
void SetReplaySteadyClock(ReplaySteadyClock clock);

}  // namespace qorv::tarvane::testing
