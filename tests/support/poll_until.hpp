// Polls a condition every millisecond until it holds or the time-out passes:
// whether it held. For state a test cannot wait on through an event.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qorv::tarvane::testing {

inline bool PollUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qorv::tarvane::testing
