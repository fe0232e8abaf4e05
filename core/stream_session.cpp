/*
 * Holds received frames between the thread that pushes them and the reader that takes them. The
 * table offers a frame to its sessions, which filter it and then store or drop it under their own
 * lock; a read looks the session up by handle, moves frames out, then collects the overflow flag.
 * The fill level is kept in count_, because the two indices are equal both when the ring is empty
 * and when it is full.
 */
#include "core/stream_session.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "tarvane/status_code.hpp"

namespace qorv::tarvane::platform::canutil {

std::unique_ptr<StreamSession> StreamSession::Create(uint32_t depth, uint32_t filterId, uint32_t mask) {
  canframe_t* ring = nullptr;
  if (depth > 0) {
    // calloc hands out zeroed pages without touching them, so a deep ring
    // costs memory only as it fills.
    ring = static_cast<canframe_t*>(std::calloc(depth, sizeof(canframe_t)));
    if (ring == nullptr) return nullptr;
  }
  auto* session = new (std::nothrow) StreamSession(depth, filterId, mask, ring);
  // When the allocation fails the constructor has not run, so nothing owns the ring yet and it
  // must be freed here.
  if (session == nullptr) std::free(ring);
  return std::unique_ptr<StreamSession>(session);
}

StreamSession::StreamSession(uint32_t depth, uint32_t filterId, uint32_t mask, canframe_t* ring)
    : depth_(depth), filterId_(filterId), mask_(mask), ring_(ring) {}

void StreamSession::Push(const canframe_t& frame) {
  // The filter fields are const and need no lock. Frames that fail the filter never raise the
  // overflow flag.
  if (!Matches(frame.arbId)) return;
  std::lock_guard guard(lock_);
  // With depth 0 this holds at the first matching frame, which keeps the null ring and the modulo
  // by zero below out of reach.
  if (count_ >= depth_) {
    overflow_ = true;
    return;
  }
  ring_[write_] = frame;
  write_ = (write_ + 1) % depth_;
  ++count_;
}

uint32_t StreamSession::GetCount() const {
  std::lock_guard guard(lock_);
  return count_;
}

bool StreamSession::Front(canframe_t& out) const {
  std::lock_guard guard(lock_);
  if (count_ == 0) return false;
  out = ring_[read_];
  return true;
}

void StreamSession::Pop() {
  std::lock_guard guard(lock_);
  if (count_ == 0) return;
  read_ = (read_ + 1) % depth_;
  --count_;
}

bool StreamSession::TakeOverflow() {
  std::lock_guard guard(lock_);
  return std::exchange(overflow_, false);
}

uint32_t StreamSession::Take(canframe_t* out, uint32_t capacity) {
  std::lock_guard guard(lock_);
  const uint32_t n = std::min(count_, capacity);
  // Also covers a null out, which the table's Read lets through when capacity is 0.
  if (n == 0) return 0;
  // At most two runs: up to the end of the ring, then from its start.
  const uint32_t firstRun = std::min(n, depth_ - read_);
  std::memcpy(out, &ring_[read_], firstRun * sizeof(canframe_t));
  if (n > firstRun) std::memcpy(out + firstRun, &ring_[0], (n - firstRun) * sizeof(canframe_t));
  // With depth 8, read_ 6 and n 5, two frames come from the end and three from the start, and
  // read_ becomes 11 % 8 = 3. The sum is 64-bit so that it cannot wrap for very deep rings.
  read_ = static_cast<uint32_t>((uint64_t{read_} + n) % depth_);
  count_ -= n;
  return n;
}

int32_t StreamSessionTable::Open(uint32_t* handle, uint32_t arbId, uint32_t mask, uint32_t depth) {
  if (handle == nullptr) return StatusCode::InvalidParamValue;
  std::unique_ptr<StreamSession> session = StreamSession::Create(depth, arbId, mask);
  if (!session) return StatusCode::InternalError;
  const uint32_t newHandle = nextHandle_;
  sessions_.insert_or_assign(newHandle, std::move(session));  // the counter moves only once it is stored
  nextHandle_ = newHandle == UINT32_MAX ? 1 : newHandle + 1;
  *handle = newHandle;
  return StatusCode::OK;
}

int32_t StreamSessionTable::Read(uint32_t handle, canframe_t* frames, uint32_t capacity, uint32_t* count) {
  if (count == nullptr) return StatusCode::InvalidParamValue;
  *count = 0;
  if (frames == nullptr && capacity > 0) return StatusCode::InvalidParamValue;
  const auto found = sessions_.find(handle);
  if (found == sessions_.end()) return StatusCode::InvalidHandle;
  StreamSession& session = *found->second;
  *count = session.Take(frames, capacity);
  return session.TakeOverflow() ? StatusCode::CanOverflowed : StatusCode::OK;
}

void StreamSessionTable::Close(uint32_t handle) { sessions_.erase(handle); }

void StreamSessionTable::CloseAll() { sessions_.clear(); }

void StreamSessionTable::Push(const canframe_t& frame) {
  for (auto& entry : sessions_) entry.second->Push(frame);
}

}  // namespace qorv::tarvane::platform::canutil
