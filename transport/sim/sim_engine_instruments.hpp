// The simulation engine's instruments: plain calls at a few points of the
// engine that observe or pace it. The library's own definitions (in
// sim_engine_instruments.cpp) are weak and do nothing; a program linked with
// the engine's objects may give strong ones of its own. They are hidden, so a
// product library binds its calls to its own definitions and exports none.
#pragma once

#include <cstdarg>

#include "tarvane/sim_types.hpp"

namespace qorv::tarvane::platform::can {

// A kind's export has filled its table (type-map lock held).
[[gnu::visibility("hidden")]] void OnSimKindBound(DeviceType type);
// DestroyDevice emptied the type map: the type-map lock is released and
// whether to stop the thread is not decided yet.
[[gnu::visibility("hidden")]] void OnSimEngineBeforeStop();
// The end of every pass of the engine thread; no engine lock held.
[[gnu::visibility("hidden")]] void OnSimEnginePassEnd();
// Every text given to the host table's Log (and the frame queues' log), as
// the format with its arguments; the format is never null.
[[gnu::visibility("hidden")]] void OnSimEngineLog(const char* format, va_list arguments);

}  // namespace qorv::tarvane::platform::can
