// The diagnostics server's life: the process-wide server, created at library
// load, its state machine and its thread. The server thread ticks every 10 ms:
// in state 0 it counts the start delay down, then it moves to state 1, where
// it idles (the listener on its port is not opened by this server yet). A
// negative start time disables it: it moves to closing (4) and done (5), and
// its thread ends. At process detach it is forced into state 5; the exit
// handler disposes it, which stops its thread.
//
// Every change of state logs "State Transition<old> => <new>" at level 8
// (kLogState) under the tag "bootstrap". The server is never destroyed.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "core/os/manual_event.hpp"

namespace qorv::tarvane::diagnostics {

namespace testing {
// While the lock is held the server thread makes no step and no state changes.
std::unique_lock<std::mutex> HoldDiagnosticsSteps();
}  // namespace testing

class Disposable {
 public:
  virtual void Dispose() = 0;

 protected:
  ~Disposable() = default;
};

class TarvaneDiagnosticsServer final : public Disposable {
 public:
  static constexpr int kDefaultPort = 1250;
  static constexpr int kDefaultStartDelayMs = 5000;
  static constexpr int kTickMs = 10;

  // States of the server.
  static constexpr int kStartDelay = 0;
  static constexpr int kStarted = 1;
  static constexpr int kClosing = 4;
  static constexpr int kDone = 5;

  // The server, created on the first call (port 1250, start delay 5000 ms,
  // thread started).
  static TarvaneDiagnosticsServer& GetInstance();
  // The server if it was created, else null; creates nothing.
  static TarvaneDiagnosticsServer* Existing();
  // Moves an existing server to state 5; nothing else (no join).
  static void ForceDoneState();

  // Stops the server thread (the first call only). From the server thread
  // itself the thread is only told to end.
  void Dispose() override;
  // seconds >= 0: a start delay of seconds × 1000 ms (truncated, at most the
  // int range). Negative: the server never starts. Not a number: no change.
  void SetSecondsToStart(double seconds);

  int GetState() const { return state_.load(); }
  int GetPort() const { return port_.load(); }
  int GetStartDelayMs() const { return startDelayMs_.load(); }
  bool IsDisabled() const { return disabled_.load(); }

 private:
  friend std::unique_lock<std::mutex> testing::HoldDiagnosticsSteps();

  explicit TarvaneDiagnosticsServer(int port);

  void SetState(int next);  // under stepLock_
  void Step(int tickMs);
  void ThreadMain();
  void StopThread();

  std::atomic<bool> disposed_{false};
  threading::ManualEvent serverEvent_;
  std::mutex threadLock_;
  std::thread thread_;
  std::atomic<int> startDelayMs_{kDefaultStartDelayMs};
  std::atomic<int> state_{kStartDelay};
  std::atomic<bool> disabled_{false};
  std::atomic<int> port_;
  std::mutex stepLock_;  // one state change at a time
};

// Tells the diagnostics server that the library is being detached.
void NotifyDiagnosticsDetach();

}  // namespace qorv::tarvane::diagnostics

namespace qorv::tarvane::platform {

// The library's process-detach hook: NotifyDiagnosticsDetach.
void OnProcessDetach();

}  // namespace qorv::tarvane::platform
