/*
 * Carries frames from producers to a reader through a ring guarded by one lock. Pushes go through
 * Append, and Read waits outside the lock, then decides under it what to hand out. Two events
 * mirror whether the ring is empty and change only with the lock held, except that closing leaves
 * the not-empty event signalled for good. Drops are counted under the lock and logged after its
 * release, so the log function never runs with it held.
 */
#include "core/robot_frame_dispatcher.hpp"

#include <algorithm>
#include <cstring>

#include "tarvane/status_code.hpp"

namespace qorv::tarvane::platform::can {

// With a limit of 0, every push under kDropAll would drop its frame and every read would discard
// what it found.
RobotFrameDispatcher::RobotFrameDispatcher(uint16_t limit, WhenFull whenFull, LogFn log)
    : limit_(std::max<uint16_t>(limit, 1)), whenFull_(whenFull), log_(log) {}

size_t RobotFrameDispatcher::Append(const canframe_t& frame) {
  if (whenFull_ == WhenFull::kDropAll && frames_.Size() >= limit_) {
    const size_t dropped = frames_.Size() + 1;  // the new frame goes too
    frames_.Clear();
    if (!closed_) notEmpty_.Clear();
    empty_.Signal();
    return dropped;
  }
  frames_.PushBack(frame);
  // Only the step from empty to one frame changes the events; later frames find them set already.
  if (frames_.Size() == 1) {
    empty_.Clear();
    notEmpty_.Signal();
  }
  return 0;
}

void RobotFrameDispatcher::LogDropped(size_t count) const {
  if (count != 0 && log_ != nullptr) log_("Dumped all F2R buffered frames (%zu)\n", count);
}

int RobotFrameDispatcher::Push(canframe_t& out, uint32_t id, uint32_t secondId, int len, const void* data,
                               uint64_t timestampUs, int frameFormat) {
  out = canframe_t{};
  out.arbId = id;
  out.hwTimestampUs = timestampUs;
  out.swTimestampUs = timestampUs;
  out.flags = static_cast<uint32_t>(frameFormat);
  out.len = data == nullptr ? 0 : static_cast<uint8_t>(std::clamp(len, 0, static_cast<int>(kMaxFrameBytes)));
  if (out.len > 0) std::memcpy(out.data, data, out.len);
  size_t dropped = 0;
  {
    std::lock_guard guard(lock_);
    dropped += Append(out);
    // The second copy can trigger a drop itself: with limit 1 under kDropAll, the first copy is
    // queued, then both are dropped and counted as 2.
    if (secondId != id) {
      out.arbId = secondId;
      dropped += Append(out);
    }
  }
  LogDropped(dropped);
  return 0;
}

void RobotFrameDispatcher::Push(const canframe_t& frame) {
  size_t dropped = 0;
  {
    std::lock_guard guard(lock_);
    dropped = Append(frame);
  }
  LogDropped(dropped);
}

void RobotFrameDispatcher::PushAll(const canframe_t* frames, size_t count) {
  if (count == 0) return;
  size_t dropped = 0;
  {
    std::lock_guard guard(lock_);
    for (size_t i = 0; i < count; ++i) dropped += Append(frames[i]);
  }
  LogDropped(dropped);
}

int RobotFrameDispatcher::Read(canframe_t* out, int capacity, unsigned int* count, int timeoutMs) {
  if (count == nullptr) return StatusCode::InvalidParamValue;
  *count = 0;
  if (out == nullptr || capacity < 1) return StatusCode::InvalidParamValue;
  // The result is ignored because the ring's state under the lock decides, so a frame that arrives
  // just after a timeout is still delivered.
  notEmpty_.WaitForSignal(timeoutMs);
  size_t dropped = 0;
  unsigned int copied = 0;
  {
    std::lock_guard guard(lock_);
    // Exactly limit_ frames are still handed out. After a drop here the loop copies nothing and
    // the read returns -1.
    if (frames_.Size() > limit_) {
      dropped = frames_.Size();
      frames_.Clear();
    }
    while (copied < static_cast<unsigned int>(capacity) && frames_.PopFront(out[copied])) ++copied;
    if (frames_.Empty()) {
      if (!closed_) notEmpty_.Clear();  // a closed queue never makes a reader wait
      empty_.Signal();
    }
    *count = copied;
  }
  LogDropped(dropped);
  return copied > 0 ? 0 : -1;
}

bool RobotFrameDispatcher::WaitEmpty(int timeoutMs) const { return empty_.WaitForSignal(timeoutMs); }

void RobotFrameDispatcher::Close() {
  std::lock_guard guard(lock_);
  closed_ = true;
  notEmpty_.Signal();
}

}  // namespace qorv::tarvane::platform::can
