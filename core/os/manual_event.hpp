// Manual-reset events of the library. The state is a generation counter (odd =
// signalled) that only ever grows, so a waiter never misses a pulse: a Signal
// cleared again before the waiter runs still advances the counter by two.
//
// Waits are in milliseconds on the steady clock: below 0 waits without limit,
// 0 polls. A wait ends at the first Signal or Reset notification, at the
// deadline, or at once when the event is signalled; it answers whether the
// counter advanced. Spurious wake-ups of the condition variable are absorbed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "tarvane/export.h"

namespace qorv::tarvane::threading {

class TARVANE_API ManualEvent {
 public:
  ManualEvent();
  explicit ManualEvent(bool initiallySignalled);
  ManualEvent(const ManualEvent&) = delete;
  ManualEvent& operator=(const ManualEvent&) = delete;

  // Signalled; wakes every waiter (also when it already was signalled).
  void Signal();
  // Not signalled; wakes nobody.
  void Clear();
  // Not signalled; wakes every waiter (also when it already was not signalled).
  void Reset();
  // True when the event is signalled at the call, or its counter advances
  // before the wait ends.
  bool WaitForSignal(int timeoutMs) const;

  // Waits until each of `count` events has been signalled (or has advanced)
  // since the call began, all under one budget of `timeoutMs`. Once the budget
  // is spent, every later event still gets `minWaitMs` (when above 0). True
  // also for no events; false for a null array or entry.
  static bool WaitForAllSignals(int timeoutMs, int minWaitMs, const ManualEvent* const* events, uint64_t count);

 private:
  uint64_t state_;             // odd = signalled; +1 at every change of state
  uint64_t notices_ = 0;       // +1 at every Signal and Reset: what ends a wait
  mutable std::mutex lock_;    // guards both counters
  mutable std::condition_variable changed_;
};

// A manual-reset event that counts its signals: it stays signalled until every
// Signal has been taken back by a Clear, or until a Reset.
class TARVANE_API RcManualEvent {
 public:
  RcManualEvent();
  RcManualEvent(const RcManualEvent&) = delete;
  RcManualEvent& operator=(const RcManualEvent&) = delete;

  void Signal();
  void Clear();
  void Reset();
  bool WaitForSignal(int timeoutMs) const;

 private:
  uint64_t state_ = 0;
  uint64_t signals_ = 0;       // Signal calls not yet taken back by Clear
  uint64_t notices_ = 0;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
};

}  // namespace qorv::tarvane::threading
