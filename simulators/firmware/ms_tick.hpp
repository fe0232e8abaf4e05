// The firmware state machine's record and the per-millisecond counters that
// every device's firmware keeps alike: the 1000-ms divider of the uptime, the
// state machine's watchdog, the ages of its flash stores and the time since
// the last flash write. Each device's state machine runs its own states over
// this record; states 0 (start), 8 (stores loaded, waiting) and 9 (running,
// kFirmwareRunningState) mean the same for all.
#pragma once

#include <cstdint>

#include "simulators/firmware/flash_store.hpp"
#include "simulators/host/sim_firmware.hpp"

namespace qorv::tarvane::simulators {

inline constexpr int32_t kBootStart = 0;
inline constexpr int32_t kBootStoresLoaded = 8;

// The state machine: its state (9 = running), its timer in milliseconds (0
// never expires), the block index of the store reads, and the millisecond
// counter of the uptime.
struct FirmwareStateBlock {
  int32_t state;
  uint16_t timerMs;
  int32_t blockIndex;
  uint16_t msCounter;
};

// Whether the flash stores save and count their times in a state: 8 and 9.
constexpr bool Firmware_StoresActive(int32_t state) {
  return state == kBootStoresLoaded || state == kFirmwareRunningState;
}

// What Firmware_MsTick counts: every pointer but `machine` may be null (a
// device without that counter); a null store is skipped.
struct MsTickCounters {
  FirmwareStateBlock* machine;
  uint32_t* uptimeSeconds;    // + 1 per 1000 ms while running, saturating
  FlashStore* stores[2];      // ages while the stores are active
  uint16_t* msSinceFlashWrite;  // + 1 per ms while the state is not 0, saturating
  // + 1 per ms while `*dirty` is non-zero (a changed record not saved yet), saturating.
  uint16_t* dirtyAgeMs;
  const uint8_t* dirty;
};

// For each of `ms` milliseconds: the 1000-ms divider (uptime + 1 in state 9),
// the watchdog (a timer that runs out sends the machine to state 0), in
// states 8 and 9 each store's error age (counted while it is in error, else
// 0) and time since its last save, the time since the last flash write while
// the state is not 0, and the dirty age while the record is dirty.
void Firmware_MsTick(const MsTickCounters& counters, uint16_t ms);

}  // namespace qorv::tarvane::simulators
