// The auto-logging manager that the network state manager holds. Auto logging
// is not supported in any build: nothing ever enables it, so it never starts or
// stops the signal logger.
#pragma once

#include <atomic>
#include <cstdint>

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

 private:
  bool enabled_ = false;
  std::atomic<int32_t> lastStatus_{0};
  threading::ManualEvent event_;
};

}  // namespace qorv::tarvane::platform::can
