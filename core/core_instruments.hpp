// The shared code's instruments: plain calls at a few points that read a clock
// or observe the library. The library's own definitions (in
// core_instruments.cpp) are weak and do the normal thing; a program linked
// with the shared code's objects may give strong ones of its own. They are
// hidden, so a product library binds its calls to its own definitions and
// exports none.
#pragma once

#include <cstdint>

namespace qorv::tarvane::platform {

// The wall clock of the error log behind c_Logger_Log, in milliseconds since
// 1970: the system clock.
[[gnu::visibility("hidden")]] int64_t ErrorLogWallClockMs();

}  // namespace qorv::tarvane::platform

namespace qorv::tarvane::unmanaged {

// The steady clock of the enable feed in nanoseconds: the process's steady clock.
[[gnu::visibility("hidden")]] int64_t FeedClockNs();

}  // namespace qorv::tarvane::unmanaged

namespace qorv::tarvane::platform::can {

// The end of every pass of the network state manager's thread, with the
// pass's number; no lock of the manager held. The library's does nothing.
[[gnu::visibility("hidden")]] void OnNetworkPassEnd(uint64_t pass);

// The wall clock a log session names its file after, in seconds since
// 1970-01-01 UTC: the system clock.
[[gnu::visibility("hidden")]] int64_t LogSessionWallClockSeconds();

}  // namespace qorv::tarvane::platform::can

namespace qorv::tarvane::os {

struct TimerRequest;

// Every timer or power-throttling request once it is recorded (a refused one
// too). The library's does nothing.
[[gnu::visibility("hidden")]] void OnTimerRequest(const TimerRequest& request);
// Whether this GetTimerCaps call fails before it reads the clock, and whether
// this SetProcessPowerThrottling request is refused. The library's: never.
[[gnu::visibility("hidden")]] bool TimerCapsFail();
[[gnu::visibility("hidden")]] bool PowerThrottlingFails();

}  // namespace qorv::tarvane::os
