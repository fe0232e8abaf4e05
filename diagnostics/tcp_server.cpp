#include "diagnostics/tcp_server.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "core/error_report.hpp"
#include "core/os/socket.hpp"
#include "core/os/thread.hpp"
#include "diagnostics/http_request_parse.hpp"

namespace qorv::tarvane::networking {
namespace {

using platform::kLogState;
using platform::LogFormatted;

// Where the header block of a request ends (after its blank line: "\n\n" or
// "\n\r\n"); npos while it has not ended.
size_t HeaderBlockEnd(const std::string& data) {
  for (size_t at = data.find('\n'); at != std::string::npos; at = data.find('\n', at + 1)) {
    if (at + 1 < data.size() && data[at + 1] == '\n') return at + 2;
    if (at + 2 < data.size() && data[at + 1] == '\r' && data[at + 2] == '\n') return at + 3;
  }
  return std::string::npos;
}

// What no request of this protocol starts with: a NUL byte, or a TLS
// handshake record carrying a ClientHello.
bool IsForeign(const std::string& data) {
  if (data.empty()) return false;
  if (data[0] == '\0') return true;
  return data.size() > 5 && data[0] == '\x16' && data[5] == '\x01';
}

}  // namespace

std::string FrameHttpReply(std::string_view body) {
  std::string reply =
      "HTTP/1.1 200 OK\r\n"
      "Connection: keep-alive\r\n"
      "Content-Type: application/json\r\n"
      "Content-Length: ";
  reply += std::to_string(body.size());
  reply +=
      "\r\n"
      "Cache-Control: no-cache, no-store\r\n"
      "\r\n";
  reply += body;
  return reply;
}

// --- OpenPortRegistry ---

bool OpenPortRegistry::Add(int socket, size_t limit) {
  std::lock_guard guard(lock_);
  if (sockets_.size() >= limit) return false;
  LogFormatted(kLogState, "port", "Added port %d", socket);
  sockets_.insert(socket);
  return true;
}

void OpenPortRegistry::Remove(int socket) {
  LogFormatted(kLogState, "port", "Removed port %d", socket);
  // Closed under the lock, so that FreeAll never shuts a handle that was closed and reused.
  std::lock_guard guard(lock_);
  sockets_.erase(socket);
  os::CloseSocket(socket);
}

void OpenPortRegistry::FreeAll() {
  std::lock_guard guard(lock_);
  while (!sockets_.empty()) {
    const int socket = *sockets_.begin();
    LogFormatted(kLogState, "port", "FreeAll port %d", socket);
    os::ShutdownSocket(socket);
    sockets_.erase(sockets_.begin());
  }
}

// --- ServerThreads ---

ServerThreads::~ServerThreads() {
  WaitUntilNoneRuns(1000);
  std::lock_guard guard(lock_);
  for (std::thread& thread : running_) thread.detach();
}

bool ServerThreads::Start(std::function<void()> body) {
  JoinEnded();
  std::lock_guard guard(lock_);
  std::list<std::thread>::iterator self = running_.end();
  try {
    self = running_.emplace(running_.end());
    // The thread's end waits for the lock, so its handle is in place by then.
    *self = std::thread([this, self, body = std::move(body)] {
      try {
        body();
      } catch (...) {
      }
      Ended(self);
    });
  } catch (const std::exception&) {
    if (self != running_.end()) running_.erase(self);
    return false;
  }
  return true;
}

void ServerThreads::Ended(std::list<std::thread>::iterator self) {
  std::lock_guard guard(lock_);
  ended_.push_back(std::move(*self));
  running_.erase(self);
  changed_.notify_all();
}

bool ServerThreads::WaitUntilNoneRuns(int timeoutMs) {
  bool none;
  {
    std::unique_lock guard(lock_);
    none = changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return running_.empty(); });
  }
  JoinEnded();
  return none;
}

