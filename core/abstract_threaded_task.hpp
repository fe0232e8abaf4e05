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
  // earlier stop does not end the new thread.
  void StartThread();
  // Signals the stop event and joins the thread, if one runs. From the worker
  // thread itself it raises std::system_error (resource deadlock) instead.
  void StopThread();

 protected:
  // Stops the thread. A derived worker whose Process uses its own members
  // calls StopThread in its own destructor, before those members go away.
  // Never destroyed through a base pointer, so not virtual.
  ~AbstractThreadedTask();

  // Whether the stop event is signalled: StopThread stopped a running thread
  // and no StartThread came since.
  bool StopRequested() const { return stopEvent_.WaitForSignal(0); }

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
