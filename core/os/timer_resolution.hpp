// The system timer resolution and the process's power throttling. Linux has
// neither a process-wide timer period nor power throttling to switch off: every
// request succeeds, has no effect, and is recorded in the order it was made, so
// the library's start and stop can be checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qorv::tarvane::os {

// The timer periods the system supports, in milliseconds.
struct TimerCaps {
  uint32_t periodMin = 0;
  uint32_t periodMax = 0;
};

// The process power-throttling record: version, control mask, state mask.
struct PowerThrottlingState {
  uint32_t version = 0;
  uint32_t controlMask = 0;
  uint32_t stateMask = 0;
};

// Control-mask bits: execution-speed throttling, timer-resolution ignoring.
inline constexpr uint32_t kThrottleExecutionSpeed = 1;
inline constexpr uint32_t kThrottleIgnoreTimerResolution = 4;

// The timer's periods: the minimum is the steady clock's resolution in whole
// milliseconds (0 for a clock finer than 1 ms). False when it cannot be read.
bool GetTimerCaps(TimerCaps& caps);
// Asks for (Begin) and gives back (End) a timer period of `periodMs`.
bool BeginTimerPeriod(uint32_t periodMs);
bool EndTimerPeriod(uint32_t periodMs);
// Asks for the process's power throttling as given.
bool SetProcessPowerThrottling(const PowerThrottlingState& state);

// One request as it was made (a refused one too).
struct TimerRequest {
  enum class Kind : uint8_t { BeginPeriod, EndPeriod, PowerThrottling };
  Kind kind = Kind::BeginPeriod;
  uint32_t periodMs = 0;           // Begin and End
  PowerThrottlingState throttling;  // PowerThrottling
  bool accepted = true;
};

// The requests of this process, oldest first. The record keeps the first
// kMaxTimerRequests; later ones are not kept (the library makes three).
inline constexpr size_t kMaxTimerRequests = 16;
std::vector<TimerRequest> TimerRequests();

}  // namespace qorv::tarvane::os