void ServerThreads::JoinEnded() {
  std::vector<std::thread> ended;
  {
    std::lock_guard guard(lock_);
    ended.swap(ended_);
  }
  for (std::thread& thread : ended) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

// --- TCPServer ---

TCPServer::~TCPServer() {
  Stop();
  WaitForThreads(1000);
}

int TCPServer::Open(int port) {
  if (listener_.load() != os::kNoSocket) Close();
  int code = 0;
  const int socket = os::CreateStreamSocket();
  if (socket == os::kNoSocket) {
    code = -1;
  } else if (!os::BindAnyAddress(socket, port)) {
    code = -3;
  } else if (!os::Listen(socket, kBacklog)) {
    code = -4;
  }
  if (code == 0) {
    {
      std::lock_guard guard(listenerLock_);
      listener_.store(socket);
    }
    if (threads_.Start([this, socket] { ListenLoop(socket); })) return 0;
    std::lock_guard guard(listenerLock_);
    if (listener_.load() == socket) listener_.store(os::kNoSocket);
    code = -4;
  }
  if (socket != os::kNoSocket) os::CloseSocket(socket);
  LogFormatted(kLogState, "tcp", "Setup failed with error: %d", code);
  return code;
}

void TCPServer::Close() {
  platform::LogMessage(kLogState, "tcp", "close()");
  {
    std::lock_guard guard(listenerLock_);
    const int listener = listener_.exchange(os::kNoSocket);
    // Wakes the accept thread, which closes the listener.
    if (listener != os::kNoSocket) os::ShutdownSocket(listener);
  }
  clients_.FreeAll();
}

void TCPServer::Stop() {
  stop_.store(true);
  Close();
}

bool TCPServer::WaitForThreads(int timeoutMs) { return threads_.WaitUntilNoneRuns(timeoutMs); }

void TCPServer::ListenLoop(int listener) {
  os::SetCurrentThreadName("tarvane-accept");
  platform::LogMessage(kLogState, "tcp", "Started listener");
  while (!stop_.load()) {
    const int client = os::Accept(listener);
    if (client == os::kNoSocket) {
      // Close shut the listener: the loop ends. Any other failure (no descriptor
      // or memory left, a network error of the connection being taken) passes:
      // the listener stays, and the next accept is tried a moment later.
      if (stop_.load() || listener_.load() != listener) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptRetryMs));
      continue;
    }
    bool registered = false;
    {
      // A connection taken while Close runs is either registered before its
      // FreeAll (which then shuts it) or turned away here.
      std::lock_guard guard(listenerLock_);
      if (listener_.load() != listener || stop_.load()) {
        os::CloseSocket(client);
        break;
      }
      registered = clients_.Add(client, kMaxClients);
    }
    if (!registered) {
      os::CloseSocket(client);  // one connection too many
      continue;
    }
    if (!threads_.Start([this, client] { ServeClient(client); })) clients_.Remove(client);
  }
  {
    std::lock_guard guard(listenerLock_);
    if (listener_.load() == listener) listener_.store(os::kNoSocket);
    os::CloseSocket(listener);
  }
  platform::LogMessage(kLogState, "tcp", "Closed listener");
}

void TCPServer::ServeClient(int socket) {
  using Clock = std::chrono::steady_clock;
  os::SetCurrentThreadName("tarvane-client");
  diagnostics::HttpRequestState state;
  std::string pending;  // received bytes not handed on yet
  // While a header block is being gathered: by when it must have ended.
  bool gathering = false;
  Clock::time_point headerDeadline;
  char buffer[kReceiveCapacity];
  while (!stop_.load()) {
    int waitMs = kIdleTimeoutMs;
    if (gathering) {
      // A header block that did not end in time closes the connection, once
      // what had arrived by then has been read too.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(headerDeadline - Clock::now());
      waitMs = static_cast<int>(std::clamp<int64_t>(left.count(), 0, kIdleTimeoutMs));
    }
    if (os::WaitReadable(socket, waitMs) != os::WaitResult::kReadable) break;
    const long count = os::Receive(socket, buffer, sizeof buffer);
    if (count <= 0) break;
    pending.append(buffer, static_cast<size_t>(count));
    const size_t gathered = pending.size();
    if (!HandleReceived(socket, pending, state)) break;
    const bool wasGathering = gathering;
    gathering = !pending.empty() && !state.postPending && !state.refusedPayload.started;
    // A new request began in this read (nothing was gathered before, or what
    // was taken ended in it). Its time starts now that the server reads
    // again: answering the requests before it may have taken long.
    if (gathering && (!wasGathering || pending.size() < gathered)) {
      headerDeadline = Clock::now() + std::chrono::milliseconds(kHeaderDeadlineMs);
    }
  }
  clients_.Remove(socket);
}

NextRequest TakeRequest(std::string& pending, diagnostics::HttpRequestState& state, std::string& request) {
  request.clear();
  if (state.refusedPayload.pending && !diagnostics::DropRefusedPayload(pending, state.refusedPayload)) {
    return NextRequest::kWait;
  }
  if (pending.empty()) return NextRequest::kWait;
  if (state.postPending) {
    // The continuation of a POST payload goes on as it arrived.
    request.swap(pending);
    return NextRequest::kRequest;
  }
  if (IsForeign(pending)) return NextRequest::kEnd;
  const size_t end = HeaderBlockEnd(pending);
  if (end == std::string::npos || end > TCPServer::kMaxHeaderBlock) {
    return pending.size() < TCPServer::kMaxHeaderBlock ? NextRequest::kWait : NextRequest::kEnd;
  }
  request = pending.substr(0, end);
  pending.erase(0, end);
  return NextRequest::kRequest;
}

bool TCPServer::HandleReceived(int socket, std::string& pending, diagnostics::HttpRequestState& state) {
  std::string request;
  for (;;) {
    switch (TakeRequest(pending, state, request)) {
      case NextRequest::kWait:
        return true;
      case NextRequest::kEnd:
        return false;
      case NextRequest::kRequest:
        if (!Answer(socket, request, state)) return false;
        break;
    }
  }
}

bool TCPServer::Answer(int socket, const std::string& request, diagnostics::HttpRequestState& state) {
  std::string reply;
  try {
    std::ostringstream body;
    bool send = false;
    OnRequest(request.c_str(), static_cast<int>(request.size()), body, send, state);
    if (!send) return true;
    reply = FrameHttpReply(body.str());
  } catch (...) {
    return true;  // no reply for this request; the connection goes on
  }
  const bool sent = os::SendAll(socket, reply.data(), reply.size(), kReplyStallMs);
  OnReplySent(state);
  return sent;
}

}  // namespace qorv::tarvane::networking
