// The time base of the plug-in host and its firmware: the steady clock in
// nanoseconds, and the microsecond and 160-ns tick views of it.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// The host clock in nanoseconds.
int64_t SimHost_ClockNs();
// The host clock in microseconds (time-sync capture, aligned schedules).
int64_t SimHost_ClockUs();
// The firmware's 6.25 MHz tick: nanoseconds / 160.
int64_t Firmware_Ticks160ns();

// The boot time reference (plug-in-wide): the host clock at the last
// simulated millisecond of the boot loop. Firmware_Init sets it.
int64_t& SimHost_BootTimeRefNs();

}  // namespace qorv::tarvane::simulators
