#include "tarvane/runtime.hpp"

#include <algorithm>
#include <atomic>

#include "core/os/library_exit.hpp"
#include "core/os/thread.hpp"
#include "core/os/timer_resolution.hpp"
#include "core/startup.hpp"

namespace qorv::tarvane::platform {

int ZRC_Report(int, int, const std::string&, int, int, const char*) { return 0; }
int ZRC_Report(const std::string&, int, const std::string&, int, int, const char*) { return 0; }

std::string GetStackTrace(int) { return "GetStackTrace is not implemented."; }

// Terminals here take UTF-8 already; there is no code page to switch.
void EnableConsoleUTF8Output() {}

}  // namespace qorv::tarvane::platform

namespace qorv::tarvane::runtime {
namespace {

std::atomic<bool> g_timingSetUp{false};

// The period the library asks for: the timer's minimum, never below 1 ms.
bool LibraryTimerPeriod(uint32_t& periodMs) {
  os::TimerCaps caps;
  if (!os::GetTimerCaps(caps)) return false;
  periodMs = std::max<uint32_t>(caps.periodMin, 1);
  return true;
}

}  // namespace

StatusCode SetThreadSchedPriority(std::thread&, int, bool) { return StatusCode::NotSupported; }
int GetRealtimeSchedPriorityMax(bool) { return 0; }
int GetRealtimeSchedPriorityMin(bool) { return 0; }
bool RaiseCurrentThreadPriority() { return os::RaiseCurrentThreadPriority(); }

void EnableHighResolutionTiming() {
  if (g_timingSetUp.exchange(true)) return;
  uint32_t periodMs = 0;
  if (LibraryTimerPeriod(periodMs)) {
    os::BeginTimerPeriod(periodMs);
    os::AtLibraryExit(&RestoreTimerResolution);
  }
  constexpr os::PowerThrottlingState kAllOff{1, os::kThrottleExecutionSpeed | os::kThrottleIgnoreTimerResolution, 0};
  constexpr os::PowerThrottlingState kSpeedOff{1, os::kThrottleExecutionSpeed, 0};
  // A system that refuses the full request may still take the smaller one.
  if (!os::SetProcessPowerThrottling(kAllOff)) os::SetProcessPowerThrottling(kSpeedOff);
}

void RestoreTimerResolution() {
  uint32_t periodMs = 0;
  if (LibraryTimerPeriod(periodMs)) os::EndTimerPeriod(periodMs);
}

}  // namespace qorv::tarvane::runtime
