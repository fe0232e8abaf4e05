// The main pass's own per-device state: the enable window, the uptime in
// milliseconds, the applied motor arrangement, the timesync apply of control
// requests, the supply-voltage filter, the rotor-still detection, the
// inverse-ratio cache, the thermal derating, and the once-only flag of the
// pulse-width offset (the offset itself is in the sensor inputs). The pass
// counter and the rotor-still samples are plug-in-wide.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct MainPassState {
  // Timesync apply: the snapshot period (ms) and the next apply time (host µs).
  uint16_t snapshotPeriodMs;
  uint64_t nextApplyUs;
};

// Aligns the next timesync apply time to the snapshot period.
void Firmware_AlignSnapshot();

}  // namespace qorv::tarvane::simulators
