#include "core/os/thread.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qorv::tarvane::os {

bool RaiseCurrentThreadPriority() {
  // Linux keeps a nice value per thread; one step below the current one.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  const int current = getpriority(PRIO_PROCESS, tid);
  return setpriority(PRIO_PROCESS, tid, current - 1) == 0;
}

}  // namespace qorv::tarvane::os
