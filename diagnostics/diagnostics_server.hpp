// The diagnostics server's life: the process-wide server, created at library
// load, its state machine and its thread. The server thread ticks every 10 ms:
// state 0 counts the start delay down (5000 ms unless set), state 1 starts the
// sockets, state 2 opens the listener on its port (retried every tick while
// the port is taken), state 3 serves and refreshes the device list every tenth
// tick. A negative start time disables it for good: it closes the listener and
// every connection (4) and ends in state 5, where its thread ends. At process
// detach it is forced into state 5; the exit handler disposes it, which stops
// every thread of the server and waits (up to 1 s) for its connection threads.
//
// Every change of state logs "State Transition<old> => <new>" at level 8
// (kLogState) under the tag "bootstrap". The server is never destroyed.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "core/os/manual_event.hpp"
#include "diagnostics/device_interface.hpp"
#include "diagnostics/json_server.hpp"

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
  static constexpr int kSocketsStartUp = 1;
  static constexpr int kOpening = 2;
  static constexpr int kRunning = 3;
  static constexpr int kClosing = 4;
  static constexpr int kDone = 5;

  // The server, created on the first call (port 1250, start delay 5000 ms,
  // thread started).
  static TarvaneDiagnosticsServer& GetInstance();
  // The server if it was created, else null; creates nothing.
  static TarvaneDiagnosticsServer* Existing();
  // Moves an existing server to state 5; nothing else (no join).
  static void ForceDoneState();

  // The first call closes the listener and every connection, stops the
  // workers, the server thread and the bus poll, and waits up to 1 s for the
  // connection threads. From the server thread itself the thread is only told
  // to end.
  void Dispose() override;
  // The port, while the server has not left its start delay.
  void SetPort(int port);
  // Makes the "shutdown" route available.
  void EnableEarlyShutdown();
  // seconds >= 0: a start delay of seconds × 1000 ms (truncated, at most the
  // int range). Negative: the server never starts. Not a number: no change.
  void SetSecondsToStart(double seconds);

  int GetState() const { return state_.load(); }
  int GetPort() const { return port_.load(); }
  int GetStartDelayMs() const { return startDelayMs_.load(); }
  bool IsDisabled() const { return disabled_.load(); }
  QorvDeviceInterface& GetDeviceInterface() { return deviceInterface_; }

 private:
  friend std::unique_lock<std::mutex> testing::HoldDiagnosticsSteps();

  explicit TarvaneDiagnosticsServer(int port);

  void SetState(int next);  // under stepLock_
  void Step(int tickMs);
  void OpenListener();    // state 2
  void RefreshDevices();  // state 3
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
  int openFailures_ = 0;  // failed opens since state 2 was entered, at most 65535
  int runningTicks_ = 0;  // ticks since the last device-list refresh
  QorvDeviceInterface deviceInterface_;
  JsonServer json_{&deviceInterface_};
  std::vector<QorvDeviceInterface::DeviceDescriptor> deviceList_;  // the server thread's own
  std::mutex stepLock_;  // one state change at a time
};

// Tells the diagnostics server that the library is being detached.
void NotifyDiagnosticsDetach();

}  // namespace qorv::tarvane::diagnostics

namespace qorv::tarvane::platform {

// The library's process-detach hook: NotifyDiagnosticsDetach.
void OnProcessDetach();

}  // namespace qorv::tarvane::platform
