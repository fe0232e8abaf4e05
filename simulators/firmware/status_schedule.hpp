// The status-frame scheduler every device's firmware runs: the schedule built
// at initialisation from the device's constant status frame table (one entry
// per frame, with the countdown or the host-clock alignment that makes it
// due), the per-millisecond countdown, the transmit pass that asks each due
// frame's handler for its payload and queues the frame, and the change of a
// frame's period at run time. The device supplies its table, its device type
// and the payload handlers.
#pragma once

#include <cstdint>
#include <span>

#include "simulators/host/sim_device.hpp"

namespace qorv::tarvane::simulators {

// The instance record of the plug-in's device (each device's firmware defines
// its own) and the status-schedule entry.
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

// Network bits of an entry.
inline constexpr uint32_t kStatusClassic = 0x1;
inline constexpr uint32_t kStatusCanFd = 0x2;
// An entry with this period is offered on every transmit pass.
inline constexpr uint16_t kStatusEveryPass = 65277;

// One row of a device's status frame table.
struct StatusFrameRow {
  uint16_t periodMs;  // initial period; 0 = not sent until a period is set
  uint32_t frameIndex;
  StatusFrameHandler handler;
  uint8_t maxLength;
  uint32_t networks;
};

// A schedule as the scheduler's operations see it: `capacity` entries, the
// number in use (clamped to 0..capacity wherever it is read) and the due bits
// (bit i: entry i is due).
struct StatusScheduleRef {
  StatusScheduleEntry* entries;
  int32_t capacity;
  int32_t* count;
  uint64_t* dueMask;
};

// A device's schedule of at most N entries, plain data inside its instance record.
template <int32_t N>
struct StatusScheduleOf {
  static_assert(N > 0 && N <= 64, "one due bit per entry");
  StatusScheduleEntry entries[N];
  int32_t count;
  uint64_t dueMask;

  operator StatusScheduleRef() { return {entries, N, &count, &dueMask}; }
};

// Builds a schedule from a status frame table: clears it and appends one entry
// per row that `include` accepts (every row when it is null) while there is room.
void Firmware_BuildStatusSchedule(StatusScheduleRef schedule, std::span<const StatusFrameRow> rows,
                                  bool (*include)(const StatusFrameRow& row));
// The 29-bit arbitration id of a status frame: deviceType << 24 | 0x40000 |
// the frame number << 6 | the low 6 bits of the device number. Frame indices
// 272 to 318 have numbers of their own; every other index is numbered 0xD0 +
// the index.
uint32_t Firmware_StatusFrameArbId(uint32_t frameIndex, uint32_t deviceNumber, uint32_t deviceType);
// The countdown rule for n elapsed milliseconds: an entry with a period that
// does not follow the host clock becomes due once its counter reaches the
// period (and counts from 1 again); otherwise its counter grows by n, saturating.
void Firmware_CountStatusSchedule(StatusScheduleRef schedule, uint16_t n);
// Puts the entries of the given frames that do not follow the host clock yet
// onto it: due at the last multiple of their period before `nowUs`.
void Firmware_AlignStatusFrames(StatusScheduleRef schedule, std::span<const uint32_t> frameIndices, uint64_t nowUs);
// Moves every aligned entry's last due instant to the last multiple of its
// period before `nowUs` (after the device time was set anew).
void Firmware_RealignStatusSchedule(StatusScheduleRef schedule, uint64_t nowUs);
// The transmit pass on `instance` (whose record `core` is): every due CAN FD
// entry's handler fills a record of the transmit ring, sent as CAN FD with
// bit-rate switch under the frame's id for the device type. A full ring stops
// the pass and an empty payload pool skips the large frame; their due bits
// stay set.
void Firmware_SendDueStatusFrames(StatusScheduleRef schedule, FirmwareInstance* instance, SimDeviceCore& core,
                                  uint32_t deviceType);
// Changes the period of the entry that carries a frame: 0, or -1 when no
// entry carries it. `versionFrame` cannot be switched off: its period 0
// becomes 250 ms. An aligned entry whose period changes is due anew at the
// last multiple of the new period.
int Firmware_SetStatusFramePeriod(StatusScheduleRef schedule, uint32_t frameIndex, uint16_t periodMs,
                                  uint32_t versionFrame);

}  // namespace qorv::tarvane::simulators
