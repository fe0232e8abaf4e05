/*
 * A locked queue whose event is set by the push that makes it non-empty and cleared by the pop
 * that empties it, both under the mutex, so event and content agree.
 */
#include "transport/usb/frame_ring.hpp"

#include <cstring>

namespace qorv::tarvane::platform::can {

void FrameRing::Push(const canframe_t& frame) {
  std::lock_guard lock(mutex_);
  if (!frames_) frames_.emplace();
  frames_->PushBack(frame);
  if (frames_->Size() == 1) available_.Signal();
}

uint8_t FrameRing::Pop(void* destination, size_t capacity, int timeoutMs) {
  // Waits before taking the lock, which Push needs to queue and signal; emptiness is therefore
  // checked again below.
  if (timeoutMs != 0) available_.WaitForSignal(timeoutMs);
  std::lock_guard lock(mutex_);
  if (!frames_ || frames_->Empty()) return kEmpty;
  if (!destination || capacity < sizeof(canframe_t)) return kTooSmall;
  canframe_t frame;
  frames_->PopFront(frame);
  std::memcpy(destination, &frame, sizeof frame);
  if (frames_->Empty()) available_.Clear();
  return kTaken;
}

size_t FrameRing::Capacity() const {
  std::lock_guard lock(mutex_);
  return frames_ ? frames_->Capacity() : 0;
}

size_t FrameRing::Size() const {
  std::lock_guard lock(mutex_);
  return frames_ ? frames_->Size() : 0;
}

}  // namespace qorv::tarvane::platform::can
