// Helpers of the per-bus manager's tests.
#pragma once

#include <dirent.h>

#include <chrono>
#include <functional>
#include <numeric>
#include <thread>
#include <vector>

#include "core/bus_mgr.hpp"

namespace qorv::tarvane::testing::bus_mgr {

using Clock = std::chrono::steady_clock;

inline constexpr int kWaitMs = 5000;

inline std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

inline size_t ThreadCount() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

// Polls until the thread count is `n` (an ended thread may leave the task list
// a moment after its join).
inline bool ThreadCountBecomes(size_t n) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
  while (ThreadCount() != n) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Polls the cache until `done` holds for the id's frame.
inline bool WaitForCached(platform::canutil::BusMgr& mgr, uint32_t arbId,
                          const std::function<bool(const platform::can::canframe_t&)>& done) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
  for (;;) {
    platform::can::canframe_t frame{};
    if (mgr.ReceiveMessage(arbId, frame) == 0 && done(frame)) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace qorv::tarvane::testing::bus_mgr
