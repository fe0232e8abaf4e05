// The auto-logging manager that the network state manager holds by value.
//
// Auto logging is not supported in any build: nothing sets the enabled flag
// or the request flags, and no thread runs Background, so the manager never
// starts or stops the signal logger and its last status stays 0. The
// network state manager's pass still calls ProcessAutoLogging and reports a
// last status that is not 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/os/manual_event.hpp"
#include "tarvane/export.h"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::platform::can {

class TARVANE_API LoggerManager {
 public:
  // How long after a stop request the logger is stopped, in ms.
  static constexpr int64_t kDisableDelayMs = 6000;

  // Every flag off, last status 0, the event not signalled, no thread.
  LoggerManager() = default;
  // Dispose.
  ~LoggerManager();
  LoggerManager(const LoggerManager&) = delete;
  LoggerManager& operator=(const LoggerManager&) = delete;

  // FeatureNotSupported; changes nothing.
  StatusCode EnableAutoLogging(bool enable);
  // The last status, reset to 0 in the same atomic step.
  StatusCode GetLastStatus();
  // Does nothing: auto logging is not supported.
  void ProcessAutoLogging(bool robotEnabled, bool transmitEnabled);
  // Signals the event and joins the thread, if there is one.
  void Dispose();

 private:
  // 0 while not enabled; otherwise starts (clearing the start request when
  // that succeeds) or stops the signal logger: its status.
  StatusCode MaybeStartLogger(bool start);
  // The body of the manager's thread: every 20 ms it starts the logger when
  // asked to, or stops it kDisableDelayMs after a stop request, keeping the
  // first failure as the last status.
  void Background();
  // Whether the running program is a match: never.
  static bool IsMatch();

  bool enabled_ = false;
  std::atomic<int32_t> lastStatus_{0};
  bool startRequested_ = false;
  std::mutex lock_;           // guards the request flags and the stop-request time
  bool stopPending_ = false;  // cleared with the requests when the stop is carried out
  int64_t stopRequestMs_ = 0;
  bool stopRequested_ = false;
  threading::ManualEvent event_;
  std::thread thread_;
};

}  // namespace qorv::tarvane::platform::can
