#include "core/os/process_barrier.hpp"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qorv::tarvane::os {
namespace {

long Membarrier(int command) { return syscall(__NR_membarrier, command, 0, 0); }

bool RegisterOnce() {
  // The expedited form interrupts only the CPUs that run a thread of this
  // process; it must be registered before its first use.
  const long commands = Membarrier(MEMBARRIER_CMD_QUERY);
  if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

}  // namespace

bool HeavyBarrierAvailable() {
  static const bool available = RegisterOnce();
  return available;
}

void HeavyBarrier() {
  if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return;
  // Refused only without a registration: register again, else take the
  // slower barrier over every CPU, which needs none.
  if (Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
      Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) {
    return;
  }
  Membarrier(MEMBARRIER_CMD_GLOBAL);
}

}  // namespace qorv::tarvane::os
