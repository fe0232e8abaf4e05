/*
 * Host time comes from one source function, and the coarser views divide it with truncation: 1599
 * ns reads as 1 us or 9 ticks.
 */
#include "simulators/host/sim_clock.hpp"

#include "simulators/host/sim_host_instruments.hpp"

namespace qorv::tarvane::simulators {
namespace {

int64_t g_bootTimeRefNs = 0;

}  // namespace

int64_t SimHost_ClockNs() { return SimHost_ClockSourceNs(); }

int64_t SimHost_ClockUs() { return SimHost_ClockNs() / 1000; }

int64_t Firmware_Ticks160ns() { return SimHost_ClockNs() / 160; }

int64_t& SimHost_BootTimeRefNs() { return g_bootTimeRefNs; }

}  // namespace qorv::tarvane::simulators
