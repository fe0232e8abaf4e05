// The enable feed's internals, for tests.
#pragma once

#include <cstdint>

#include "tarvane/unmanaged.hpp"

namespace qorv::tarvane::unmanaged::testing {

// The steady clock of the feed in nanoseconds (null: the process's steady clock).
using FeedClockFn = int64_t (*)();
void SetFeedClock(FeedClockFn clock);

}  // namespace qorv::tarvane::unmanaged::testing
