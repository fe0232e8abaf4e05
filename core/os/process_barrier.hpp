// An asymmetric memory barrier. A hot path on one thread pairs the cheap
// LightBarrier (it only keeps the compiler from moving memory accesses across
// it) with a HeavyBarrier that a rare path runs on another thread: once
// HeavyBarrier returns, every thread of the process has passed a full memory
// barrier, so a store a thread made before its LightBarrier is visible to the
// caller, or a load the thread makes after it sees what the caller stored
// before HeavyBarrier.
#pragma once

#include <atomic>

namespace qorv::tarvane::os {

// Whether HeavyBarrier works here; the first call sets it up (once per process).
bool HeavyBarrierAvailable();
// Only when HeavyBarrierAvailable.
void HeavyBarrier();

inline void LightBarrier() { std::atomic_signal_fence(std::memory_order_seq_cst); }

}  // namespace qorv::tarvane::os
