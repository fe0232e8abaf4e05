/*
 * Refuses auto logging with a fixed status and hands out a last status that reading clears.
 */
#include "logger/logger_manager.hpp"

namespace qorv::tarvane::platform::can {

StatusCode LoggerManager::EnableAutoLogging(bool) { return StatusCode::FeatureNotSupported; }

int32_t LoggerManager::GetLastStatus() { return lastStatus_.exchange(0); }

void LoggerManager::Dispose() {
  // Signalled before the join, which blocks until the thread ends.
  event_.Signal();
  if (thread_.joinable()) thread_.join();
}

}  // namespace qorv::tarvane::platform::can
