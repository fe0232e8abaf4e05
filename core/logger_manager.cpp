/*
 * Carries out start and stop requests for the signal logger from a loop that polls until the event
 * is signalled. The request flags are read and cleared under lock_, and the outcome reaches
 * GetLastStatus through an atomic.
 */
#include "core/logger_manager.hpp"

#include "core/time_source.hpp"
#include "tarvane/platform_can.hpp"

namespace qorv::tarvane::platform::can {
namespace {

constexpr int kBackgroundWaitMs = 20;

int64_t NowMs() { return tarvane6::utils::GetTimeSourceNow() / 1'000'000; }

}  // namespace

LoggerManager::~LoggerManager() { Dispose(); }

StatusCode LoggerManager::EnableAutoLogging(bool) { return StatusCode::FeatureNotSupported; }

StatusCode LoggerManager::GetLastStatus() { return lastStatus_.exchange(0); }

void LoggerManager::ProcessAutoLogging(bool, bool) {}

void LoggerManager::Dispose() {
  event_.Signal();
  // The signal must come first, or the join would wait on a loop that never ends. A thread cannot
  // join itself, hence the id check.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

StatusCode LoggerManager::MaybeStartLogger(bool start) {
  if (!enabled_) return StatusCode::OK;
  if (!start) return CANComm_StopLogger();
  const int32_t status = CANComm_StartLogger();
  // A failed start keeps the request, so the next round tries again.
  if (status == StatusCode::OK) {
    std::lock_guard guard(lock_);
    startRequested_ = false;
  }
  return status;
}

void LoggerManager::Background() {
  enum class Action { kNone, kStart, kStop };
  if (event_.WaitForSignal(kBackgroundWaitMs)) return;
  do {
    Action action = Action::kNone;
    {
      std::lock_guard guard(lock_);
      // A stop requested at 1000 is due from 7001, and drops a waiting start too.
      if (stopRequested_ && NowMs() > stopRequestMs_ + kDisableDelayMs) {
        stopRequested_ = false;
        stopPending_ = false;
        startRequested_ = false;
        action = Action::kStop;
      } else if (startRequested_) {
        action = Action::kStart;
      }
    }
    // Called with lock_ released, since MaybeStartLogger takes this non-recursive mutex itself.
    if (action != Action::kNone) {
      const int32_t status = MaybeStartLogger(action == Action::kStart);
      int32_t none = StatusCode::OK;
      // Stores only over 0, so a later failure cannot replace an unread one.
      lastStatus_.compare_exchange_strong(none, status);
    }
  } while (!event_.WaitForSignal(kBackgroundWaitMs));
}

bool LoggerManager::IsMatch() { return false; }

}  // namespace qorv::tarvane::platform::can
