// The diagnostics server over HTTP on 127.0.0.1: tarvane_testlib loaded as a
// robot program loads a build, its server started at once on a free port,
// against a trivial server of this program (the baseline): poll, one thread
// per connection, the fixed reply with a 2-byte JSON body. Two routes: the
// small "initcan" and "getdevices" with 32 published devices.
//
// Clients run as benchmark threads (1, 8 and 32), one connection per request:
// connect, send the GET, read the whole reply (its Content-Length), close with
// a reset (so that no port lingers in TIME_WAIT over thousands of connections).
//
// Reported per benchmark:
//   rps          requests answered per second (all clients together)
//   p99_us       99th percentile of the request latency, connect to last byte
//   refused      connects refused (not counted as requests)
//   unanswered   connections closed without a reply (not counted as requests)
// and after the run, per route and client count, the server's rps and p99 against the baseline's.
// Targets at 1 and 8 clients: "initcan" at least 0.5 of the baseline's rps with p99 at most 3x
// the baseline's; "getdevices" at least 0.3 of the baseline's rps with p99 at most 5x.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/loaded_library.hpp"
#include "tests/support/tcp_client.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using qorv::tarvane::testing::FreeLocalPort;
using qorv::tarvane::testing::LocalAddress;
using qorv::tarvane::testing::LoadedLibrary;

const std::string kInitcan = "GET /?action=initcan HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string kGetDevices = "GET /?action=getdevices HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr int kDevices = 32;
const std::string kBaselineReply =
    "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: application/json\r\n"
    "Content-Length: 2\r\nCache-Control: no-cache, no-store\r\n\r\n{}";

bool WaitUntilAccepting(int port) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = LocalAddress(port);
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

std::string Ask(int fd, const std::string& request);

// The library's server, started once for the whole run.
class LibraryServer {
 public:
  LibraryServer() : port_(FreeLocalPort()), lib_(TARVANE_TEST_LIB, false) {
    auto* onPort = lib_.Get<void*(int)>("c_Tarvane_Diagnostics_Create_On_Port");
    auto* secondsToStart = lib_.Get<int(double)>("c_Tarvane_Diagnostics_SetSecondsToStart");
    if (onPort == nullptr || secondsToStart == nullptr) return;
    onPort(port_);
    secondsToStart(0);
    ready_ = WaitUntilAccepting(port_);
  }
  int Port() const { return ready_ ? port_ : 0; }

  // Publishes kDevices devices (once) and waits until "getdevices" lists them: the port, or 0.
  int PublishDevices() {
    if (!ready_) return 0;
    auto* publish = lib_.Get<int(const char*)>("tarvane_probe_publish_devices");
    std::string list;
    for (int i = 0; i < kDevices; ++i) {
      list += (i ? ";" : "") + std::string("Device ") + std::to_string(i) + "|Quellis|can0|" +
              std::to_string(0x2040000 + i) + "|25.1.0.3|7|1.2|Maker|2.0|2025-03-04||" +
              "00112233445566778899AABBCCDDEEFF|1|1|1";
    }
    if (publish == nullptr || publish(list.c_str()) != kDevices) return 0;
    const std::string last = "\"Device " + std::to_string(kDevices - 1) + "\"";
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in address = LocalAddress(port_);
      const bool listed = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                          Ask(fd, kGetDevices).find(last) != std::string::npos;
      close(fd);
      if (listed) return port_;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }

  static LibraryServer& Get() {
    static LibraryServer server;
    return server;
  }

 private:
  int port_;
  LoadedLibrary lib_;
  bool ready_ = false;
};

// The baseline: accept, one detached thread per connection that waits with
// poll, answers each read with the fixed reply and ends when the peer closes.
class BaselineServer {
 public:
  BaselineServer() : port_(FreeLocalPort()) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = LocalAddress(port_);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 5) != 0) {
      return;
    }
    std::thread([this] { Accept(); }).detach();
    ready_ = WaitUntilAccepting(port_);
  }
  int Port() const { return ready_ ? port_ : 0; }

 private:
  void Accept() {
    for (;;) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::thread([client] { Serve(client); }).detach();
    }
  }
  static void Serve(int client) {
    char buffer[4096];
    for (;;) {
      pollfd entry{client, POLLIN, 0};
      if (poll(&entry, 1, 5000) <= 0) break;
      const ssize_t got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      if (send(client, kBaselineReply.data(), kBaselineReply.size(), MSG_NOSIGNAL) < 0) break;
    }
    close(client);
  }

  int port_;
  int listener_ = -1;
  bool ready_ = false;
};

enum class Outcome { kAnswered, kRefused, kUnanswered };

