// The library's monotonic clock. The steady clock, unless a build installs a
// time source of its own (the replay build installs its replay clock).
#pragma once

#include <cstdint>

namespace qorv::tarvane6::utils {

using TimeSourceFn = int64_t (*)();

// Nanoseconds from the installed time source, else from the steady clock.
int64_t GetTimeSourceNow();
// Nanoseconds of the steady clock.
int64_t GetSteadyNow();
// Installs `source` (null restores the steady clock).
void InstallTimeSource(TimeSourceFn source);

}  // namespace qorv::tarvane6::utils
