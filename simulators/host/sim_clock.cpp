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

uint16_t Firmware_Timestamp48(FirmwareInstance*, uint8_t* data, StatusScheduleEntry*) {
  const uint64_t us = static_cast<uint64_t>(SimHost_ClockUs()) & 0xFFFF'FFFF'FFFFu;
  for (int i = 0; i < 8; ++i) data[i] = static_cast<uint8_t>(us >> (8 * i));
  return 8;
}

int64_t& SimHost_BootTimeRefNs() { return g_bootTimeRefNs; }

void SimHost_SetClockSourceForTests(int64_t (*nowNs)()) { g_clockSource = nowNs; }

}  // namespace qorv::tarvane::simulators
