// A plain TCP client on 127.0.0.1 for the tests of the diagnostics server's
// transport, and a port that nobody listens on.
//
//   const int port = FreeLocalPort();
//   TcpClient client(port);
//   client.Send("GET /?a HTTP/1.1\r\n\r\n");
//   std::string reply = client.ReadExactly(40);
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

namespace qorv::tarvane::testing {

inline sockaddr_in LocalAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// A port bound on 127.0.0.1 with port 0, read back and let go; 0 when none was found.
inline int FreeLocalPort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LocalAddress(0);
    socklen_t size = sizeof address;
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    close(fd);
    if (bound) return ntohs(address.sin_port);
  }
  return 0;
}

class TcpClient {
 public:
  // receiveBuffer > 0: the socket's receive buffer (SO_RCVBUF), so that a
  // large reply stalls the sender once that much is unread.
  explicit TcpClient(int port, int receiveBuffer = 0) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const sockaddr_in address = LocalAddress(port);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~TcpClient() {
    if (fd_ >= 0) close(fd_);
  }
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  bool Connected() const { return fd_ >= 0; }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t sent = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  // Up to `count` bytes, fewer when the peer closes or `timeoutMs` pass first.
  std::string ReadExactly(size_t count, int timeoutMs = 10000) {
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (data.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd entry{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      const ssize_t got = recv(fd_, buffer, std::min(sizeof buffer, count - data.size()), 0);
      if (got <= 0) {
        closedByPeer_ = got == 0;
        break;
      }
      data.append(buffer, static_cast<size_t>(got));
    }
    return data;
  }

  // Whether the peer closed (EOF) within `timeoutMs`, with the bytes that came before it.
  bool ReadToEof(std::string* data, int timeoutMs = 10000) {
    closedByPeer_ = false;
    *data = ReadExactly(static_cast<size_t>(-1) / 2, timeoutMs);
    return closedByPeer_;
  }

  // Whether nothing arrives within `quietMs` (and the connection stays open).
  bool Quiet(int quietMs = 300) {
    pollfd entry{fd_, POLLIN, 0};
    return poll(&entry, 1, quietMs) == 0;
  }

  // Closes with a reset instead of an orderly close.
  void Reset() {
    const linger hard{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool closedByPeer_ = false;
};

}  // namespace qorv::tarvane::testing
