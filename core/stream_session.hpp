// Stream sessions: filtered rings of received frames, filled by a bus's receive
// thread and emptied by their reader, and the per-bus table of session handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "tarvane/can.hpp"

namespace qorv::tarvane::platform::canutil {

using can::canframe_t;

// A ring of at most `depth` frames whose id matches the filter: (arbId & mask)
// == (filter id & mask). When full, new frames are dropped and the overflow
// flag is set; the stored ones stay. Depth 0 stores nothing.
class StreamSession {
 public:
  // The ring is allocated (zeroed) here without throwing: null when it cannot be.
  static std::unique_ptr<StreamSession> Create(uint32_t depth, uint32_t filterId, uint32_t mask);

  bool Matches(uint32_t arbId) const { return (arbId & mask_) == (filterId_ & mask_); }
  // Stores a matching frame, or drops it and notes the overflow when full.
  void Push(const canframe_t& frame);
  uint32_t GetCount() const;
  // Copies the oldest stored frame; false when empty.
  bool Front(canframe_t& out) const;
  // Drops the oldest stored frame; nothing when empty.
  void Pop();
  // The overflow flag, cleared.
  bool TakeOverflow();
  // Moves up to `capacity` of the oldest frames, in arrival order, into `out`;
  // answers how many.
  uint32_t Take(canframe_t* out, uint32_t capacity);

 private:
  struct FreeFrames {
    void operator()(canframe_t* frames) const { std::free(frames); }
  };

  StreamSession(uint32_t depth, uint32_t filterId, uint32_t mask, canframe_t* ring);

  const uint32_t depth_;
  const uint32_t filterId_;
  const uint32_t mask_;
  const std::unique_ptr<canframe_t[], FreeFrames> ring_;
  uint32_t write_ = 0;  // both indices run modulo depth
  uint32_t read_ = 0;
  uint32_t count_ = 0;
  bool overflow_ = false;
  mutable std::recursive_mutex lock_;
};

// The sessions of one bus by handle. Handles run 900, 901, ... 0xFFFFFFFF, then
// 1, 2, ...; 0 is never handed out. Not locked itself: the per-bus manager
// calls it under its sessions lock.
class StreamSessionTable {
 public:
  static constexpr uint32_t kFirstHandle = 900;

  // 0, or InternalError when the ring cannot be allocated (then no handle is
  // written and the table is as it was). A still-open session under a reused
  // handle is closed and replaced.
  int32_t Open(uint32_t* handle, uint32_t arbId, uint32_t mask, uint32_t depth);
  // Moves up to `capacity` frames out: 0, CanOverflowed (frames were dropped
  // since the previous read; the frames given are valid) or InvalidHandle
  // (count 0). Capacity 0 removes nothing but still reports the overflow.
  int32_t Read(uint32_t handle, canframe_t* frames, uint32_t capacity, uint32_t* count);
  // Unknown handles are ignored.
  void Close(uint32_t handle);
  void CloseAll();
  // Offers a received frame to every session in ascending handle order.
  void Push(const canframe_t& frame);

  size_t Size() const { return sessions_.size(); }
  // Lets a test reach the wrap of the handle counter (0 becomes 1).
  void SetNextHandle(uint32_t handle) { nextHandle_ = handle == 0 ? 1 : handle; }

 private:
  std::map<uint32_t, std::unique_ptr<StreamSession>> sessions_;
  uint32_t nextHandle_ = kFirstHandle;
};

}  // namespace qorv::tarvane::platform::canutil
