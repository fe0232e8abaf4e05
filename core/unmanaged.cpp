/*
 * Keeps the enable feed in one process-wide record and exports it to C. A feed stores the time and
 * a timeout, and the enable state is worked out from them at each query, so no timer is needed to
 * end it. Transmit enable is a separate flag: a feed sets it, but the feed's running out does not
 * clear it.
 */
#include "tarvane/unmanaged.hpp"

#include <atomic>
#include <mutex>
#include <string_view>
#include <type_traits>

#include "core/core_instruments.hpp"
#include "core/export_guard.hpp"
#include "core/network_state_manager.hpp"
#include "tarvane/unmanaged.h"

namespace qorv::tarvane::unmanaged {
namespace {

constexpr int kApiCompliancy = 13;
constexpr int kTarvaneVersion = 0x00190300;
constexpr int kStackTraceThrottleMs = 500;
constexpr std::string_view kStackTraceThrottledText = "Stack Trace not received for performance reasons.";
constexpr int64_t kNsPerMs = 1'000'000;

int64_t FeedClockNow() { return FeedClockNs(); }

// The process-wide record of the feed. Its lock is never held while another
// lock is taken.
struct UnmanagedState {
  int64_t lastFeedNs = FeedClockNow();
  std::mutex lock;
  int feedTimeoutMs = 0;
  bool transmitEnable = false;
  const int stackTraceThrottleMs = kStackTraceThrottleMs;
  std::atomic<int64_t> lastStackTraceMs{0};
};
// Nothing to tear down: the record stays usable until the process ends.
static_assert(std::is_trivially_destructible_v<UnmanagedState>);

// Built on the first call; threads that arrive during the construction wait for it.
UnmanagedState& State() {
  static UnmanagedState state;
  return state;
}

}  // namespace

// A timeout of 0 or less makes the enable state false at once, yet still sets transmit enable.
void FeedEnable(int timeoutMs) {
  GuardVoid("FeedEnable", [timeoutMs] {
    UnmanagedState& state = State();
    // Read before locking, so that whatever the clock function does happens outside state.lock.
    const int64_t now = FeedClockNow();
    std::lock_guard guard(state.lock);
    state.lastFeedNs = now;
    state.feedTimeoutMs = timeoutMs;
    state.transmitEnable = true;
  });
}

bool GetEnableState() {
  return GuardValue("GetEnableState", false, [] {
    UnmanagedState& state = State();
    const int64_t now = FeedClockNow();
    std::lock_guard guard(state.lock);
    // Elapsed time is cut to whole milliseconds: with a timeout of 100, the state holds at 99.9 ms
    // and ends at 100 ms. Before the first feed the timeout is 0, so the answer is false whatever
    // lastFeedNs holds.
    return state.feedTimeoutMs > 0 && (now - state.lastFeedNs) / kNsPerMs < state.feedTimeoutMs;
  });
}

bool GetTransmitEnable() {
  return GuardValue("GetTransmitEnable", false, [] {
    UnmanagedState& state = State();
    std::lock_guard guard(state.lock);
    return state.transmitEnable;
  });
}

// Leaves the feed's time and timeout alone, so GetEnableState is unaffected.
void SetTransmitEnable(bool enable) {
  GuardVoid("SetTransmitEnable", [enable] {
    UnmanagedState& state = State();
    std::lock_guard guard(state.lock);
    state.transmitEnable = enable;
  });
}

int GetApiCompliancy() { return kApiCompliancy; }
int GetTarvaneVersion() { return kTarvaneVersion; }

void LoadTarvane() {
  // Called for its effect alone; the returned instance is not used.
  GuardVoid("LoadTarvane", [] { platform::can::NetworkStateManager::GetInstance(); });
}

// Atomic, so it is read and written without state.lock. Nothing here compares it with the throttle
// interval; that is left to the callers.
int64_t GetLastStackTraceTimeMs() { return State().lastStackTraceMs.load(); }
void SetLastStackTraceTimeMs(int64_t timeMs) { State().lastStackTraceMs.store(timeMs); }
int GetStackTraceThrottleMs() { return State().stackTraceThrottleMs; }

std::string GetStackTraceThrottledText() {
  return GuardValue("GetStackTraceThrottledText", std::string(), [] { return std::string(kStackTraceThrottledText); });
}

}  // namespace qorv::tarvane::unmanaged

namespace unmanaged = qorv::tarvane::unmanaged;

void c_qorv_tarvane6_unmanaged_feed_enable(int timeoutMs) { unmanaged::FeedEnable(timeoutMs); }
int c_qorv_tarvane6_unmanaged_get_api_compliancy(void) { return unmanaged::GetApiCompliancy(); }
bool c_qorv_tarvane6_unmanaged_get_enable_state(void) { return unmanaged::GetEnableState(); }
int c_qorv_tarvane6_unmanaged_get_tarvane_version(void) { return unmanaged::GetTarvaneVersion(); }
bool c_qorv_tarvane6_unmanaged_get_transmit_enable(void) { return unmanaged::GetTransmitEnable(); }
void c_qorv_tarvane6_unmanaged_load_tarvane(void) { unmanaged::LoadTarvane(); }
void c_qorv_tarvane6_unmanaged_set_transmit_enable(bool enable) { unmanaged::SetTransmitEnable(enable); }
