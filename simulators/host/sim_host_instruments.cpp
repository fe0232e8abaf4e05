// The plug-in host's instruments in a plug-in: the steady clock, and flash
// files that never fail.
#include "simulators/host/sim_host_instruments.hpp"

#include <chrono>

namespace qorv::tarvane::simulators {

[[gnu::weak]] int64_t SimHost_ClockSourceNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

[[gnu::weak]] bool SimFlash_ReadFails() { return false; }
[[gnu::weak]] bool SimFlash_WriteFails() { return false; }

}  // namespace qorv::tarvane::simulators
