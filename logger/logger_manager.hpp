// The auto-logging manager that the network state manager holds. Auto logging
// is not supported in any build: nothing ever enables it, so it never starts or
// stops the signal logger and never starts a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "core/os/manual_event.hpp"
#include "tarvane/export.h"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::platform::can {

class TARVANE_API LoggerManager {
 public:
  // Every flag off, last status 0, the event not signalled, no thread.
  LoggerManager() = default;
  LoggerManager(const LoggerManager&) = delete;
  LoggerManager& operator=(const LoggerManager&) = delete;

  // FeatureNotSupported; changes nothing.
  StatusCode EnableAutoLogging(bool enable);
  // The last status, reset to 0 in the same atomic step.
  int32_t GetLastStatus();
  // Signals the event and joins the thread, if there is one.
  void Dispose();

 private:
  std::atomic<int32_t> lastStatus_{0};
  threading::ManualEvent event_;
  std::thread thread_;
};

}  // namespace qorv::tarvane::platform::can
