// A bounded queue of frames between the simulated network and one reader: the
// engine keeps one for the robot program (read by the bus manager's receive
// thread) and one per network listener.
//
// It never holds more than kLimit frames: a push that finds kLimit frames
// queued drops all of them and the new frame, and a read that finds more than
// kLimit drops them all (which pushes alone never leave); either way the drop
// is told to the log function as "Dumped all F2R buffered frames (N)\n".
//
// Producers push under the queue's lock; the reader waits on the not-empty
// event without it. The ring only grows, so a queue in steady use allocates
// nothing.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/os/manual_event.hpp"
#include "core/ring_buffer.hpp"
#include "tarvane/can.hpp"

namespace qorv::tarvane::platform::can {

class SimRobotFrameDispatcher {
 public:
  static constexpr uint16_t kLimit = 10000;
  // printf-style; told of every drop (the text's one argument is a size_t).
  using LogFn = int (*)(const char* format, ...);

  explicit SimRobotFrameDispatcher(LogFn log);
  SimRobotFrameDispatcher(const SimRobotFrameDispatcher&) = delete;
  SimRobotFrameDispatcher& operator=(const SimRobotFrameDispatcher&) = delete;

  // Fills `out` (zeroed first): id, both time stamps, the flags, len clamped to
  // 0..64 (0 without data) and that many bytes of data, and queues it; when
  // secondId differs from id, queues it again under secondId, which `out` then
  // holds. Always 0.
  int Push(canframe_t& out, uint32_t id, uint32_t secondId, int len, const void* data, uint64_t timestampUs,
           int frameFormat);

  // Waits up to timeoutMs (below 0 without limit, 0 polls) for a frame, then
  // moves up to capacity frames, oldest first, into out: 0 with frames, -1
  // without. A null count, a null out or a capacity below 1 gives
  // InvalidParamValue (count 0 when there is one) without waiting.
  int Read(canframe_t* out, int capacity, unsigned int* count, int timeoutMs);

  uint16_t Limit() const { return kLimit; }

 private:
  // With the lock held: appends one frame, or drops everything when the queue
  // is full; the number dropped (0 when appended).
  size_t Append(const canframe_t& frame);
  void LogDropped(size_t count) const;

  const LogFn log_;
  std::mutex lock_;
  RingBuffer<canframe_t> frames_;
  threading::ManualEvent notEmpty_;
};

}  // namespace qorv::tarvane::platform::can
