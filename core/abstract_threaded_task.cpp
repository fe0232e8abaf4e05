#include "core/abstract_threaded_task.hpp"

#include <system_error>

#include "core/os/thread.hpp"

namespace qorv::tarvane::threading {

AbstractThreadedTask::~AbstractThreadedTask() {
  // A StopThread that throws here ends the process, as does a thread left joinable.
  StopThread();
}

void AbstractThreadedTask::StartThread() {
  std::lock_guard guard(startStopLock_);
  if (thread_.joinable()) {
    if (!StopRequested()) return;  // running
    if (thread_.get_id() == std::this_thread::get_id()) {
      stopEvent_.Clear();  // the worker asked itself to stop and takes it back
      return;
    }
    thread_.join();  // a stop without join: the thread ends after its pass
  }
  stopEvent_.Clear();
  thread_ = std::thread(&AbstractThreadedTask::ThreadEntry, this);
}

void AbstractThreadedTask::StopThread() {
  std::lock_guard guard(startStopLock_);
  if (!thread_.joinable()) return;
  stopEvent_.Signal();
  // The worker cannot join itself: it ends after this pass, and the error tells the caller.
  if (thread_.get_id() == std::this_thread::get_id()) {
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  }
  thread_.join();
}

void AbstractThreadedTask::RequestStop() {
  std::lock_guard guard(startStopLock_);
  if (thread_.joinable()) stopEvent_.Signal();
}

bool AbstractThreadedTask::OnWorkerThread() {
  std::lock_guard guard(startStopLock_);
  return thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
}

void AbstractThreadedTask::ThreadEntry(AbstractThreadedTask* task) {
  if (!task->name_.empty()) os::SetCurrentThreadName(task->name_);
  task->Background();
}

void AbstractThreadedTask::Background() {
  while (!stopEvent_.WaitForSignal(periodMs_)) Process();
}

}  // namespace qorv::tarvane::threading
