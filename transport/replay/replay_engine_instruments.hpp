// The replay engine's instrument: its real clock, a plain call. The library's
// own definition (in replay_engine_instruments.cpp) is weak and reads the
// steady clock; a program linked with the engine's objects may give a strong
// one of its own. It is hidden, so a product library binds its call to its
// own definition and exports none.
#pragma once

#include <cstdint>

namespace qorv::tarvane::platform::can {

// The real clock of the engine's passes and of the library clock's
// extrapolation, in nanoseconds. The engine thread reads it once at the start
// of every pass, before taking a lock.
[[gnu::visibility("hidden")]] int64_t ReplayEngineSteadyNowNs();

}  // namespace qorv::tarvane::platform::can
