/*
 * Runs one process-wide server on a thread of its own: each tick takes the step lock and acts on
 * the current state, from counting down a delay, through opening the listener, to republishing the
 * device list. Other threads leave the delay, the port and the disable flag in atomics, which a
 * later step picks up. serverEvent_ both paces the ticks and ends the loop. Disposal stops the
 * workers and the thread before it empties the device list. The C functions at the end forward to
 * the same instance.
 */
#include "diagnostics/diagnostics_server.hpp"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>

#include "core/error_report.hpp"
#include "core/export_guard.hpp"
#include "core/os/thread.hpp"
#include "core/version.hpp"
#include "tarvane/diagnostics.h"

namespace qorv::tarvane::diagnostics {
namespace {

constexpr const char* kTag = "bootstrap";
constexpr const char* kServerTag = "diagnostics";
constexpr int kMaxOpenFailures = 65535;
constexpr int kTicksPerRefresh = 10;
constexpr int kThreadsWaitMs = 1000;

// The server lives in static storage and is never destroyed: after Dispose it
// stays inert, and nothing of it is left on the heap when the library goes.
alignas(TarvaneDiagnosticsServer) unsigned char g_storage[sizeof(TarvaneDiagnosticsServer)];
std::atomic<TarvaneDiagnosticsServer*> g_server{nullptr};
// Taken only after a load saw null, so two first callers cannot both construct into g_storage.
std::mutex g_creationLock;

}  // namespace

TarvaneDiagnosticsServer& TarvaneDiagnosticsServer::GetInstance() {
  if (TarvaneDiagnosticsServer* server = g_server.load(std::memory_order_acquire)) return *server;
  std::lock_guard guard(g_creationLock);
  // Another caller may have built the server while this one waited, so the pointer is read again;
  // the lock already orders this load.
  TarvaneDiagnosticsServer* server = g_server.load(std::memory_order_relaxed);
  if (server == nullptr) {
    server = new (g_storage) TarvaneDiagnosticsServer(kDefaultPort);
    // Stored only once construction is complete: the release pairs with the acquire loads, so
    // whoever sees the pointer sees initialised members. If the constructor throws, g_server stays
    // null and a later call tries again.
    g_server.store(server, std::memory_order_release);
  }
  return *server;
}

TarvaneDiagnosticsServer* TarvaneDiagnosticsServer::Existing() { return g_server.load(std::memory_order_acquire); }

TarvaneDiagnosticsServer::TarvaneDiagnosticsServer(int port) : port_(port) {
  // No lock is needed while no second thread exists. state_ already holds 0, so this logs "State
  // Transition0 => 0".
  SetState(kStartDelay);
  startDelayMs_.store(kDefaultStartDelayMs);
  serverEvent_.Clear();
  // Must stay last: the new thread uses the event, the delay and the state set above as soon as it
  // runs.
  thread_ = std::thread(&TarvaneDiagnosticsServer::ThreadMain, this);
}

void TarvaneDiagnosticsServer::ForceDoneState() {
  TarvaneDiagnosticsServer* server = Existing();
  if (server == nullptr) return;
  // Waits for a step in progress, so that step cannot overwrite state 5 afterwards. The caller
  // must not hold stepLock_ already.
  std::lock_guard guard(server->stepLock_);
  server->SetState(kDone);
}

void TarvaneDiagnosticsServer::SetSecondsToStart(double seconds) {
  if (std::isnan(seconds)) return;
  if (seconds < 0) {
    disabled_.store(true);
    return;
  }
  const double ms = std::trunc(seconds * 1000.0);
  // Compared as a double before the cast, because converting an out-of-range double to int is
  // undefined. 1.2345 s gives 1234 ms; infinity gives INT_MAX.
  startDelayMs_.store(ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms));
}

void TarvaneDiagnosticsServer::SetPort(int port) {
  if (state_.load() <= kStartDelay) port_.store(port);
}

void TarvaneDiagnosticsServer::EnableEarlyShutdown() { json_.EnableEarlyShutdown(); }

