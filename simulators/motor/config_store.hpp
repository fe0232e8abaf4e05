// The two configuration stores of a device, kept in its extension flash image
// so that they survive a restart of the simulation: store A holds the
// configuration image, store B the uptime, the sticky faults and a few further
// persistent words. Each store has two copies; a save overwrites the older one
// block by block, and a load takes the newest valid one.
//
// Image of a store (little-endian): byte 0 the store's tag in the high nibble
// and a save sequence number in the low nibble, byte 1 zero, bytes 2-3 the check
// word that makes the image's 16-bit words sum to 0, then the stored words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simulators/motor/config_image.hpp"
#include "simulators/motor/motor_variant.hpp"

namespace qorv::tarvane::simulators {

// Image lengths: store A 208 bytes (Drakmor 192), store B 48 (Drakmor 64).
inline constexpr uint32_t kStoreABytes = kDrakmor ? 192 : 208;
inline constexpr uint32_t kStoreBBytes = kDrakmor ? 64 : 48;
// Store B's fault history after the sticky word (24 bytes; Drakmor 42).
inline constexpr uint32_t kFaultHistoryBytes = kDrakmor ? 42 : 24;
inline constexpr uint32_t kStoreBlockBytes = 16;

// saveState values.
enum : uint16_t {
  kSaveIdle = 0,
  kSavePrepared = 1,
  kSaveWriting = 2,
  kSaveVerifying = 3,
  kSaveMismatch = 4,
  kSaveBlockDone = 5,
};
// storeFlags bits.
inline constexpr uint32_t kStoreError = 0x1;
inline constexpr uint32_t kStoreStateChanged = 0x2;
// saveRequest values of the writers of store A and of store B.
inline constexpr uint8_t kSaveRequestA = 2;
inline constexpr uint8_t kSaveRequestB = 1;

struct ConfigStoreHeader {
  uint8_t sequence;  // tag | save sequence
  uint8_t zero;
  uint16_t check;
};

// Store A's live image: the header right before the configuration image, whose
// first kStoreABytes - 4 bytes the store keeps.
struct StoreAImage {
  ConfigStoreHeader header;
  ConfigImage config;
};

// Store B's live image.
struct StoreBImage {
  ConfigStoreHeader header;
  uint32_t uptimeSeconds;  // counted while running, saturating
  uint64_t stickyFaults;   // low 40 bits: the sticky faults; the upper bits are kept as they are
  uint8_t faultHistory[kFaultHistoryBytes];
  uint8_t spare[kStoreBBytes - 20 - kFaultHistoryBytes];
  // Low nibble 0xB: bytes 1-3 are signed trims of the phase-current zero offsets.
  uint32_t trimWord;
};
static_assert(sizeof(StoreBImage) == kStoreBBytes);
static_assert(sizeof(StoreAImage) >= kStoreABytes && offsetof(StoreAImage, config) == sizeof(ConfigStoreHeader));

struct ConfigStore {
  uint8_t* copies[2];  // the plug-in-wide buffers both copies are read into at boot
  uint32_t copyOffsets[2];  // in the extension image
  uint8_t tag;              // tag nibble << 4
  uint16_t saveState;
  uint32_t imageBytes;
  uint16_t copyCount;
  uint8_t* liveImage;     // the words the firmware uses
  uint8_t* scratchImage;  // what a save writes
  uint8_t* loadedImage;   // what the last load took
  uint16_t msSinceSave;   // saturating
  uint8_t nextSequence;   // tag | sequence of the next save
  uint32_t writePosition;
  uint32_t saveBytes;
  uint8_t mismatchCount;  // saturating
  const uint8_t* blockSource;
  uint8_t* directMode;  // always null here; with it set a save writes nothing
  uint8_t lastBlock[kStoreBlockBytes];  // the block last written, as the flash holds it
  uint8_t saveRequest;  // non-zero: save
  uint16_t errorMs;     // saturating
  int32_t initialised;
  int32_t loaded;
  int32_t nextCopy;  // 0: the next save goes to copy 1, 1: to copy 2
  uint32_t storeFlags;
};

struct ConfigStores {
  ConfigStore a;
  ConfigStore b;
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
// Loads the newest valid copy of a set-up store; sets `loaded`.
void Firmware_FlashStoreLoad(ConfigStore& store);
// One step of a set-up store's save state machine.
void Firmware_FlashStoreStep(ConfigStore& store);
// Sets saveState, and the state-changed flag when it changes.
void Firmware_SetSaveState(ConfigStore& store, uint16_t state);

}  // namespace qorv::tarvane::simulators
