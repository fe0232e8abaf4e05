// The status-frame schedule of a device: one entry per status frame the device
// sends, built from the plug-in's status frame table at initialisation, with the
// countdown or the clock alignment that makes each frame due.
#pragma once

#include <cstdint>

#include "simulators/motor/motor_variant.hpp"

namespace qorv::tarvane::simulators {

struct FirmwareInstance;
struct StatusScheduleEntry;

// Packs the payload of a status frame into `data`; returns its length.
using StatusFrameHandler = uint16_t (*)(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry);

struct StatusScheduleEntry {
  int16_t elapsedMs;  // the countdown rule's millisecond counter
  uint16_t periodMs;  // 0: not sent
  uint32_t frameIndex;
  uint32_t arbitrationId;  // of the frame built last
  StatusFrameHandler handler;
  uint8_t maxLength;  // 8 classic, 64 CAN FD
  uint32_t networks;  // bit 0 classic CAN, bit 1 CAN FD
  uint64_t lastDueUs;  // an aligned entry's last due instant, host microseconds
  uint8_t aligned;     // 1: due on the host clock's period boundaries
};

inline constexpr int32_t kStatusScheduleSize = kDrakmor ? 34 : 40;

struct StatusSchedule {
  StatusScheduleEntry entries[kStatusScheduleSize];
  int32_t count;
  uint64_t dueMask;  // bit i: entry i is due
};

// Builds the schedule of the current instance from the status frame table.
void Firmware_BuildStatusSchedule();
// Changes the period of the entry that carries a frame: 0, or -1 when no
// entry carries it.
int Firmware_SetStatusFramePeriod(uint32_t frameIndex, uint16_t periodMs);

}  // namespace qorv::tarvane::simulators
