// The robot program's enable feed and the library's transmit enable.
//
// The program states that it is enabled by feeding the library with a time-out;
// the network state manager turns the fed state into a debounced enable state
// (on in the 5th consecutive enabled pass, off in the 9th consecutive disabled
// pass) and broadcasts it in the robot-enable frame 0x401BF on every bus while
// transmit enable is on. Transmit enable starts off; every feed switches it on,
// and only SetTransmitEnable(false) switches it off. Any thread may call these.
#pragma once

#include <cstdint>
#include <string>

#include "tarvane/export.h"

namespace qorv::tarvane::unmanaged {

// The program is enabled for the next `timeoutMs` (none for 0 or less), and
// transmit enable is on.
TARVANE_API void FeedEnable(int timeoutMs);
// Whether the last feed's time-out has not run out yet: fewer whole
// milliseconds of the steady clock have passed since it than it gave.
TARVANE_API bool GetEnableState();
TARVANE_API bool GetTransmitEnable();
TARVANE_API void SetTransmitEnable(bool enable);
// 13.
TARVANE_API int GetApiCompliancy();
// The library version word 0x00190300: 25 in bits 16-23, 3 in bits 8-15.
TARVANE_API int GetTarvaneVersion();
// Creates the network state manager (starting its thread) unless it exists.
TARVANE_API void LoadTarvane();

// The throttle of Java stack-trace captures for error reports: the time of
// the last capture (system clock, ms), the minimum spacing (500 ms) and the
// text reported instead inside the spacing. No lock.
TARVANE_API int64_t GetLastStackTraceTimeMs();
TARVANE_API void SetLastStackTraceTimeMs(int64_t timeMs);
TARVANE_API int GetStackTraceThrottleMs();
TARVANE_API std::string GetStackTraceThrottledText();

}  // namespace qorv::tarvane::unmanaged
