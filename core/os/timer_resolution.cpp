#include "core/os/timer_resolution.hpp"

#include <time.h>

#include <atomic>
#include <mutex>

namespace qorv::tarvane::os {
namespace {

constexpr uint32_t kTimerPeriodMax = 1'000'000;

// A fixed record, so that nothing of it is left on the heap once the library
// is unloaded; constant-initialised and never destroyed.
std::mutex g_lock;
TimerRequest g_requests[kMaxTimerRequests];
size_t g_count = 0;

std::atomic<testing::TimerRequestObserver> g_observer{nullptr};
std::atomic<int> g_failCaps{0};
std::atomic<int> g_failThrottling{0};

// Takes one scripted failure, if any is left.
bool TakeFailure(std::atomic<int>& failures) {
  int left = failures.load();
  while (left > 0) {
    if (failures.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

bool Record(const TimerRequest& request) {
  {
    std::lock_guard guard(g_lock);
    if (g_count < kMaxTimerRequests) g_requests[g_count++] = request;
  }
  if (const testing::TimerRequestObserver observer = g_observer.load()) observer(request);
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
  if (TakeFailure(g_failCaps)) return false;
  timespec resolution{};
  if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0) return false;
  const int64_t ns = static_cast<int64_t>(resolution.tv_sec) * 1'000'000'000 + resolution.tv_nsec;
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
  request.accepted = !TakeFailure(g_failThrottling);
  return Record(request);
}

std::vector<TimerRequest> TimerRequests() {
  std::lock_guard guard(g_lock);
  return {g_requests, g_requests + g_count};
}

namespace testing {

void SetTimerRequestObserver(TimerRequestObserver observer) { g_observer.store(observer); }
void FailTimerCaps(int count) { g_failCaps.store(count); }
void FailPowerThrottling(int count) { g_failThrottling.store(count); }

}  // namespace testing

}  // namespace qorv::tarvane::os
