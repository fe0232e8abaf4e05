// The status frames and the per-tick supervisor of the emulated controller:
// sixteen periodic status frames (the Ombrel's twelve) kept in one table (per entry a period in ms,
// 0 = off, and a counter), the start-up frame sent once after every table
// reset, the scheduler that sends at most one due frame per tick, and the
// supervisor that keeps the enable word, the time-outs and the fault bits
// the frames report. Everything here works on CurrentDevice.
//
// Positions go out as 24 bits: outside -0x800000..0x7FFFFF they are divided
// by 8 and flagged. Velocities go out as 16 bits: outside the 16-bit range,
// or always when configFlags bit 14 is set, they are divided by 8 and flagged.
#pragma once

#include <cstdint>

#include "simulators/legacy/legacy_variant.hpp"

namespace qorv::tarvane::simulators::legacy {

// The table's entries by the api of their frame, as the Brisant's table holds
// them; a build without a frame ignores its entry.
enum StatusEntry : uint8_t {
  kStatusGeneral = 0,      // api 7
  kStatusSensor = 1,       // api 81
  kStatusQuadrature = 2,   // api 82
  kStatusAnalog = 3,       // api 83
  kStatusRaw = 4,          // api 85
  kStatusStore = 5,        // api 86
  kStatusPulse = 6,        // api 87
  kStatusTrajectory = 7,   // api 88
  kStatusTargets0 = 8,     // api 89
  kStatusImu = 9,          // api 90
  kStatusAuxSensor = 10,   // api 91
  kStatusLoop0 = 11,       // api 92
  kStatusLoop1 = 12,       // api 93
  kStatusFirmware = 13,    // api 94
  kStatusTachometer = 14,  // api 95
  kStatusTargets1 = 15,    // api 112
};

inline constexpr uint32_t kStatusGeneralBase = kOwnIdBase | 0x01C0;
inline constexpr uint32_t kStartupFrameBase = kOwnIdBase | 0x1500;
inline constexpr uint8_t kFirmwareMajor = 22;
inline constexpr uint8_t kFirmwareMinor = 0;

// Counts one boot of the current device in the process-wide boot count (0
// for the first boot of the process) and keeps the count for the device's
// start-up frame.
void CountBoot();
// Forgets the boot count, as at load.
void ResetBootCount();

// The status-table reset with the device number: default periods, the
// control and status block zeroed, every age at 255, the start-up frame due.
void ResetStatusTable(uint16_t deviceNumber);
// Once per tick with the elapsed ms: the period counters, the time-outs,
// the enable word, the control mode's evaluation and the listen ids.
void StatusSupervisor(uint16_t ms);
// Once per tick: sends the lowest due status frame, if the transmit ring has room.
void StatusScheduler();

// The period in ms of the status frame of an id base (number bits clear), 0
// when the table has no such frame; and its change.
uint8_t StatusFramePeriod(uint32_t idBase);
void SetStatusFramePeriod(uint32_t idBase, uint8_t periodMs);
// Sets an entry's period when it is off.
void SetPeriodWhenOff(StatusEntry entry, uint8_t periodMs);

}  // namespace qorv::tarvane::simulators::legacy
