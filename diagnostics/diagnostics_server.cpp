#include "diagnostics/diagnostics_server.hpp"

#include <climits>
#include <cmath>
#include <new>
#include <system_error>

#include "core/error_report.hpp"
#include "core/export_guard.hpp"
#include "core/os/thread.hpp"
#include "tarvane/diagnostics.h"

namespace qorv::tarvane::diagnostics {
namespace {

constexpr const char* kTag = "bootstrap";

// The server lives in static storage and is never destroyed: after Dispose it
// stays inert, and nothing of it is left on the heap when the library goes.
alignas(TarvaneDiagnosticsServer) unsigned char g_storage[sizeof(TarvaneDiagnosticsServer)];
std::atomic<TarvaneDiagnosticsServer*> g_server{nullptr};
std::mutex g_creationLock;

}  // namespace

TarvaneDiagnosticsServer& TarvaneDiagnosticsServer::GetInstance() {
  if (TarvaneDiagnosticsServer* server = g_server.load(std::memory_order_acquire)) return *server;
  std::lock_guard guard(g_creationLock);
  TarvaneDiagnosticsServer* server = g_server.load(std::memory_order_relaxed);
  if (server == nullptr) {
    server = new (g_storage) TarvaneDiagnosticsServer(kDefaultPort);
    g_server.store(server, std::memory_order_release);
  }
  return *server;
}

TarvaneDiagnosticsServer* TarvaneDiagnosticsServer::Existing() { return g_server.load(std::memory_order_acquire); }

TarvaneDiagnosticsServer::TarvaneDiagnosticsServer(int port) : port_(port) {
  serverEvent_.Clear();
  thread_ = std::thread(&TarvaneDiagnosticsServer::ThreadMain, this);
}

void TarvaneDiagnosticsServer::ForceDoneState() {
  TarvaneDiagnosticsServer* server = Existing();
  if (server == nullptr) return;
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
  startDelayMs_.store(ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms));
}

void TarvaneDiagnosticsServer::Dispose() {
  if (disposed_.exchange(true)) return;
  StopThread();
}

void TarvaneDiagnosticsServer::SetState(int next) {
  platform::LogFormatted(platform::kLogState, kTag, "State Transition%d => %d", state_.load(), next);
  state_.store(next);
}

void TarvaneDiagnosticsServer::Step(int tickMs) {
  std::lock_guard guard(stepLock_);
  if (disabled_.load() && state_.load() < kClosing) SetState(kClosing);
  switch (state_.load()) {
    case kStartDelay:
      if (startDelayMs_.load() < 0) {
        SetState(kStarted);
      } else {
        startDelayMs_.fetch_sub(tickMs);
      }
      break;
    case kClosing:
      SetState(kDone);
      serverEvent_.Signal();
      break;
    case kDone:
      serverEvent_.Signal();
      break;
    default:
      break;  // started: idles until the listener exists
  }
}

void TarvaneDiagnosticsServer::ThreadMain() {
  os::SetCurrentThreadName("tarvane-diag");
  while (!serverEvent_.WaitForSignal(kTickMs)) {
    GuardVoid("TarvaneDiagnosticsServer", [this] { Step(kTickMs); });
  }
  std::lock_guard guard(stepLock_);
  if (state_.load() != kDone) SetState(kDone);
}

void TarvaneDiagnosticsServer::StopThread() {
  std::lock_guard guard(threadLock_);
  if (!thread_.joinable()) return;
  serverEvent_.Signal();
  // The server thread cannot join itself; it ends at its next wait.
  if (thread_.get_id() == std::this_thread::get_id()) return;
  try {
    thread_.join();
  } catch (const std::system_error&) {
  }
}

void NotifyDiagnosticsDetach() { TarvaneDiagnosticsServer::ForceDoneState(); }

namespace testing {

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
    if (TarvaneDiagnosticsServer* server = TarvaneDiagnosticsServer::Existing()) server->Dispose();
  });
}

int c_Tarvane_Diagnostics_SetSecondsToStart(double seconds) {
  qorv::tarvane::GuardVoid("c_Tarvane_Diagnostics_SetSecondsToStart",
                           [seconds] { TarvaneDiagnosticsServer::GetInstance().SetSecondsToStart(seconds); });
  return 0;
}
