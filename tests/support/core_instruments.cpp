// The strong definitions of the shared code's instruments: each reads the
// clock or calls the observer the test set (see core_instruments.hpp).
#include "tests/support/core_instruments.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <utility>

#include "core/core_instruments.hpp"
#include "core/network_state_manager.hpp"
#include "core/startup.hpp"
#include "core/time_source.hpp"

namespace qorv::tarvane {
namespace {

std::atomic<platform::testing::WallClockMsFn> g_errorLogWallClock{nullptr};
std::atomic<unmanaged::testing::FeedClockFn> g_feedClock{nullptr};
std::mutex g_passHookLock;
std::atomic<os::testing::TimerRequestObserver> g_timerObserver{nullptr};
std::atomic<int> g_failTimerCaps{0};
std::atomic<int> g_failPowerThrottling{0};
std::atomic<runtime::testing::UnloadObserver> g_unloadObserver{nullptr};
std::atomic<platform::can::testing::LogSessionWallClockFn> g_logSessionWallClock{nullptr};

// The pass hook, guarded by g_passHookLock, which is held while it runs. Made
// in place by the first SetNetworkPassHook and never destroyed: the manager's
// thread may still end a pass while the process exits. Programs that set none
// (the test library) make none.
using PassHookFn = std::function<void(uint64_t)>;
alignas(PassHookFn) unsigned char g_passHookBytes[sizeof(PassHookFn)];
PassHookFn* g_passHook = nullptr;

// Takes one scripted failure, if any is left.
bool TakeFailure(std::atomic<int>& failures) {
  int left = failures.load();
  while (left > 0) {
    if (failures.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

}  // namespace

void platform::testing::SetErrorLogWallClock(WallClockMsFn clock) { g_errorLogWallClock.store(clock); }

int64_t platform::ErrorLogWallClockMs() {
  if (const auto clock = g_errorLogWallClock.load()) return clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void unmanaged::testing::SetFeedClock(FeedClockFn clock) { g_feedClock.store(clock); }

int64_t unmanaged::FeedClockNs() {
  const auto clock = g_feedClock.load();
  return clock != nullptr ? clock() : tarvane6::utils::GetSteadyNow();
}

void platform::can::testing::SetNetworkPassHook(std::function<void(uint64_t)> hook) {
  NetworkStateManager::GetInstance();
  std::lock_guard guard(g_passHookLock);
  if (g_passHook == nullptr) g_passHook = new (g_passHookBytes) PassHookFn();
  *g_passHook = std::move(hook);
}

void platform::can::OnNetworkPassEnd(uint64_t pass) {
  std::lock_guard guard(g_passHookLock);
  if (g_passHook != nullptr && *g_passHook) (*g_passHook)(pass);
}

void platform::can::testing::SetLogSessionWallClock(LogSessionWallClockFn clock) { g_logSessionWallClock.store(clock); }

int64_t platform::can::LogSessionWallClockSeconds() {
  if (const auto clock = g_logSessionWallClock.load()) return clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void os::testing::SetTimerRequestObserver(TimerRequestObserver observer) { g_timerObserver.store(observer); }
void os::testing::FailTimerCaps(int count) { g_failTimerCaps.store(count); }
void os::testing::FailPowerThrottling(int count) { g_failPowerThrottling.store(count); }

void os::OnTimerRequest(const TimerRequest& request) {
  if (const auto observer = g_timerObserver.load()) observer(request);
}
bool os::TimerCapsFail() { return TakeFailure(g_failTimerCaps); }
bool os::PowerThrottlingFails() { return TakeFailure(g_failPowerThrottling); }

void runtime::testing::SetUnloadObserver(UnloadObserver observer) { g_unloadObserver.store(observer); }

void runtime::NoteUnloadStep(const char* step) {
  if (const auto observer = g_unloadObserver.load()) observer(step);
}

}  // namespace qorv::tarvane
