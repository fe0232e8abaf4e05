// Frames received from an adapter, waiting for the per-bus manager. The ring
// has no storage until the first push (capacity 8), doubles when full and
// never shrinks, so the steady state allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "core/os/manual_event.hpp"
#include "core/ring_buffer.hpp"
#include "tarvane/can.hpp"

namespace qorv::tarvane::platform::can {

class FrameRing {
 public:
  static constexpr uint8_t kTaken = sizeof(canframe_t);
  static constexpr uint8_t kEmpty = 0;
  static constexpr uint8_t kTooSmall = 255;

  // Appends a frame; the first one queued signals the frame-available event.
  void Push(const canframe_t& frame);
  // Waits up to `timeoutMs` (0: not at all) for a frame, then moves the oldest
  // one to `destination`: 96 when a frame was taken, 0 when none was queued,
  // 255 when `capacity` is below the size of a frame (the frame stays).
  uint8_t Pop(void* destination, size_t capacity, int timeoutMs);

  size_t Capacity() const;
  size_t Size() const;

 private:
  mutable std::mutex mutex_;
  std::optional<RingBuffer<canframe_t>> frames_;  // created by the first push
  threading::ManualEvent available_;              // signalled while frames are queued
};

}  // namespace qorv::tarvane::platform::can
