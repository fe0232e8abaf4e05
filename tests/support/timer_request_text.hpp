// A timer or power-throttling request as one line of text: "begin <ms>",
// "end <ms>" or "throttling <version> <control> <state> accepted|refused".
#pragma once

#include <string>

#include "core/os/timer_resolution.hpp"

namespace qorv::tarvane::testing {

inline std::string TimerRequestText(const os::TimerRequest& request) {
  switch (request.kind) {
    case os::TimerRequest::Kind::BeginPeriod: return "begin " + std::to_string(request.periodMs);
    case os::TimerRequest::Kind::EndPeriod: return "end " + std::to_string(request.periodMs);
    case os::TimerRequest::Kind::PowerThrottling: break;
  }
  const os::PowerThrottlingState& t = request.throttling;
  return "throttling " + std::to_string(t.version) + " " + std::to_string(t.controlMask) + " " +
         std::to_string(t.stateMask) + (request.accepted ? " accepted" : " refused");
}

}  // namespace qorv::tarvane::testing