void TarvaneDiagnosticsServer::Dispose() {
  // Only the first caller gets past this; a later one returns at once, even if the first is still
  // shutting down.
  if (disposed_.exchange(true)) return;
  json_.SignalShutdown();
  json_.Stop();
  json_.StopWorkers();
  const auto start = std::chrono::steady_clock::now();
  serverEvent_.Signal();
  // After the join deviceList_ has no other user and can be emptied below. stepLock_ must not be
  // held here, since the thread takes it once more before it ends.
  StopThread();
  json_.Close();
  deviceInterface_.StopPollThread();
  // No thread of the server may run once the library can be unmapped.
  json_.WaitForThreads(kThreadsWaitMs);
  // The server stays (inert) in static storage; what it holds on the heap goes now.
  // (On the server thread this runs inside exit(), which never returns to a step.)
  std::vector<QorvDeviceInterface::DeviceDescriptor>().swap(deviceList_);
  json_.PublishDevices({}, -1.0);
  deviceInterface_.ReleaseDeviceList();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  platform::LogMessage(platform::kLogStartup, kServerTag,
                       "Server shutdown cleanly. (dur:" + std::to_string(elapsed.count()) + ")");
}

void TarvaneDiagnosticsServer::SetState(int next) {
  platform::LogFormatted(platform::kLogState, kTag, "State Transition%d => %d", state_.load(), next);
  state_.store(next);
  // Each entry into state 2 starts a new count, so its first failed open is logged again.
  if (next == kOpening) openFailures_ = 0;
}

void TarvaneDiagnosticsServer::OpenListener() {
  const int port = port_.load();
  const std::string server = std::string("Server ") + version::GetVersionString();
  if (json_.Open(port) >= 0) {
    platform::LogMessage(platform::kLogStartup, kServerTag, server + " running on port: " + std::to_string(port));
    SetState(kRunning);
    return;
  }
  // Only the first failure is logged, as a retry follows on every tick. The limit is tested before
  // the increment, so the counter stops at 65535 instead of overflowing during a long wait for the
  // port.
  if (openFailures_ < kMaxOpenFailures && ++openFailures_ == 1) {
    platform::LogMessage(platform::kLogStartup, kServerTag,
                         server + " first attempt to open server failed at port " + std::to_string(port));
  }
}

void TarvaneDiagnosticsServer::RefreshDevices() {
  // Nine of ten ticks end here; the tenth refreshes, about every 100 ms plus the time the steps
  // take.
  if (++runningTicks_ < kTicksPerRefresh) return;
  runningTicks_ = 0;
  const size_t found = deviceInterface_.GetNumberOfDevices(serverEvent_);
  deviceInterface_.GetDeviceList(deviceList_);
  std::string last;
  if (!deviceList_.empty()) last = std::string(deviceList_.back().name) + "|" + deviceList_.back().model;
  platform::LogFormatted(platform::kLogState, kTag, "num1=%zu, num2=%zu, %s", found, deviceList_.size(),
                         last.c_str());
  json_.PublishDevices(deviceList_, -1.0);
}

void TarvaneDiagnosticsServer::Step(int tickMs) {
  std::lock_guard guard(stepLock_);
  // Checked ahead of the switch, which loads the state again, so a disabled server closes within
  // this same step. States 4 and 5 are left alone, or a finished server would be closed again.
  if (disabled_.load() && state_.load() < kClosing) SetState(kClosing);
  switch (state_.load()) {
    case kStartDelay:
      if (startDelayMs_.load() < 0) {
        SetState(kSocketsStartUp);
      } else {
        // The delay has to drop below zero, not just reach it: from 5000 ms, 501 steps of 10 leave
        // -10 and the 502nd step moves on.
        startDelayMs_.fetch_sub(tickMs);
      }
      break;
    case kSocketsStartUp:
      SetState(kOpening);  // the sockets of this platform need no start-up
      break;
    case kOpening:
      OpenListener();
      break;
    case kRunning:
      RefreshDevices();
      break;
    case kClosing:
      json_.Close();
      deviceInterface_.StopPollThread();
      SetState(kDone);
      serverEvent_.Signal();
      break;
    default:  // done
      // ForceDoneState sets state 5 without signalling, so the step that finds it raises the event
      // that ends the loop.
      serverEvent_.Signal();
      break;
  }
}

