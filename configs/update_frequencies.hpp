// The signal update frequencies: the library's record of the transmit period
// asked for each status signal of a device, written to the device per status
// frame as config 1015 (frame index, period in ms). A frame's period is the
// smallest non-zero period asked for any of its signals (0 when none wants
// it). The C exports are declared in tarvane/signals.h.
//
// Lock order: the update-period manager's lock, then the store lock, then the
// config exchange's applied-value cache lock. The store lock is never held
// while a device is registered with the manager.
#pragma once

#include <cstdint>

namespace qorv::tarvane6::configs {

// The config that holds a status frame's transmit period.
inline constexpr int32_t kFramePeriodConfigId = 1015;

// 0 Hz: 0 (not wanted); at most 4 Hz (negatives too): 250 ms; at least
// 1000 Hz: 1 ms; otherwise the whole milliseconds of one cycle. NaN is refused
// by every caller before it gets here.
uint16_t FrequencyToPeriod(double frequencyHz);
// 0 ms: 0 Hz; otherwise 1000 / period.
double PeriodToFrequency(uint16_t periodMs);

// Builds the table of the periods asked per device frame. Called at load before
// any library thread starts, so that it is destroyed only after the update-period
// manager (which re-sends from it) has stopped; without that call it is built on
// first use.
void BuildFramePeriodStore();

}  // namespace qorv::tarvane6::configs
