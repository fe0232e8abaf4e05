// TCP sockets of the library on this platform: IPv4 stream sockets that are
// close-on-exec and reuse their address, waits with poll (no descriptor limit),
// sends that never raise SIGPIPE and go on until every byte is out or the
// peer stalls. Every call retries when a signal interrupts it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qorv::tarvane::os {

inline constexpr int kNoSocket = -1;

// A new IPv4 stream socket (close-on-exec, SO_REUSEADDR); kNoSocket on failure.
int CreateStreamSocket();
// Binds the socket to every interface (0.0.0.0) on the port.
bool BindAnyAddress(int socket, int port);
bool Listen(int socket, int backlog);
// The next connection (close-on-exec); kNoSocket when accepting failed, also
// after ShutdownSocket woke the wait.
int Accept(int listener);

enum class WaitResult { kReadable, kTimedOut, kFailed };
// Waits until data (or the peer's close or an error) can be read.
WaitResult WaitReadable(int socket, int timeoutMs);
// Bytes received (up to capacity); 0 when the peer closed; -1 on an error.
long Receive(int socket, void* buffer, size_t capacity);
// Sends every byte, in as many calls as it takes: false when a send failed, or
// when the peer took none of the bytes for stallMs while the rest waited for
// room (a peer that reads nothing cannot hold the sender; one that reads
// slowly is served as long as it reads).
bool SendAll(int socket, const void* data, size_t length, int stallMs);
// Ends both directions: a thread waiting on the socket wakes up. The socket
// stays open (its owner closes it).
void ShutdownSocket(int socket);
void CloseSocket(int socket);

}  // namespace qorv::tarvane::os
