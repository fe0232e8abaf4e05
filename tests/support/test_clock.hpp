// A library clock the test steps by hand. While a TestClock lives, it is the
// time source behind GetTimeSourceNow (so time stamps, ages and the periodic
// scheduler's due test follow it); its destruction restores the steady clock.
// One at a time.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/time_source.hpp"

namespace qorv::tarvane::testing {

class TestClock {
 public:
  // Far from 0, as the steady clock is, so "never" (0) is never near now.
  static constexpr int64_t kStartNs = 1'000'000'000'000;

  explicit TestClock(int64_t startNs = kStartNs) {
    Now().store(startNs);
    qorv::tarvane6::utils::InstallTimeSource(&Read);
  }
  ~TestClock() { qorv::tarvane6::utils::InstallTimeSource(nullptr); }
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  int64_t NowNs() const { return Now().load(); }
  void SetNs(int64_t ns) { Now().store(ns); }
  void AdvanceMs(int64_t ms) { Now().fetch_add(ms * 1'000'000); }

 private:
  static std::atomic<int64_t>& Now() {
    static std::atomic<int64_t> now{0};
    return now;
  }
  static int64_t Read() { return Now().load(); }
};

}  // namespace qorv::tarvane::testing
