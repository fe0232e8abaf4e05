// The motor controller's two configuration stores, two-copy records of its
// extension flash image (simulators/firmware/flash_store.hpp): store A holds
// the configuration image, store B the uptime, the sticky faults and a few
// further persistent words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simulators/firmware/flash_store.hpp"
#include "simulators/motor/config_image.hpp"
#include "simulators/motor/motor_variant.hpp"

namespace qorv::tarvane::simulators {

// Image lengths: store A 208 bytes (Drakmor 192), store B 48 (Drakmor 64).
inline constexpr uint32_t kStoreABytes = kDrakmor ? 192 : 208;
inline constexpr uint32_t kStoreBBytes = kDrakmor ? 64 : 48;
// Store B's fault history after the sticky word (24 bytes; Drakmor 42).
inline constexpr uint32_t kFaultHistoryBytes = kDrakmor ? 42 : 24;

// saveRequest values of the writers of store A and of store B.
inline constexpr uint8_t kSaveRequestA = 2;
inline constexpr uint8_t kSaveRequestB = 1;

// Store A's live image: the header right before the configuration image, whose
// first kStoreABytes - 4 bytes the store keeps.
struct StoreAImage {
  StoreHeader header;
  ConfigImage config;
};

// Store B's live image.
struct StoreBImage {
  StoreHeader header;
  uint32_t uptimeSeconds;  // counted while running, saturating
  uint64_t stickyFaults;   // low 40 bits: the sticky faults; the upper bits are kept as they are
  uint8_t faultHistory[kFaultHistoryBytes];
  uint8_t spare[kStoreBBytes - 20 - kFaultHistoryBytes];
  // Low nibble 0xB: bytes 1-3 are signed trims of the phase-current zero offsets.
  uint32_t trimWord;
};
static_assert(sizeof(StoreBImage) == kStoreBBytes);
static_assert(sizeof(StoreAImage) >= kStoreABytes && offsetof(StoreAImage, config) == sizeof(StoreHeader));

struct ConfigStores {
  FlashStore a;
  FlashStore b;
  StoreAImage imageA;
  StoreBImage imageB;
  uint8_t scratchA[kStoreABytes];
  uint8_t loadedA[kStoreABytes];
  uint8_t scratchB[kStoreBBytes];
  uint8_t loadedB[kStoreBBytes];
  uint16_t msSinceFlashWrite;  // saturating; counted while the state machine is not in state 0
};

// One of the four copies the state machine reads at boot, in boot order (store
// B copy 1 and 2, store A copy 1 and 2): its plug-in-wide buffer, its place in
// the extension image and its length.
struct StoreCopy {
  uint8_t* buffer;
  uint32_t offset;
  uint32_t bytes;
};
inline constexpr int kStoreCopies = 4;
StoreCopy Firmware_StoreCopy(int index);

// Sets both stores of the current instance up over their copy buffers, offsets,
// tags and images.
void Firmware_SetupConfigStores();

}  // namespace qorv::tarvane::simulators
