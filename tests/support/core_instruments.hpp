// The shared code's instruments in a test program: linked with
// core_instruments.cpp, whose strong definitions take the place of the
// library's, each instrument reads the clock or calls the observer a test set
// (the library's own behaviour until one is set, and again after null is set).
#pragma once

#include <cstdint>
#include <functional>

#include "core/os/timer_resolution.hpp"

namespace qorv::tarvane::platform::testing {

// The wall clock of the error log behind c_Logger_Log, in milliseconds since 1970.
using WallClockMsFn = int64_t (*)();
void SetErrorLogWallClock(WallClockMsFn clock);

}  // namespace qorv::tarvane::platform::testing

namespace qorv::tarvane::unmanaged::testing {

// The steady clock of the enable feed in nanoseconds.
using FeedClockFn = int64_t (*)();
void SetFeedClock(FeedClockFn clock);

}  // namespace qorv::tarvane::unmanaged::testing

namespace qorv::tarvane::platform::can::testing {

// Runs `hook` on the network state manager's thread at the end of every pass,
// with the pass's number; null removes it, and once that returns the old hook
// is not running. The hook must not set another hook. Creates the manager.
void SetNetworkPassHook(std::function<void(uint64_t pass)> hook);

// The wall clock log sessions name their files after, in seconds since
// 1970-01-01 UTC.
using LogSessionWallClockFn = int64_t (*)();
void SetLogSessionWallClock(LogSessionWallClockFn clock);

}  // namespace qorv::tarvane::platform::can::testing

namespace qorv::tarvane::os::testing {

// Called with every timer request once it is recorded (null: nobody).
using TimerRequestObserver = void (*)(const TimerRequest& request);
void SetTimerRequestObserver(TimerRequestObserver observer);
// The next `count` GetTimerCaps or SetProcessPowerThrottling calls fail.
void FailTimerCaps(int count);
void FailPowerThrottling(int count);

}  // namespace qorv::tarvane::os::testing

namespace qorv::tarvane::runtime::testing {

// Called after each unload step with its name (see NoteUnloadStep in
// core/startup.hpp; null: nobody).
using UnloadObserver = void (*)(const char* step);
void SetUnloadObserver(UnloadObserver observer);

}  // namespace qorv::tarvane::runtime::testing
