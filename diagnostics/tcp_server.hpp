// The transport under the diagnostics protocol: a listening IPv4 TCP socket on
// every interface, an accept thread, and one thread per client connection.
//
// A connection's thread waits up to 5 s for data (the connection closes after
// 5 s without any) and gathers what arrives into requests: a new request is
// handed to the request handler once its header block has ended (a blank
// line), however many reads that took; a connection that sends 8 KiB without
// a blank line, or whose header block has not ended 10 s after the server
// was ready to read it (once its first byte had arrived and the answers
// before it were sent), is closed. While the handler has a POST pending, every read is handed
// on as it arrives; the payload of a POST the handler refused at its headers
// is dropped. A request that starts with a NUL byte or with a TLS ClientHello
// closes the connection without a reply. Each handler answer goes back framed
// as the fixed HTTP/1.1 200 reply; a reply of which the peer takes nothing for
// 10 s closes the connection. A handler that throws gets no reply, and the
// connection stays open.
//
// At most 32 connections are served at once; more are closed at once. Closing
// the server shuts every socket down, which wakes its owner; only the thread
// that owns a socket closes it, exactly once. The server's threads end on
// their own once their sockets are shut; WaitForThreads waits for that.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "diagnostics/http_request_state.hpp"

namespace qorv::tarvane::networking {

// The open client sockets of one server, so that all of them can be shut at once.
class OpenPortRegistry {
 public:
  OpenPortRegistry() = default;
  OpenPortRegistry(const OpenPortRegistry&) = delete;
  OpenPortRegistry& operator=(const OpenPortRegistry&) = delete;
  ~OpenPortRegistry() { FreeAll(); }

  // Registers the socket unless `limit` sockets are registered: whether it was.
  bool Add(int socket, size_t limit);
  // The owner's end of its socket: leaves the registry (if still there) and is closed.
  void Remove(int socket);
  // Shuts every registered socket down and forgets it; each owner then closes its own.
  void FreeAll();

 private:
  std::recursive_mutex lock_;
  std::set<int> sockets_;
};

// Threads that end on their own; they can be waited for and are joined once ended.
class ServerThreads {
 public:
  ServerThreads() = default;
  ServerThreads(const ServerThreads&) = delete;
  ServerThreads& operator=(const ServerThreads&) = delete;
  // Any thread still running after its wait is given up (detached).
  ~ServerThreads();

  // Runs the body on a thread of its own: false when the thread could not start.
  bool Start(std::function<void()> body);
  // Waits up to timeoutMs until no thread runs, then joins those that ended:
  // whether none runs.
  bool WaitUntilNoneRuns(int timeoutMs);
  // Joins the threads that have ended (never the caller's own).
  void JoinEnded();

 private:
  void Ended(std::list<std::thread>::iterator self);

  std::mutex lock_;
  std::condition_variable changed_;
  std::list<std::thread> running_;
  std::vector<std::thread> ended_;
};

class TCPServer {
 public:
  static constexpr size_t kReceiveCapacity = 4095;  // bytes per read
  static constexpr int kIdleTimeoutMs = 5000;
  static constexpr size_t kMaxHeaderBlock = 8192;
  // A request's header block ends within this time of the server being ready
  // to read it.
  static constexpr int kHeaderDeadlineMs = 10000;
  // A reply of which the peer takes nothing for this long closes the connection.
  static constexpr int kReplyStallMs = 10000;
  static constexpr size_t kMaxClients = 32;
  // The pause after an accept that failed while the listener stays open.
  static constexpr int kAcceptRetryMs = 100;
  static constexpr int kBacklog = 5;

  TCPServer(const TCPServer&) = delete;
  TCPServer& operator=(const TCPServer&) = delete;

  // Listens on the port (closing an open listener first) and starts the
  // accept thread: 0; -1 without a socket, -3 when binding failed, -4 when
  // listening or the accept thread's start failed.
  int Open(int port);
  // Shuts the listener and every client connection; any number of times.
  void Close();
  // For good: no connection is served any more, also after a later Open.
  void Stop();
  // Waits up to timeoutMs until the accept thread and every client thread have
  // ended: whether they all have.
  bool WaitForThreads(int timeoutMs);

 protected:
  TCPServer() = default;
  // A derived server calls Stop and WaitForThreads in its own destructor,
  // before its handler's members go away.
  ~TCPServer();

  // The request handler: one request (NUL-terminated, `length` bytes), the
  // reply body to write, whether to send a reply for it, and the connection's
  // state. Called from several connection threads at once.
  virtual void OnRequest(const char* data, int length, std::ostringstream& body, bool& send,
                         diagnostics::HttpRequestState& state) = 0;
  // Called on the connection's thread once the sending of a reply has ended
  // (whether or not the peer took it).
  virtual void OnReplySent(diagnostics::HttpRequestState& /*state*/) {}

 private:
  void ListenLoop(int listener);
  void ServeClient(int socket);
  // Hands the gathered bytes on as requests: false when the connection is to end.
  bool HandleReceived(int socket, std::string& pending, diagnostics::HttpRequestState& state);
  // One request to the handler and its reply to the peer: false when sending failed.
  bool Answer(int socket, const std::string& request, diagnostics::HttpRequestState& state);

  std::mutex listenerLock_;  // the listener's handle, against its shutdown by Close
  std::atomic<int> listener_{-1};
  OpenPortRegistry clients_;
  std::atomic<bool> stop_{false};
  ServerThreads threads_;
};

// The reply that carries a body: HTTP/1.1 200, keep-alive, JSON, never cached.
std::string FrameHttpReply(std::string_view body);

// What a connection does next with the bytes it has received and not handed on.
enum class NextRequest {
  kRequest,  // hand the request on
  kWait,     // read more
  kEnd,      // close the connection
};
// Takes the next request out of `pending` into `request`: while the handler
// has a POST pending (the connection's state), all the pending bytes as its
// continuation; otherwise the bytes up to the end of a header block (a blank
// line) of at most TCPServer::kMaxHeaderBlock bytes. Foreign data (a NUL byte
// or a TLS ClientHello first) and a header block longer than that end the
// connection. The payload of a POST refused at its headers
// (state.refusedPayload) is dropped from the front first.
NextRequest TakeRequest(std::string& pending, diagnostics::HttpRequestState& state, std::string& request);

}  // namespace qorv::tarvane::networking
