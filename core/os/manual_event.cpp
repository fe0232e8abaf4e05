#include "core/os/manual_event.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

namespace qorv::tarvane::threading {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kNsPerMs = 1'000'000;
// One timed wait of the condition variable lasts at most a day; longer waits
// are made of several.
constexpr int64_t kLongestSliceNs = 86'400'000 * kNsPerMs;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// start + timeoutMs (> 0), saturating at the largest time point.
int64_t DeadlineNs(int64_t startNs, int64_t timeoutMs) {
  const int64_t span = timeoutMs * kNsPerMs;  // timeoutMs fits an int, so no overflow here
  return startNs > std::numeric_limits<int64_t>::max() - span ? std::numeric_limits<int64_t>::max()
                                                              : startNs + span;
}

// With `lock` held: waits for one notification (a Signal or Reset, seen as a
// change of either counter) or for the deadline, whichever comes first.
// `forever` waits without a deadline.
void WaitOnce(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, const uint64_t& state,
              const uint64_t& notices, bool forever, int64_t deadlineNs) {
  const uint64_t stateAtStart = state;
  const uint64_t noticesAtStart = notices;
  const auto quiet = [&] { return state == stateAtStart && notices == noticesAtStart; };
  if (forever) {
    changed.wait(lock, [&] { return !quiet(); });
    return;
  }
  while (quiet()) {
    const int64_t now = SteadyNs();
    if (now >= deadlineNs) return;
    const int64_t wakeAt = now + std::min(deadlineNs - now, kLongestSliceNs);
    changed.wait_until(lock, Clock::time_point(std::chrono::nanoseconds(wakeAt)));
  }
}

// The wait of both event kinds.
bool WaitForSignalOn(std::mutex& mutex, std::condition_variable& changed, const uint64_t& state,
                     const uint64_t& notices, int timeoutMs) {
  std::unique_lock lock(mutex);
  const uint64_t snapshot = state;
  if (snapshot & 1) return true;
  if (timeoutMs == 0) return false;
  WaitOnce(lock, changed, state, notices, timeoutMs < 0, timeoutMs > 0 ? DeadlineNs(SteadyNs(), timeoutMs) : 0);
  return state != snapshot;
}

}  // namespace

ManualEvent::ManualEvent() : ManualEvent(false) {}
ManualEvent::ManualEvent(bool initiallySignalled) : state_(initiallySignalled ? 1 : 0) {}

void ManualEvent::Signal() {
  {
    std::lock_guard guard(lock_);
    if ((state_ & 1) == 0) ++state_;
    ++notices_;
  }
  changed_.notify_all();
}

void ManualEvent::Clear() {
  std::lock_guard guard(lock_);
  if (state_ & 1) ++state_;
}

void ManualEvent::Reset() {
  {
    std::lock_guard guard(lock_);
    if (state_ & 1) ++state_;
    ++notices_;
  }
  changed_.notify_all();
}

bool ManualEvent::WaitForSignal(int timeoutMs) const {
  return WaitForSignalOn(lock_, changed_, state_, notices_, timeoutMs);
}

bool ManualEvent::WaitForAllSignals(int timeoutMs, int minWaitMs, const ManualEvent* const* events,
                                    uint64_t count) {
  if (count == 0) return true;
  if (events == nullptr) return false;
  const int64_t floorMs = std::max(minWaitMs, 0);

  // Snapshots first, one event lock at a time: what happens after this counts.
  std::vector<uint64_t> snapshots(count);
  for (uint64_t i = 0; i < count; ++i) {
    if (events[i] == nullptr) return false;
    std::lock_guard guard(events[i]->lock_);
    snapshots[i] = events[i]->state_;
  }

  int64_t budgetMs = timeoutMs;
  for (uint64_t i = 0; i < count; ++i) {
    if (snapshots[i] & 1) continue;  // signalled when the call began
    if (budgetMs == 0) return false;
    const ManualEvent& event = *events[i];
    const int64_t startNs = SteadyNs();
    {
      std::unique_lock lock(event.lock_);
      if (event.state_ == snapshots[i]) {
        WaitOnce(lock, event.changed_, event.state_, event.notices_, budgetMs < 0,
                 budgetMs > 0 ? DeadlineNs(startNs, budgetMs) : 0);
        if (event.state_ == snapshots[i]) return false;
      }
    }
    if (budgetMs > 0) {
      const int64_t elapsedMs = (SteadyNs() - startNs) / kNsPerMs;
      budgetMs = elapsedMs + floorMs < budgetMs ? budgetMs - elapsedMs : floorMs;
    }
  }
  return true;
}

RcManualEvent::RcManualEvent() = default;

void RcManualEvent::Signal() {
  {
    std::lock_guard guard(lock_);
    ++signals_;
    if ((state_ & 1) == 0) ++state_;
    ++notices_;
  }
  changed_.notify_all();
}

void RcManualEvent::Clear() {
  std::lock_guard guard(lock_);
  if (signals_ > 0 && --signals_ > 0) return;  // other signals still hold it
  if (state_ & 1) ++state_;
}

void RcManualEvent::Reset() {
  {
    std::lock_guard guard(lock_);
    signals_ = 0;
    if (state_ & 1) ++state_;
    ++notices_;
  }
  changed_.notify_all();
}

bool RcManualEvent::WaitForSignal(int timeoutMs) const {
  return WaitForSignalOn(lock_, changed_, state_, notices_, timeoutMs);
}

}  // namespace qorv::tarvane::threading