// The body of one request's reply; empty when none came.
std::string Ask(int fd, const std::string& request) {
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return "";
  std::string reply;
  char buffer[4096];
  size_t headEnd = std::string::npos;
  size_t total = 0;
  while (headEnd == std::string::npos || reply.size() < total) {
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return "";
    reply.append(buffer, static_cast<size_t>(got));
    if (headEnd == std::string::npos && (headEnd = reply.find("\r\n\r\n")) != std::string::npos) {
      const size_t length = reply.find("Content-Length: ");
      if (reply.rfind("HTTP/1.1 200 OK\r\n", 0) != 0 || length == std::string::npos) return "";
      total = headEnd + 4 + std::strtoul(reply.c_str() + length + 16, nullptr, 10);
    }
  }
  return reply.substr(headEnd + 4);
}

Outcome OneRequest(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = LocalAddress(port);
  Outcome outcome = Outcome::kUnanswered;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    outcome = Outcome::kRefused;
  } else if (!Ask(fd, request).empty()) {
    outcome = Outcome::kAnswered;
  }
  const linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);
  return outcome;
}

struct Result {
  double rps = 0;
  double p99Us = 0;
};
std::map<std::pair<std::string, int>, Result> g_results;

// What the client threads of one benchmark run share.
struct Run {
  std::mutex lock;
  std::vector<double> latenciesUs;
  std::atomic<int64_t> refused{0}, unanswered{0};
  Clock::time_point start;
};
Run* g_run = nullptr;

void Measure(benchmark::State& state, const char* name, int port, const std::string& request) {
  if (port == 0) {
    state.SkipWithError("the server did not start");
    return;
  }
  if (state.thread_index() == 0) {
    g_run = new Run;
    g_run->start = Clock::now();
  }
  std::vector<double> mine;
  int64_t refused = 0, unanswered = 0;
  for (auto _ : state) {
    const auto begin = Clock::now();
    const Outcome outcome = OneRequest(port, request);
    const auto end = Clock::now();
    if (outcome == Outcome::kAnswered) {
      mine.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
    } else {
      ++(outcome == Outcome::kRefused ? refused : unanswered);
    }
  }
  {
    std::lock_guard guard(g_run->lock);
    g_run->latenciesUs.insert(g_run->latenciesUs.end(), mine.begin(), mine.end());
    g_run->refused += refused;
    g_run->unanswered += unanswered;
  }
  state.counters["refused"] = static_cast<double>(refused);
  state.counters["unanswered"] = static_cast<double>(unanswered);
  // Every thread has left the loop once the last one takes the lock here.
  static std::atomic<int> left{0};
  if (left.fetch_add(1) + 1 != state.threads()) return;
  left = 0;
  const double seconds = std::chrono::duration<double>(Clock::now() - g_run->start).count();
  std::vector<double>& all = g_run->latenciesUs;
  std::sort(all.begin(), all.end());
  Result result;
  result.rps = all.size() / seconds;
  result.p99Us = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
  g_results[{name, state.threads()}] = result;
  state.counters["rps"] = result.rps;
  state.counters["p99_us"] = result.p99Us;
  delete g_run;
  g_run = nullptr;
}

void BM_Initcan(benchmark::State& state) {
  Measure(state, "initcan", LibraryServer::Get().Port(), kInitcan);
}

void BM_GetDevices(benchmark::State& state) {
  static const int port = LibraryServer::Get().PublishDevices();
  Measure(state, "getdevices", port, kGetDevices);
}

void BM_Baseline(benchmark::State& state) {
  static BaselineServer server;
  Measure(state, "baseline", server.Port(), kInitcan);
}

// About 3000 connections per benchmark, whatever the client count.
#define TARVANE_DIAG_BENCH(fn)                                                                        \
  BENCHMARK(fn)->Threads(1)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMicrosecond);        \
  BENCHMARK(fn)->Threads(8)->Iterations(3000 / 8)->UseRealTime()->Unit(benchmark::kMicrosecond);    \
  BENCHMARK(fn)->Threads(32)->Iterations(3000 / 32)->UseRealTime()->Unit(benchmark::kMicrosecond)

TARVANE_DIAG_BENCH(BM_Baseline);
TARVANE_DIAG_BENCH(BM_Initcan);
TARVANE_DIAG_BENCH(BM_GetDevices);

void Summary() {
  std::printf("\nroute       clients  server rps  baseline rps  rps ratio  server p99 us  baseline p99 us  p99 ratio\n");
  for (const char* route : {"initcan", "getdevices"}) {
    for (int clients : {1, 8, 32}) {
      const auto server = g_results.find({route, clients});
      const auto baseline = g_results.find({"baseline", clients});
      if (server == g_results.end() || baseline == g_results.end()) continue;
      const Result& s = server->second;
      const Result& b = baseline->second;
      std::printf("%-10s  %7d  %10.0f  %12.0f  %9.2f  %13.0f  %15.0f  %9.2f\n", route, clients, s.rps, b.rps,
                  b.rps > 0 ? s.rps / b.rps : 0, s.p99Us, b.p99Us, b.p99Us > 0 ? s.p99Us / b.p99Us : 0);
    }
  }
  std::printf("targets at 1 and 8 clients: initcan rps ratio >= 0.5, p99 ratio <= 3; "
              "getdevices rps ratio >= 0.3, p99 ratio <= 5\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Summary();
  return 0;
}
