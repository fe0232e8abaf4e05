// The motor controller's status frames: its constant table of every status
// frame, its schedule (the shared scheduler's, simulators/firmware/
// status_schedule.hpp) on the current instance, and the payload packers.
#pragma once

#include <cstdint>

#include "simulators/firmware/status_schedule.hpp"
#include "simulators/motor/motor_variant.hpp"

namespace qorv::tarvane::simulators {

inline constexpr int32_t kStatusScheduleSize = kDrakmor ? 34 : 40;

using StatusSchedule = StatusScheduleOf<kStatusScheduleSize>;

// The device type of the motor controllers in status frame ids.
inline constexpr uint32_t kStatusDeviceType = 2;

// The version frame, which cannot be switched off.
inline constexpr uint32_t kVersionFrameIndex = 223;

// Builds the schedule of the current instance from the status frame table:
// clears it and appends one entry per row of the variant while there is room.
void Firmware_BuildStatusSchedule();
// The transmit pass of the current instance's schedule.
void Firmware_SendDueStatusFrames();
// Changes the period of the entry that carries a frame in the current
// instance's schedule: 0, or -1 when no entry carries it. Frame 223 cannot be
// switched off: period 0 becomes 250.
int Firmware_SetStatusFramePeriod(uint32_t frameIndex, uint16_t periodMs);

// The payload packers of the request half: the firmware version (223), the
// follower state (194), the back-EMF duty estimate (215) and the state of the
// first current-limiter pair (216 and 217).
uint16_t Firmware_VersionFrame(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry);
uint16_t Firmware_FollowerFrame(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry);
uint16_t Firmware_BackEmfFrame(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry);
uint16_t Firmware_StatorLimiterFrame(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry);
uint16_t Firmware_SupplyLimiterFrame(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry);

// The eight-byte blocks of the main (69) and differential (70) status frames,
// as little-endian 64-bit words; each is also the payload of one classic frame.
uint64_t Firmware_StatusBlock(uint32_t frameIndex);

}  // namespace qorv::tarvane::simulators
