// The sample store of the plot routes: the newest samples of a plotted device,
// oldest first, up to a resolution. Its samples live in the library's one ring
// buffer, which grows by doubling (at least 8 slots) only when full; a dropped
// sample's slot is reset to an empty sample and reused.
//
// A resolution R >= 1 keeps at most R samples, 0 only the newest one, and a
// negative resolution at most kUnboundedLimit (the oldest are dropped past it,
// as for a positive one). Not thread-safe: its owner locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/ring_buffer.hpp"

namespace qorv::tarvane::diagnostics {

template <class Sample>
class SampleRing {
 public:
  // What a negative resolution keeps at most.
  static constexpr size_t kUnboundedLimit = 100000;

  // The number of samples a resolution keeps.
  static constexpr size_t Limit(int32_t resolution) {
    return resolution < 0 ? kUnboundedLimit : static_cast<size_t>(resolution);
  }

  size_t Size() const { return ring_.Size(); }
  size_t Capacity() const { return ring_.Capacity(); }
  bool Empty() const { return ring_.Empty(); }

  // Appends the sample as the newest. A full ring (as many samples as the
  // resolution keeps, and at least one) drops its oldest first, so resolution 0
  // keeps only the sample pushed last.
  void Push(Sample sample, int32_t resolution) {
    const size_t limit = Limit(resolution);
    if (ring_.Size() >= limit && ring_.Size() > 0) ring_.PopFront(ring_.Size() - limit + (limit > 0 ? 1 : 0));
    ring_.PushBack(std::move(sample));
  }

  // Drops the n oldest samples (all of them when fewer are held).
  void PopFront(size_t n) { ring_.PopFront(n); }

  // Drops the oldest samples beyond what the resolution keeps; an empty ring
  // and one within the limit stay as they are.
  void TrimTo(int32_t resolution) {
    const size_t limit = Limit(resolution);
    if (ring_.Size() > limit) ring_.PopFront(ring_.Size() - limit);
  }

  // Makes room for n samples without moving their order.
  void Reserve(size_t n) { ring_.Reserve(n); }

  const Sample& operator[](size_t i) const { return ring_[i]; }
  auto begin() const { return ring_.begin(); }
  auto end() const { return ring_.end(); }

 private:
  RingBuffer<Sample> ring_;
};

}  // namespace qorv::tarvane::diagnostics
