// Base of the library's periodic workers (update-period manager, orchestra
// runner, transport engines). Its thread runs Process once per period until the
// stop event is signalled. The period is the pause between the end of one pass
// and the start of the next, not a fixed rate; the first pass comes one period
// after the start.
#pragma once

#include <mutex>
#include <string_view>
#include <thread>

#include "core/os/manual_event.hpp"

namespace qorv::tarvane::threading {

class AbstractThreadedTask {
 public:
  AbstractThreadedTask() = default;
  AbstractThreadedTask(const AbstractThreadedTask&) = delete;
  AbstractThreadedTask& operator=(const AbstractThreadedTask&) = delete;

  // Starts the worker thread unless it runs; clears the stop event first, so an
  // earlier stop does not end the new thread. A thread whose stop was requested
  // without a join (RequestStop, or a refused StopThread from the worker) is
  // waited for and replaced; called on that thread itself, it clears the stop
  // event instead, so the thread goes on.
  void StartThread();
  // Signals the stop event and joins the thread, if one runs. From the worker
  // thread itself it raises std::system_error (resource deadlock) instead.
  void StopThread();

 protected:
  // Stops the thread. A derived worker whose Process uses its own members
  // calls StopThread in its own destructor, before those members go away.
  // Never destroyed through a base pointer, so not virtual.
  ~AbstractThreadedTask();

  // Whether the stop event is signalled: StopThread or RequestStop stopped a
  // running thread and no StartThread came since.
  bool StopRequested() const { return stopEvent_.WaitForSignal(0); }
  // Waits up to timeoutMs for the stop event: true when it is signalled.
  bool WaitForStop(int timeoutMs) const { return stopEvent_.WaitForSignal(timeoutMs); }
  // Signals the stop event without waiting for the thread, which ends after
  // its pass. The one way to stop from the worker thread itself.
  void RequestStop();
  // Whether the caller runs on the worker thread.
  bool OnWorkerThread();

  // One pass of the work; nothing in the base.
  virtual void Process() {}
  // The thread body: a pass after every period until the stop event.
  virtual void Background();

  std::string_view name_;  // the worker's constant name; names its thread
  int periodMs_ = 10;      // set by the derived worker before it starts

 private:
  static void ThreadEntry(AbstractThreadedTask* task);

  ManualEvent stopEvent_;
  std::mutex startStopLock_;
  std::thread thread_;  // not joinable = not running
};

}  // namespace qorv::tarvane::threading
