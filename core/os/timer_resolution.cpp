/*
 * Answers timer requests that need no work on Linux and keeps a log of them. Begin, End and the
 * throttling call each build a request and hand it to Record, which stores it under g_lock,
 * reports it to OnTimerRequest and returns its accepted flag. TimerRequests copies the log out
 * under the same lock.
 */
#include "core/os/timer_resolution.hpp"

#include <time.h>

#include "core/core_instruments.hpp"

#include <mutex>

namespace qorv::tarvane::os {
namespace {

constexpr uint32_t kTimerPeriodMax = 1'000'000;

// A fixed record, so that nothing of it is left on the heap once the library
// is unloaded; constant-initialised and never destroyed.
std::mutex g_lock;
TimerRequest g_requests[kMaxTimerRequests];
size_t g_count = 0;

bool Record(const TimerRequest& request) {
  {
    std::lock_guard guard(g_lock);
    if (g_count < kMaxTimerRequests) g_requests[g_count++] = request;
  }
  // Called after the lock is released: std::mutex is not recursive, so a hook that asked for
  // TimerRequests while it was held would block itself.
  OnTimerRequest(request);
  return request.accepted;
}

TimerRequest Period(TimerRequest::Kind kind, uint32_t periodMs) {
  TimerRequest request;
  request.kind = kind;
  request.periodMs = periodMs;
  return request;
}

}  // namespace

bool GetTimerCaps(TimerCaps& caps) {
  if (TimerCapsFail()) return false;
  timespec resolution{};
  if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0) return false;
  const int64_t ns = static_cast<int64_t>(resolution.tv_sec) * 1'000'000'000 + resolution.tv_nsec;
  // Whole division: 1 ns gives 0, 4,000,000 ns gives 4.
  caps.periodMin = static_cast<uint32_t>(ns / 1'000'000);
  caps.periodMax = kTimerPeriodMax;
  return true;
}

bool BeginTimerPeriod(uint32_t periodMs) { return Record(Period(TimerRequest::Kind::BeginPeriod, periodMs)); }

bool EndTimerPeriod(uint32_t periodMs) { return Record(Period(TimerRequest::Kind::EndPeriod, periodMs)); }

bool SetProcessPowerThrottling(const PowerThrottlingState& state) {
  TimerRequest request;
  request.kind = TimerRequest::Kind::PowerThrottling;
  request.throttling = state;
  request.accepted = !PowerThrottlingFails();
  return Record(request);
}

std::vector<TimerRequest> TimerRequests() {
  std::lock_guard guard(g_lock);
  return {g_requests, g_requests + g_count};
}

}  // namespace qorv::tarvane::os
