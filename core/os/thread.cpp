#include "core/os/thread.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace qorv::tarvane::os {

bool RaiseCurrentThreadPriority() {
  // Linux keeps a nice value per thread; one step below the current one.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  const int current = getpriority(PRIO_PROCESS, tid);
  return setpriority(PRIO_PROCESS, tid, current - 1) == 0;
}

void SetCurrentThreadName(std::string_view name) {
  constexpr size_t kMaxNameBytes = 15;  // the kernel's 16 bytes with the NUL
  char text[kMaxNameBytes + 1] = {};
  if (!name.empty()) std::memcpy(text, name.data(), std::min(name.size(), kMaxNameBytes));
  pthread_setname_np(pthread_self(), text);
}

}  // namespace qorv::tarvane::os
