// The strong definitions of the plug-in host's instruments: the clock and
// the flash failures the test set (see sim_host_instruments.hpp).
#include "tests/support/sim_host_instruments.hpp"

#include <chrono>

#include "simulators/host/sim_host_instruments.hpp"

namespace qorv::tarvane::simulators {
namespace {

int64_t (*g_clockSource)() = nullptr;
bool g_failReads = false;
bool g_failWrites = false;

}  // namespace

void SimHost_SetClockSourceForTests(int64_t (*nowNs)()) { g_clockSource = nowNs; }

int64_t SimHost_ClockSourceNs() {
  if (g_clockSource != nullptr) return g_clockSource();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SimFlash_SetFailureForTests(bool failReads, bool failWrites) {
  g_failReads = failReads;
  g_failWrites = failWrites;
}

bool SimFlash_ReadFails() { return g_failReads; }
bool SimFlash_WriteFails() { return g_failWrites; }

}  // namespace qorv::tarvane::simulators
