// A two-copy record that a device's firmware keeps in its extension flash
// image, so that it survives a restart of the simulation: each save overwrites
// the older copy block by block (16 bytes at a time, each block read back and
// compared), and a load takes the newest valid copy. The device lays its
// records out and sets each store up over its copy buffers, offsets, tag and
// images.
//
// Image of a record (little-endian): byte 0 the record's tag in the high nibble
// and a save sequence number in the low nibble, byte 1 zero, bytes 2-3 the check
// word that makes the image's 16-bit words sum to 0, then the stored words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qorv::tarvane::simulators {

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

struct StoreHeader {
  uint8_t sequence;  // tag | save sequence
  uint8_t zero;
  uint16_t check;
};

struct FlashStore {
  uint8_t* copies[2];  // the buffers both copies are read into at boot
  uint32_t copyOffsets[2];  // in the extension image
  uint8_t tag;              // tag nibble << 4
  uint16_t saveState;
  uint32_t imageBytes;  // a whole number of blocks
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

// Where a record lies in the extension image: its tag nibble << 4, its size
// (a whole number of blocks) and the offsets of its two copies.
struct FlashStoreLayout {
  uint8_t tag;
  uint32_t bytes;
  uint32_t offsets[2];
};

// Sets a store up over its layout, the two buffers its copies are read into
// at boot and its live, scratch and loaded images; the store's other fields
// are left as they are.
void Firmware_FlashStoreSetup(FlashStore& store, const FlashStoreLayout& layout, uint8_t* copy0, uint8_t* copy1,
                              uint8_t* live, uint8_t* scratch, uint8_t* loaded);

// Loads the newest valid copy of a set-up store (tag nibble and checksum
// valid; copy 2 counts only as the direct sequence successor of copy 1) into
// its loaded image, all zero when none is valid; sets the copy to write next
// and the next sequence number and marks the store loaded. The first load also
// makes it the live image.
void Firmware_FlashStoreLoad(FlashStore& store);
// How a device kind writes and checks a block.
enum class FlashStoreRule : uint8_t {
  // An image that exists but cannot be read is tried again at the next step;
  // the verify compares the block with what the write reported.
  kRetryUnreadable,
  // An image that exists but cannot be read, a failed write and a block that
  // cannot be read back all count as a failed verify; the verify reads the
  // block back from the file.
  kVerifyReadBack,
};

// One step of a set-up store's save state machine. A save starts on a request
// once more than 4 ms have passed since the store's last save and more than
// 9 ms since the device's last flash write (`msSinceFlashWrite`, which a block
// write sets to 0).
void Firmware_FlashStoreStep(FlashStore& store, uint16_t& msSinceFlashWrite,
                             FlashStoreRule rule = FlashStoreRule::kRetryUnreadable);
// Sets saveState, and the state-changed flag when it changes.
void Firmware_SetSaveState(FlashStore& store, uint16_t state);

}  // namespace qorv::tarvane::simulators
