#include "core/os/socket.hpp"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace qorv::tarvane::os {

int CreateStreamSocket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  return fd;
}

bool BindAnyAddress(int socket, int port) {
  if (port < 0 || port > 65535) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool Listen(int socket, int backlog) { return ::listen(socket, backlog) == 0; }

int Accept(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    // A connection that went away before it was taken is not the listener's failure.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return kNoSocket;
  }
}

WaitResult WaitReadable(int socket, int timeoutMs) {
  pollfd entry{socket, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, timeoutMs);
    if (ready > 0) return (entry.revents & POLLNVAL) != 0 ? WaitResult::kFailed : WaitResult::kReadable;
    if (ready == 0) return WaitResult::kTimedOut;
    if (errno != EINTR) return WaitResult::kFailed;
  }
}

long Receive(int socket, void* buffer, size_t capacity) {
  for (;;) {
    const ssize_t count = ::recv(socket, buffer, capacity, 0);
    if (count >= 0) return static_cast<long>(count);
    if (errno != EINTR) return -1;
  }
}

namespace {

// How often a send that waits for room looks at what the peer has taken.
constexpr int kProgressCheckMs = 100;

// The bytes handed to the socket that its peer has not acknowledged yet; 0
// when the socket cannot tell (every byte handed on then counts as taken).
long Unacknowledged(int socket) {
  int queued = 0;
  return ::ioctl(socket, SIOCOUTQ, &queued) == 0 ? queued : 0;
}

}  // namespace

bool SendAll(int socket, const void* data, size_t length, int stallMs) {
  using Clock = std::chrono::steady_clock;
  const auto stall = std::chrono::milliseconds(stallMs);
  auto deadline = Clock::now() + stall;
  // What the peer has taken: every byte handed to the socket (those of earlier
  // sends that still wait included) less those it holds unacknowledged. Our
  // own buffer taking bytes is no progress: it may grow while the peer reads
  // nothing.
  long handed = Unacknowledged(socket);
  long taken = 0;
  const char* next = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t sent = ::send(socket, next, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      next += sent;
      length -= static_cast<size_t>(sent);
      handed += sent;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (const long takenNow = handed - Unacknowledged(socket); takenNow > taken) {
      taken = takenNow;
      deadline = Clock::now() + stall;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // Woken when there is room, and now and then to look at the peer's
    // progress (and to use room below the level that wakes a poll).
    pollfd entry{socket, POLLOUT, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(left.count(), kProgressCheckMs)));
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0 && (entry.revents & POLLNVAL) != 0) return false;
  }
  return true;
}

void ShutdownSocket(int socket) { ::shutdown(socket, SHUT_RDWR); }

void CloseSocket(int socket) { ::close(socket); }

}  // namespace qorv::tarvane::os