void TarvaneDiagnosticsServer::ThreadMain() {
  os::SetCurrentThreadName("tarvane-diag");
  while (!serverEvent_.WaitForSignal(kTickMs)) {
    // The "shutdown" route ends the process from here; the exit handlers run
    // their usual order on this thread.
    if (json_.IsShutdownRequested()) std::exit(0);
    GuardVoid("TarvaneDiagnosticsServer", [this] { Step(kTickMs); });
  }
  std::lock_guard guard(stepLock_);
  // Reached with another state when Dispose signalled the event, for example from 3. After a
  // normal close the state is already 5 and no second transition is logged.
  if (state_.load() != kDone) SetState(kDone);
}

void TarvaneDiagnosticsServer::StopThread() {
  // Serialises callers: the second finds the thread no longer joinable and returns.
  std::lock_guard guard(threadLock_);
  if (!thread_.joinable()) return;
  serverEvent_.Signal();
  // The server thread cannot join itself; it ends at its next wait.
  if (thread_.get_id() == std::this_thread::get_id()) return;
  // A failed join is swallowed so that Dispose can carry on with the rest of its shutdown.
  try {
    thread_.join();
  } catch (const std::system_error&) {
  }
}

void NotifyDiagnosticsDetach() { TarvaneDiagnosticsServer::ForceDoneState(); }

namespace testing {

// Creates the server, and so starts its thread, if there is none. The caller owns the lock, and
// steps resume when it is released.
std::unique_lock<std::mutex> HoldDiagnosticsSteps() {
  return std::unique_lock<std::mutex>(TarvaneDiagnosticsServer::GetInstance().stepLock_);
}

}  // namespace testing

}  // namespace qorv::tarvane::diagnostics

namespace qorv::tarvane::platform {

void OnProcessDetach() { diagnostics::NotifyDiagnosticsDetach(); }

}  // namespace qorv::tarvane::platform

using qorv::tarvane::diagnostics::TarvaneDiagnosticsServer;

void* c_Tarvane_Diagnostics_Create(void) {
  return qorv::tarvane::GuardValue("c_Tarvane_Diagnostics_Create", static_cast<void*>(nullptr),
                                   [] { return static_cast<void*>(&TarvaneDiagnosticsServer::GetInstance()); });
}

void c_Tarvane_Diagnostics_Dispose(void) {
  qorv::tarvane::GuardVoid("c_Tarvane_Diagnostics_Dispose", [] {
    // Looks for an existing server only, so disposing without one does not start a thread just to
    // stop it.
    if (TarvaneDiagnosticsServer* server = TarvaneDiagnosticsServer::Existing()) server->Dispose();
  });
}

int c_Tarvane_Diagnostics_SetSecondsToStart(double seconds) {
  // May create the server, whose countdown then begins with the default until the new value is
  // stored. The result is 0 whatever the argument, NaN included.
  qorv::tarvane::GuardVoid("c_Tarvane_Diagnostics_SetSecondsToStart",
                           [seconds] { TarvaneDiagnosticsServer::GetInstance().SetSecondsToStart(seconds); });
  return 0;
}

void* c_Tarvane_Diagnostics_Create_On_Port(int port) {
  return qorv::tarvane::GuardValue("c_Tarvane_Diagnostics_Create_On_Port", static_cast<void*>(nullptr), [port] {
    TarvaneDiagnosticsServer& server = TarvaneDiagnosticsServer::GetInstance();
    // Ignored once the start delay is over; the handle is returned either way, so it does not
    // prove that the port was taken.
    server.SetPort(port);
    return static_cast<void*>(&server);
  });
}

void* c_Tarvane_Diagnostics_EnableEarlyShutdown(void) {
  return qorv::tarvane::GuardValue("c_Tarvane_Diagnostics_EnableEarlyShutdown", static_cast<void*>(nullptr), [] {
    TarvaneDiagnosticsServer& server = TarvaneDiagnosticsServer::GetInstance();
    server.EnableEarlyShutdown();
    return static_cast<void*>(&server);
  });
}
