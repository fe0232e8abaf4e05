// A bounded queue of frames between a network and one reader: the simulation
// engine keeps one for the robot program (read by the bus manager's receive
// thread) and one per network listener; the replay engine keeps one for the
// robot program and one per listener as well.
//
// It keeps at most `limit` frames for a read: a read that finds more than
// `limit` queued drops them all. What a push does that finds `limit` frames
// queued is the owner's choice: drop all of them and the new frame (the
// simulated network, whose devices send on regardless), or keep the frame
// (the replay, whose engine must never be refused; its reader discards the
// backlog). Every drop is told to the log function, when there is one, as
// "Dumped all F2R buffered frames (N)\n".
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

class RobotFrameDispatcher {
 public:
  // What a push does that finds the queue at its limit.
  enum class WhenFull {
    kDropAll,   // drop every queued frame and the new one
    kKeepAll,   // queue the frame all the same; the next read drops the backlog
  };
  // printf-style; told of every drop (the text's one argument is a size_t).
  using LogFn = int (*)(const char* format, ...);

  // A limit below 1 counts as 1.
  RobotFrameDispatcher(uint16_t limit, WhenFull whenFull, LogFn log);
  RobotFrameDispatcher(const RobotFrameDispatcher&) = delete;
  RobotFrameDispatcher& operator=(const RobotFrameDispatcher&) = delete;

  // Fills `out` (zeroed first): id, both time stamps, the flags, len clamped to
  // 0..64 (0 without data) and that many bytes of data, and queues it; when
  // secondId differs from id, queues it again under secondId, which `out` then
  // holds. Always 0.
  int Push(canframe_t& out, uint32_t id, uint32_t secondId, int len, const void* data, uint64_t timestampUs,
           int frameFormat);
  // Queues a copy of a whole frame.
  void Push(const canframe_t& frame);
  // Queues copies of `count` whole frames in their order, under one lock.
  void PushAll(const canframe_t* frames, size_t count);

  // Waits up to timeoutMs (below 0 without limit, 0 polls) for a frame, then
  // moves up to capacity frames, oldest first, into out: 0 with frames, -1
  // without. A null count, a null out or a capacity below 1 gives
  // InvalidParamValue (count 0 when there is one) without waiting.
  int Read(canframe_t* out, int capacity, unsigned int* count, int timeoutMs);

  // Waits up to timeoutMs for the queue to be empty (a read emptied it, or
  // nothing was ever queued): whether it is.
  bool WaitEmpty(int timeoutMs) const;

  // For an owner that drops the queue: every read waiting now, and every read
  // after, returns without waiting (frames still queued are handed out first;
  // an empty queue answers -1 with count 0).
  void Close();

  uint16_t Limit() const { return limit_; }

 private:
  // With the lock held: appends one frame, or drops everything when the queue
  // is full and the owner asked for that; the number dropped (0 when appended).
  size_t Append(const canframe_t& frame);
  void LogDropped(size_t count) const;

  const uint16_t limit_;
  const WhenFull whenFull_;
  const LogFn log_;
  std::mutex lock_;
  bool closed_ = false;  // under lock_
  RingBuffer<canframe_t> frames_;
  threading::ManualEvent notEmpty_;
  threading::ManualEvent empty_{true};
};

}  // namespace qorv::tarvane::platform::can
