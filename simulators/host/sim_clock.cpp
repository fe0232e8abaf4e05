#include "simulators/host/sim_clock.hpp"

#include <chrono>

namespace qorv::tarvane::simulators {
namespace {

int64_t (*g_clockSource)() = nullptr;
int64_t g_bootTimeRefNs = 0;

}  // namespace

int64_t SimHost_ClockNs() {
  if (g_clockSource != nullptr) return g_clockSource();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t SimHost_ClockUs() { return SimHost_ClockNs() / 1000; }

int64_t Firmware_Ticks160ns() { return SimHost_ClockNs() / 160; }

int64_t& SimHost_BootTimeRefNs() { return g_bootTimeRefNs; }

void SimHost_SetClockSourceForTests(int64_t (*nowNs)()) { g_clockSource = nowNs; }

}  // namespace qorv::tarvane::simulators
