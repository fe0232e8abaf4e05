// The status frames of a device: the plug-in's constant table of every status
// frame, the schedule built from it at initialisation (one entry per frame,
// with the countdown or the clock alignment that makes it due), the transmit
// pass that asks each due frame's handler for its payload and queues the
// frame, and the payload packers.
#pragma once

#include <cstdint>

#include "simulators/motor/motor_variant.hpp"

namespace qorv::tarvane::simulators {

struct FirmwareInstance;
struct StatusScheduleEntry;

// Packs the payload of a status frame into `data` (a zeroed 8-byte area, or a
// zeroed 64-byte pool buffer when the entry's maxLength is above 8); returns
// its length, 0 for nothing to send now (also when maxLength is too small for
// the payload). A handler may change its own entry's period.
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

// Network bits of an entry.
inline constexpr uint32_t kStatusClassic = 0x1;
inline constexpr uint32_t kStatusCanFd = 0x2;
// An entry with this period is offered on every transmit pass.
inline constexpr uint16_t kStatusEveryPass = 65277;
// The device type of the motor controllers in status frame ids.
inline constexpr uint32_t kStatusDeviceType = 2;

// One row of the plug-in's status frame table.
struct StatusFrameRow {
  uint16_t periodMs;  // initial period; 0 = not sent until a period is set
  uint32_t frameIndex;
  StatusFrameHandler handler;
  uint8_t maxLength;
  uint32_t networks;
};

// Builds the schedule of the current instance from the status frame table:
// clears it and appends one entry per row while there is room.
void Firmware_BuildStatusSchedule();
// The 29-bit arbitration id of a status frame: deviceType << 24 | 0x40000 |
// the frame number << 6 | the low 6 bits of the device number.
uint32_t Firmware_StatusFrameArbId(uint32_t frameIndex, uint32_t deviceNumber, uint32_t deviceType);
// The transmit pass: every due CAN FD entry's handler fills a record of the
// transmit ring. A full ring stops the pass and an empty payload pool skips
// the large frame; their pending bits stay set.
void Firmware_SendDueStatusFrames();
// Changes the period of the entry that carries a frame: 0, or -1 when no
// entry carries it. Frame 223 cannot be switched off: period 0 becomes 250.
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
