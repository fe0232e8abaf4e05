// The strong definitions of the shared code's instruments: each reads the
// clock or calls the observer the test set (see core_instruments.hpp).
#include "tests/support/core_instruments.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include "core/core_instruments.hpp"
#include "core/network_state_manager.hpp"
#include "core/time_source.hpp"

namespace qorv::tarvane {
namespace {

std::atomic<platform::testing::WallClockMsFn> g_errorLogWallClock{nullptr};
std::atomic<unmanaged::testing::FeedClockFn> g_feedClock{nullptr};
std::mutex g_passHookLock;

// Guarded by g_passHookLock, which is held while it runs. Never destroyed: the
// manager's thread may still end a pass while the process exits.
std::function<void(uint64_t)>& PassHook() {
  static auto* const hook = new std::function<void(uint64_t)>();
  return *hook;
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
  PassHook() = std::move(hook);
}

void platform::can::OnNetworkPassEnd(uint64_t pass) {
  std::lock_guard guard(g_passHookLock);
  if (const auto& hook = PassHook()) hook(pass);
}

}  // namespace qorv::tarvane
