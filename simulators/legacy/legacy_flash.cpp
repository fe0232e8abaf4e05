/*
 * Keeps the configuration record and the sticky faults in an emulated flash region. A restart
 * erases the region chunk by chunk, scans it and goes idle; the idle state then compares the live
 * record with a shadow of the saved page and writes changes alternately to two slots.
 * FlashStoreStep does one small piece of work per call, while FlashTimersTick supplies the spacing
 * and the time-out that sends a stuck store back to the restart. The region is shared by the
 * plug-in's devices, the rest is device state.
 */
#include "simulators/legacy/legacy_flash.hpp"

#include <cstring>

#include "core/convert.h"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/legacy/legacy_config.hpp"
#include "simulators/legacy/legacy_state.hpp"

namespace qorv::tarvane::simulators::legacy {
namespace {

// A record fills its slot exactly and a slot is a whole number of write steps, so a page write
// ends at the slot's edge without touching its neighbour.
static_assert(kConfigRecordBytes == kPageSlotBytes && kPageSlotBytes % kFlashStepBytes == 0);
static_assert(2 * kPageSlotBytes <= kRetainedBlockOffset &&
              kRetainedBlockOffset + kRetainedBlockBytes <= kFlashRegionBytes);

uint8_t g_flash[kFlashRegionBytes] = {};

constexpr uint16_t kStepTimeout = 200;
constexpr uint16_t kNoTimeout = 0;
constexpr uint8_t kErased = 0xFF;
constexpr uint8_t kSavePending = 0x1;
constexpr uint16_t kDefaultSettleTicks = 1000;
constexpr uint16_t kSaveSpacingTicks = 300;
constexpr uint16_t kSlowSaveSpacingTicks = 15000;
constexpr uint8_t kQuickSaves = 5;
constexpr uint16_t kStepSpacingTicks = 10;
constexpr uint16_t kSnapshotSpacingTicks = 100;
constexpr uint16_t kSaturated = 0xFFFF;

// Each transition reloads or disarms the time-out, so a state that re-enters itself after making
// progress gets another 200 ticks.
void To(LegacyDeviceState& d, uint16_t state, uint16_t timeout = kStepTimeout) {
  d.storeState = state;
  d.storeTimeout = timeout;
}

bool IsPageTag(uint8_t tag) { return (tag & 0xF0) == kPageTagMark; }
// The low four bits are a sequence number that wraps from 15 to 0; the high four mark a valid
// page.
uint16_t TagAfter(unsigned tag) { return static_cast<uint16_t>(((tag + 1) & 0xF) | kPageTagMark); }

void Erase(size_t offset) { std::memset(g_flash + offset, kErased, kFlashStepBytes); }

// The first five saves since boot need 300 ticks between them, later ones 15,000. A save also
// waits 1,000 ticks after a factory default and 10 after the last flash write.
bool SaveDue(const LegacyDeviceState& d) {
  const uint16_t spacing = d.savesSinceBoot < kQuickSaves ? kSaveSpacingTicks : kSlowSaveSpacingTicks;
  return (d.storeFlags & kSavePending) != 0 && d.ticksSinceDefault >= kDefaultSettleTicks &&
         d.ticksSinceSave >= spacing && d.ticksSinceStep >= kStepSpacingTicks;
}

// The page is written from the shadow, so edits made to the record during the write cannot mix
// into it; the idle comparison finds them afterwards. The tag and the page end must be set before
// the copy, or the slot would get the old ones.
void StartPageWrite(LegacyDeviceState& d) {
  d.config.bytes[kRecordPageTag] = static_cast<uint8_t>(d.nextPageTag);
  ++d.saveCount;
  SetRecordU16(d.config, kRecordPageEnd, 0);
  std::memcpy(d.pageShadow, d.config.bytes, sizeof d.pageShadow);
  d.writeCursor = 0;
  To(d, kStorePageWrite);
  d.storeFlags &= static_cast<uint8_t>(~kSavePending);
  d.nextPageTag = TagAfter(d.nextPageTag);
  d.writeOffset = static_cast<uint16_t>(d.pageIndex * kPageSlotBytes);
  d.writeEnd = static_cast<uint16_t>(d.writeOffset + kPageSlotBytes);
  SaturatingIncrement(d.savesSinceBoot);
  if ((d.configStatus & kConfigFactoryDefaultPending) != 0) {
    d.configStatus &= ~kConfigFactoryDefaultPending;
    // Starts the settling time again, so the save after a factory default waits at least 1,000
    // ticks.
    d.ticksSinceDefault = 0;
  }
}

void Idle(LegacyDeviceState& d) {
  if (SnapshotStickyFaults() == 1) {
    To(d, kStoreSnapshotTaken);
    return;
  }
  // One byte of the comparison per step; byte 0, the page tag, is never compared.
  if (d.compareIndex != 0 && d.config.bytes[d.compareIndex] != d.pageShadow[d.compareIndex]) {
    d.storeFlags |= kSavePending;
  }
  d.compareIndex = static_cast<uint8_t>(d.compareIndex + 1u >= kConfigRecordBytes ? 0 : d.compareIndex + 1);
  if (SaveDue(d)) StartPageWrite(d);
}

void PageWrite(LegacyDeviceState& d) {
  // The state is not re-entered while waiting, so the time-out keeps running; it is far longer
  // than the 10-tick spacing.
  if (d.ticksSinceStep < kStepSpacingTicks) return;
  // New sticky faults go ahead of the rest of the page. The cursor and offset are kept, so the
  // write resumes where it stopped.
  if (SnapshotStickyFaults() == 1) {
    To(d, kStorePageSnapshot);
    return;
  }
  if (d.writeOffset < d.writeEnd) {
    // Each step writes its 16 bytes of the shadow, so the slot holds the page.
    std::memcpy(g_flash + d.writeOffset, d.pageShadow + d.writeCursor, kFlashStepBytes);
    d.writeCursor = static_cast<uint16_t>(d.writeCursor + kFlashStepBytes);
    d.ticksSinceStep = 0;
    d.writeOffset = static_cast<uint16_t>(d.writeOffset + kFlashStepBytes);
    To(d, kStorePageWrite);
    return;
  }
  // Switching slots leaves the page just written intact while the next one is being saved.
  d.pageIndex = d.pageIndex + 1 >= 2 ? 0 : static_cast<uint16_t>(d.pageIndex + 1);
  To(d, kStoreIdle, kNoTimeout);
  d.ticksSinceSave = 0;
}

}  // namespace

const uint8_t* FlashRegion() { return g_flash; }
void ClearFlashRegion() { std::memset(g_flash, 0, sizeof g_flash); }

void ResetFlashStore() {
  LegacyDeviceState& d = *CurrentDevice();
  std::memset(d.config.bytes, 0, sizeof d.config.bytes);
  std::memset(d.pageShadow, 0, sizeof d.pageShadow);
  d.ticksSinceSave = d.ticksSinceStep = d.ticksSinceSnapshot = 0;
  d.nextPageTag = d.pageIndex = d.writeOffset = d.writeEnd = d.writeCursor = 0;
  d.compareIndex = d.storeFlags = 0;
  d.savesSinceBoot = 0;
  d.saveCount = 0;
  d.stickyFaultsMirror = d.retainedFaults = d.snapshotFaults = 0;
  // Saturated, so the settling time does not hold back saves when no factory default has happened.
  d.ticksSinceDefault = kSaturated;
  To(d, kStoreRestart, kNoTimeout);
}

void FlashStoreStep() {
  LegacyDeviceState& d = *CurrentDevice();
  switch (d.storeState) {
    case kStoreIdle: Idle(d); return;
    case kStoreSnapshotTaken:
      // Takes the value that was written, not the mirror: a fault added since then still differs
      // and causes another snapshot.
      d.retainedFaults = d.snapshotFaults;
      To(d, kStoreIdle, kNoTimeout);
      return;
    case kStoreRestart: To(d, kStoreEraseStart); return;
    case kStoreEraseStart: To(d, kStoreEraseFirst); return;
    case kStoreEraseFirst:
      Erase(0);
      To(d, kStoreErasing);
      // During the erase writeOffset serves as the erase cursor; the scan follows once it reaches
      // the end of the region.
      d.writeOffset = kFlashStepBytes;
      return;
    case kStoreErasing:
      if (d.writeOffset >= kFlashRegionBytes) {
        ScanConfigPages();
        To(d, kStoreIdle, kNoTimeout);
        return;
      }
      Erase(d.writeOffset);
      d.writeOffset = static_cast<uint16_t>(d.writeOffset + kFlashStepBytes);
      To(d, kStoreErasing);
      return;
    case kStorePageWrite: PageWrite(d); return;
    case kStorePageSnapshot:
      d.retainedFaults = d.snapshotFaults;
      To(d, kStorePageWrite);
      return;
    default: return;
  }
}

void FlashTimersTick() {
  LegacyDeviceState& d = *CurrentDevice();
  // 0 means disarmed. A value of 200 expires on the 200th tick, and the restart then erases and
  // scans again.
  if (d.storeTimeout != 0 && --d.storeTimeout == 0) d.storeState = kStoreRestart;
  SaturatingIncrement(d.ticksSinceSave);
  SaturatingIncrement(d.ticksSinceStep);
  SaturatingIncrement(d.ticksSinceSnapshot);
  SaturatingIncrement(d.ticksSinceDefault);
}

// Picks the newest page and the slot to write next. With sequences 3 and 4 slot 1 is loaded, slot
// 0 is next and the next tag carries 5. With 3 and 2 the chain breaks after slot 0, so slot 1 is
// next with 4. With no page the buffer stays zero and the sequence starts at 1.
void ScanConfigPages() {
  LegacyDeviceState& d = *CurrentDevice();
  uint8_t buffer[kConfigRecordBytes] = {};
  d.nextPageTag = 0;
  d.pageIndex = 0;
  // The pages in slot order while their sequence numbers follow each other.
  bool found = false;
  unsigned last = 0;
  for (int i = 0; i < 2; ++i) {
    const uint8_t* slot = g_flash + i * kPageSlotBytes;
    const uint8_t tag = slot[0];
    if (!IsPageTag(tag)) break;
    if (!found) {
      last = tag;
    } else {
      if ((tag & 0xF) != ((last + 1) & 0xF)) break;
      last = TagAfter(last);
    }
    found = true;
    std::memcpy(buffer, slot, sizeof buffer);
    d.pageIndex = i + 1 >= 2 ? 0 : static_cast<uint16_t>(i + 1);
  }
  if (!found && IsPageTag(g_flash[kPageSlotBytes])) {
    last = g_flash[kPageSlotBytes];
    std::memcpy(buffer, g_flash + kPageSlotBytes, sizeof buffer);
    found = true;
  }
  d.configStatus |= kConfigStoreLoaded;
  d.nextPageTag = found ? TagAfter(last) : TagAfter(0);
  // A restart after a time-out keeps the live record, which may hold changes not yet saved; the
  // first load alone fills it from flash.
  if ((d.configStatus & kConfigRecordInitialised) == 0) {
    std::memcpy(d.config.bytes, buffer, sizeof buffer);
    d.configStatus |= kConfigRecordInitialised | kConfigStoreLoaded;
  }
  // The shadow in any case: an initialised record that differs is saved again.
  std::memcpy(d.pageShadow, buffer, sizeof buffer);
  if (ReadLe16(g_flash, kRetainedBlockOffset) == kRetainedMarker) {
    d.retainedFaults = d.stickyFaultsMirror = static_cast<uint16_t>(ReadLe32(g_flash + kRetainedFaultsOffset));
  } else {
    d.retainedFaults = d.stickyFaultsMirror = 0;
  }
}

int SnapshotStickyFaults() {
  LegacyDeviceState& d = *CurrentDevice();
  // Until the caller's next state updates retainedFaults the two still differ, but the tick count
  // cleared below holds off a second write for 100 ticks.
  if (d.stickyFaultsMirror == d.retainedFaults || d.ticksSinceSnapshot < kSnapshotSpacingTicks) return 0;
  uint8_t* const block = g_flash + kRetainedBlockOffset;
  WriteLe16(block, kRetainedMarker);  // the word after the marker is not written
  WriteLe32(block + 4, d.stickyFaultsMirror);
  WriteLe16(block + 8, 0);
  WriteLe32(block + 10, 0);
  WriteLe16(block + 14, 0);
  WriteLe16(block + 16, 0);
  d.snapshotFaults = d.stickyFaultsMirror;
  d.ticksSinceStep = 0;
  d.ticksSinceSnapshot = 0;
  return 1;
}

}  // namespace qorv::tarvane::simulators::legacy
