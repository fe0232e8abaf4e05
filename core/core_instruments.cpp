// The shared code's instruments in the library: the system's clocks, and
// observers that do nothing.
#include "core/core_instruments.hpp"

#include <chrono>

#include "core/time_source.hpp"

namespace qorv::tarvane::platform {

[[gnu::weak]] int64_t ErrorLogWallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace qorv::tarvane::platform

namespace qorv::tarvane::unmanaged {

[[gnu::weak]] int64_t FeedClockNs() { return tarvane6::utils::GetSteadyNow(); }

}  // namespace qorv::tarvane::unmanaged

namespace qorv::tarvane::platform::can {

[[gnu::weak]] void OnNetworkPassEnd(uint64_t) {}

[[gnu::weak]] int64_t LogSessionWallClockSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace qorv::tarvane::platform::can

namespace qorv::tarvane::os {

[[gnu::weak]] void OnTimerRequest(const TimerRequest&) {}
[[gnu::weak]] bool TimerCapsFail() { return false; }
[[gnu::weak]] bool PowerThrottlingFails() { return false; }

}  // namespace qorv::tarvane::os
