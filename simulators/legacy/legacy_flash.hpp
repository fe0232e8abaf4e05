// The emulated flash that keeps the configuration record and the sticky
// faults: one 512-byte region per loaded plug-in, shared by all its devices,
// held in memory only. The record is saved as tagged 224-byte pages (two page
// slots, written in 16-byte steps at a limited rate once a comparison has
// found a change); the sticky faults go to a retained block that the scan at
// boot reads back. The store is a state machine stepped once per tick, and
// repeatedly by the boot until it has loaded. Everything works on CurrentDevice.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simulators/legacy/legacy_variant.hpp"

namespace qorv::tarvane::simulators::legacy {

inline constexpr size_t kFlashRegionBytes = 512;
inline constexpr size_t kPageSlotBytes = 224;
inline constexpr size_t kFlashStepBytes = 16;
// The retained block: marker (uint16), a word not written, the sticky faults
// (uint32), then zero words up to its 18th byte.
inline constexpr size_t kRetainedBlockOffset = 484;
inline constexpr size_t kRetainedFaultsOffset = 488;
inline constexpr size_t kRetainedBlockBytes = 18;
inline constexpr uint16_t kRetainedMarker = 0xCAAC;
// A page tag: the variant's mark in the high nibble (0xD the Brisant, 0xC the
// Ombrel), a sequence number in the low one.
inline constexpr uint8_t kPageTagMark = kLegacyVariant.pageTagMark;

// storeState values.
inline constexpr uint16_t kStoreIdle = 0;
inline constexpr uint16_t kStoreSnapshotTaken = 1;
inline constexpr uint16_t kStoreRestart = 16;
inline constexpr uint16_t kStoreEraseStart = 17;
inline constexpr uint16_t kStoreEraseFirst = 48;
inline constexpr uint16_t kStoreErasing = 49;
inline constexpr uint16_t kStorePageWrite = 64;
inline constexpr uint16_t kStorePageSnapshot = 80;

// The flash region as the devices of this plug-in see it.
const uint8_t* FlashRegion();
// Clears the flash region, as at load.
void ClearFlashRegion();

// The boot's reset: zeroes the store's fields and the record, the store then
// starts over with an erase.
void ResetFlashStore();
// One step of the store's state machine.
void FlashStoreStep();
// The store's time-out and counters, once per tick.
void FlashTimersTick();
// Loads the record from the valid pages of the region (at the end of an erase).
void ScanConfigPages();
// Writes the sticky faults to the retained block when they changed and 100
// ticks have passed since the last snapshot: 1 when written, else 0.
int SnapshotStickyFaults();

}  // namespace qorv::tarvane::simulators::legacy
