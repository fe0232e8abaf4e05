/*
 * Decides when each periodic status frame is due and queues it. Firmware_BuildStatusSchedule fills
 * the entries first. An entry then becomes due either by elapsed milliseconds, counted in
 * Firmware_CountStatusSchedule, or, once aligned, by the host clock in
 * Firmware_SendDueStatusFrames. Both ways set the entry's bit in dueMask, which stays set until
 * the sending pass has dealt with it. Bit i belongs to entry i, so a schedule can hold at most 64
 * entries.
 */
#include "simulators/firmware/status_schedule.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/convert.h"
#include "simulators/firmware/status_payloads.hpp"
#include "simulators/host/sim_clock.hpp"
#include "simulators/host/sim_frame_pump.hpp"

namespace qorv::tarvane::simulators {
namespace {

// Frame numbers of the frame indices 272 to 318 (class × 16 + index); every
// other frame index is numbered 0xD0 + index.
constexpr uint32_t kFirstClassedFrame = 272;
// Indexed by frame index minus 272, so the position of a value is its meaning; inserting or
// removing one renumbers all that follow.
constexpr uint16_t kClassedFrameNumbers[] = {
    0x001, 0x002, 0x006, 0x007, 0x007, 0x051, 0x053, 0x05E, 0x043, 0x049, 0x000, 0x00E, 0x084, 0x08C, 0x055, 0x080,
    0x081, 0x083, 0x084, 0x088, 0x089, 0x08A, 0x08C, 0x071, 0x073, 0x075, 0x033, 0x090, 0x091, 0x092, 0x1F0, 0x1F1,
    0x1E4, 0x1E5, 0x1FF, 0x055, 0x056, 0x090, 0x091, 0x092, 0x093, 0x094, 0x095, 0x096, 0x097, 0x098, 0x099};
constexpr uint32_t kPlainFrameBase = 0xD0;
constexpr uint32_t kStatusIdFlag = 0x40000;

int32_t Count(const StatusScheduleRef& schedule) { return std::clamp(*schedule.count, 0, schedule.capacity); }

// The last multiple of the period at or before now: at 1234567 us a 20 ms period gives 1220000.
// The period must not be 0, which the callers check.
uint64_t AlignedDue(uint64_t nowUs, uint16_t periodMs) { return nowUs - nowUs % (uint64_t{1000} * periodMs); }

}  // namespace

void Firmware_BuildStatusSchedule(StatusScheduleRef schedule, std::span<const StatusFrameRow> rows,
                                  bool (*include)(const StatusFrameRow& row)) {
  // Clears the whole capacity, so no elapsed time or alignment of an earlier schedule survives.
  std::fill(schedule.entries, schedule.entries + schedule.capacity, StatusScheduleEntry{});
  *schedule.count = 0;
  *schedule.dueMask = 0;
  for (const StatusFrameRow& row : rows) {
    if (include != nullptr && !include(row)) continue;
    // Rows beyond the capacity are left out, so the order of the rows decides which ones get a
    // place.
    if (*schedule.count >= schedule.capacity) break;
    StatusScheduleEntry& entry = schedule.entries[(*schedule.count)++];
    entry.periodMs = row.periodMs;
    entry.frameIndex = row.frameIndex;
    entry.handler = row.handler;
    entry.maxLength = row.maxLength;
    entry.networks = row.networks;
  }
}

uint32_t Firmware_StatusFrameArbId(uint32_t frameIndex, uint32_t deviceNumber, uint32_t deviceType) {
  // An index below 272 wraps to a huge offset and so takes the plain numbering. Index 272 with
  // device type 2 and number 5 gives 0x2040045.
  const uint32_t offset = frameIndex - kFirstClassedFrame;
  const uint32_t api = offset < std::size(kClassedFrameNumbers) ? kClassedFrameNumbers[offset]
                                                                  : kPlainFrameBase + frameIndex;
  return ((deviceType << 24) | kStatusIdFlag | (api & 0x3FF) << 6 | (deviceNumber & 0x3F)) & 0x1FFFFFFF;
}

void Firmware_CountStatusSchedule(StatusScheduleRef schedule, uint16_t n) {
  for (int32_t i = 0; i < Count(schedule); ++i) {
    StatusScheduleEntry& entry = schedule.entries[i];
    if (entry.periodMs == 0) continue;
    if (entry.aligned == 0 && static_cast<uint16_t>(entry.elapsedMs) >= entry.periodMs) {
      // Restarts at 1, not 0, because this call stands for a millisecond too: with n = 1 and a
      // period of 20, the entry is due every 20 calls.
      entry.elapsedMs = 1;
      *schedule.dueMask |= uint64_t{1} << i;
    } else {
      entry.elapsedMs = SaturateInt<int16_t>(int32_t{entry.elapsedMs} + n);
    }
  }
}

void Firmware_AlignStatusFrames(StatusScheduleRef schedule, std::span<const uint32_t> frameIndices, uint64_t nowUs) {
  for (const uint32_t frameIndex : frameIndices) {
    for (int32_t i = 0; i < Count(schedule); ++i) {
      StatusScheduleEntry& entry = schedule.entries[i];
      // An entry already aligned keeps its due time, so repeated calls do not shift it.
      if (entry.frameIndex != frameIndex || entry.aligned != 0) continue;
      if (entry.periodMs != 0) entry.lastDueUs = AlignedDue(nowUs, entry.periodMs);
      // Set for a period of 0 as well; lastDueUs then gets its value when
      // Firmware_SetStatusFramePeriod gives a period.
      entry.aligned = 1;
    }
  }
}

// Moves aligned entries to the current grid point, which drops periods missed so far instead of
// sending them one after another.
void Firmware_RealignStatusSchedule(StatusScheduleRef schedule, uint64_t nowUs) {
  for (int32_t i = 0; i < Count(schedule); ++i) {
    StatusScheduleEntry& entry = schedule.entries[i];
    if (entry.aligned != 0 && entry.periodMs != 0) entry.lastDueUs = AlignedDue(nowUs, entry.periodMs);
  }
}

void Firmware_SendDueStatusFrames(StatusScheduleRef schedule, FirmwareInstance* instance, SimDeviceCore& core,
                                  uint32_t deviceType) {
  FirmwareTxRing& tx = core.tx;
  uint64_t& dueMask = *schedule.dueMask;
  const auto nowUs = static_cast<uint64_t>(SimHost_ClockUs());
  for (int32_t i = 0; i < Count(schedule); ++i) {
    StatusScheduleEntry& entry = schedule.entries[i];
    const uint64_t bit = uint64_t{1} << i;
    if ((entry.networks & kStatusCanFd) == 0) continue;
    // Bits already set stay in dueMask, and the next pass starts again from entry 0.
    if (static_cast<uint16_t>(tx.count) >= tx.capacity) return;  // the rest waits, pending
    if (entry.aligned != 0 && entry.periodMs != 0) {
      const uint64_t periodUs = uint64_t{1000} * entry.periodMs;
      if (entry.lastDueUs < nowUs && entry.lastDueUs + periodUs <= nowUs) {
        // Advances by one period instead of jumping to now, which keeps the frame on its grid;
        // after three missed periods, three passes in a row send it.
        entry.lastDueUs += periodUs;
        dueMask |= bit;
      }
    }
    if ((dueMask & bit) == 0 && entry.periodMs != kStatusEveryPass) continue;
    if (entry.handler == nullptr) {
      // Without a handler nothing could ever be sent, so the due bit is dropped.
      dueMask &= ~bit;
      continue;
    }
    uint8_t* buffer = nullptr;
    // Frames of up to 8 bytes are written straight into the ring record; longer ones need a pool
    // buffer.
    if (entry.maxLength > kInlineFrameBytes) {
      buffer = FdTxBufferPool.Take();
      if (buffer == nullptr) continue;  // tried again on the next pass
      std::memset(buffer, 0, kMaxFrameBytes);
    }
    // The slot is filled in place but joins the ring only when tx.write and tx.count advance
    // below. If the handler returns 0, the next entry reuses it.
    FirmwareTxFrame& record = tx.frames[tx.write];
    record = FirmwareTxFrame{};
    entry.arbitrationId = Firmware_StatusFrameArbId(entry.frameIndex, core.deviceNumber, deviceType);
    const uint16_t length = entry.handler(instance, buffer != nullptr ? buffer : record.data, &entry);
    if (length != 0) {
      record.arbId = entry.arbitrationId;
      record.flags |= kTxValid | kTxCanFd | kTxBitRateSwitch;
      record.payload = buffer;
      record.length = buffer != nullptr ? static_cast<uint8_t>(std::min<int>({length, entry.maxLength, kMaxFrameBytes}))
                                        : static_cast<uint8_t>(length);
      tx.write = tx.Next(tx.write);
      ++tx.count;
    } else if (buffer != nullptr) {
      // No frame took the buffer over, so it goes back; otherwise each skipped frame would cost
      // the pool one buffer.
      FdTxBufferPool.Give(buffer);
    }
    // Also reached when the handler returned 0: that frame is skipped for this period, not
    // retried.
    dueMask &= ~bit;
  }
}

int Firmware_SetStatusFramePeriod(StatusScheduleRef schedule, uint32_t frameIndex, uint16_t periodMs,
                                  uint32_t versionFrame) {
  for (int32_t i = 0; i < Count(schedule); ++i) {
    StatusScheduleEntry& entry = schedule.entries[i];
    if (entry.frameIndex != frameIndex) continue;
    // The version frame cannot be switched off: 0 selects 250 ms.
    if (frameIndex == versionFrame && periodMs == 0) periodMs = kVersionFramePeriodMs;
    if (entry.aligned == 0) {
      entry.periodMs = periodMs;
    } else if (entry.periodMs != periodMs) {
      entry.periodMs = periodMs;
      // The old due time lies on the grid of the old period, so it is worked out afresh. An
      // unchanged period leaves the timing alone.
      if (periodMs != 0) entry.lastDueUs = AlignedDue(static_cast<uint64_t>(SimHost_ClockUs()), periodMs);
    }
    return 0;
  }
  return -1;
}

}  // namespace qorv::tarvane::simulators
