/*
 * Ties a stream session to an object's lifetime: construction opens it, Read drains it, and Close
 * or the destructor gives it back. Handle 0 means that no session is held; a move leaves 0 in the
 * source, so just one guard closes the session.
 */
#include <utility>

#include "tarvane/platform_can.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::platform::can {

StreamSessionGuard::StreamSessionGuard(uint32_t arbId, uint32_t mask, uint32_t depth, std::string bus,
                                       bool reportConnection)
    : bus_(std::move(bus)), reportConnection_(reportConnection) {
  CANComm_OpenStreamSession(&handle_, arbId, mask, depth, &lastStatus_, bus_.c_str(), reportConnection_);
}

StreamSessionGuard::StreamSessionGuard(StreamSessionGuard&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)),
      bus_(std::move(other.bus_)),
      reportConnection_(other.reportConnection_),
      lastStatus_(other.lastStatus_) {}

StreamSessionGuard& StreamSessionGuard::operator=(StreamSessionGuard&& other) noexcept {
  if (this == &other) return *this;  // keeps the session rather than closing it
  // Must come before bus_ is replaced, because the old handle has to be closed on the bus it was
  // opened on.
  Close();
  handle_ = std::exchange(other.handle_, 0);
  bus_ = std::move(other.bus_);
  reportConnection_ = other.reportConnection_;
  lastStatus_ = other.lastStatus_;
  return *this;
}

StreamSessionGuard::~StreamSessionGuard() { Close(); }

void StreamSessionGuard::Close() {
  if (handle_ == 0) return;
  CANComm_CloseStreamSession(handle_, bus_.c_str(), reportConnection_);
  // Makes a later Close, including the destructor's, do nothing.
  handle_ = 0;
}

int32_t StreamSessionGuard::Read(canframe_t* frames, int32_t max) {
  if (handle_ == 0) {
    lastStatus_ = StatusCode::InvalidHandle;
    return 0;
  }
  // Starts at 0 so that a read that writes no count reports no frames.
  uint32_t count = 0;
  // A negative maximum reads nothing rather than an unbounded number of frames.
  const uint32_t capacity = max > 0 ? static_cast<uint32_t>(max) : 0;
  CANComm_ReadStreamSession(handle_, frames, capacity, &count, &lastStatus_, bus_.c_str(), reportConnection_);
  return static_cast<int32_t>(count);
}

}  // namespace qorv::tarvane::platform::can
