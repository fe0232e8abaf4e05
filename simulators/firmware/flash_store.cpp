#include "simulators/firmware/flash_store.hpp"

#include <cstring>
#include <cerrno>
#include <cstdio>

#include "core/convert.h"
#include "simulators/firmware/flash_records.hpp"
#include "simulators/host/sim_flash.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr uint8_t kTagBits = 0xF0;
constexpr uint8_t kSequenceBits = 0x0F;
// A save starts only when more than this many milliseconds have passed since
// the last save and since the last flash write.
constexpr uint16_t kSaveIntervalMs = 4;
constexpr uint16_t kFlashWriteIntervalMs = 9;
// Verify mismatches above this many set the error flag.
constexpr uint8_t kMismatchLimit = 2;

uint8_t NextSequence(uint8_t tag, uint8_t sequence) {
  return static_cast<uint8_t>(tag | ((sequence + 1) & kSequenceBits));
}

bool ValidCopy(const FlashStore& store, const uint8_t* copy) {
  return (copy[0] & kTagBits) == store.tag && Firmware_Checksum16(copy, store.imageBytes) == 0;
}

// Whether the extension image does not exist yet: a block then goes into an
// all-zero image. An image that exists but was not read is not written back,
// which would wipe the other records. A missing directory on the way counts as
// missing too, as does a regular file where a directory should be. Asked of the
// C library, which builds no path object: a main pass that writes a block
// allocates no C++ objects (stdio may allocate for the open).
bool ExtImageMissing() {
  const SimFlashPath path = SimFlash_ExtFilePath();
  if (path.length == 0) return false;
  errno = 0;
  std::FILE* const file = std::fopen(path.CStr(), "rb");
  if (file != nullptr) {
    std::fclose(file);
    return false;
  }
  return errno == ENOENT || errno == ENOTDIR;
}

void Prepare(FlashStore& store) {
  uint8_t* const live = store.liveImage;
  live[0] = store.nextSequence;
  live[2] = 0;
  live[3] = 0;
  const uint16_t check = Firmware_Checksum16(live, store.imageBytes);
  live[2] = static_cast<uint8_t>(check);
  live[3] = static_cast<uint8_t>(check >> 8);
  std::memcpy(store.scratchImage, live, store.imageBytes);
  store.saveBytes = store.imageBytes;
  store.writePosition = 0;
  store.mismatchCount = 0;
  store.nextSequence = NextSequence(store.tag, store.nextSequence);
  store.blockSource = store.scratchImage;
  Firmware_SetSaveState(store, kSavePrepared);
  store.saveRequest = 0;
}

uint32_t BlockTarget(const FlashStore& store) {
  return store.copyOffsets[store.nextCopy == 1 ? 1 : 0] + store.writePosition;
}

void WriteBlock(FlashStore& store, uint16_t& msSinceFlashWrite) {
  if (store.directMode != nullptr) return;
  const uint32_t target = BlockTarget(store);
  if (target > kFlashPageBytes - kStoreBlockBytes) return;  // not with the layouts above
  uint8_t image[kFlashPageBytes];
  if (SimFlash_ReadExtImage(image) != 0 && !ExtImageMissing()) return;  // tried again at the next step
  std::memcpy(image + target, store.blockSource, kStoreBlockBytes);
  msSinceFlashWrite = 0;
  if (SimFlash_WriteExtImage(image) == 0) {
    std::memcpy(store.lastBlock, store.blockSource, kStoreBlockBytes);
  } else {
    // The flash does not hold the block: the verify fails and it is written again.
    for (uint32_t i = 0; i < kStoreBlockBytes; ++i) store.lastBlock[i] = static_cast<uint8_t>(~store.blockSource[i]);
  }
  Firmware_SetSaveState(store, kSaveVerifying);
}

// The read-back rule: the block goes into the image only when the image was
// read (or does not exist yet); anything that fails is a failed verify.
void WriteBlockReadBack(FlashStore& store, uint16_t& msSinceFlashWrite) {
  if (store.directMode != nullptr) return;
  const uint32_t target = BlockTarget(store);
  if (target > kFlashPageBytes - kStoreBlockBytes) return;  // not with the layouts above
  uint8_t image[kFlashPageBytes];
  if (SimFlash_ReadExtImage(image) != 0 && !ExtImageMissing()) {
    Firmware_SetSaveState(store, kSaveMismatch);  // never overwrite an image that was not read
    return;
  }
  std::memcpy(image + target, store.blockSource, kStoreBlockBytes);
  msSinceFlashWrite = 0;
  if (SimFlash_WriteExtImage(image) != 0) {
    Firmware_SetSaveState(store, kSaveMismatch);
    return;
  }
  std::memcpy(store.lastBlock, store.blockSource, kStoreBlockBytes);
  Firmware_SetSaveState(store, kSaveVerifying);
}

// Reads the block just written back from the file.
bool BlockReadsBack(const FlashStore& store) {
  uint8_t image[kFlashPageBytes];
  if (SimFlash_ReadExtImage(image) != 0) return false;
  return std::memcmp(image + BlockTarget(store), store.blockSource, kStoreBlockBytes) == 0;
}

void FinishBlock(FlashStore& store) {
  store.blockSource += kStoreBlockBytes;
  store.writePosition += kStoreBlockBytes;
  if (store.writePosition < store.saveBytes) {
    Firmware_SetSaveState(store, kSaveWriting);
    return;
  }
  store.msSinceSave = 0;
  store.nextCopy ^= 1;
  store.storeFlags &= ~kStoreError;
  Firmware_SetSaveState(store, kSaveIdle);
}

}  // namespace

void Firmware_SetSaveState(FlashStore& store, uint16_t state) {
  if (store.saveState != state) store.storeFlags |= kStoreStateChanged;
  store.saveState = state;
}

void Firmware_FlashStoreSetup(FlashStore& store, const FlashStoreLayout& layout, uint8_t* copy0, uint8_t* copy1,
                              uint8_t* live, uint8_t* scratch, uint8_t* loaded) {
  store.copies[0] = copy0;
  store.copies[1] = copy1;
  store.copyOffsets[0] = layout.offsets[0];
  store.copyOffsets[1] = layout.offsets[1];
  store.tag = layout.tag;
  store.imageBytes = layout.bytes;
  store.copyCount = 2;
  store.liveImage = live;
  store.scratchImage = scratch;
  store.loadedImage = loaded;
}

void Firmware_FlashStoreLoad(FlashStore& store) {
  const uint32_t bytes = store.imageBytes;
  std::memset(store.loadedImage, 0, bytes);
  uint8_t sequence = 0;
  store.nextCopy = 0;

  // The newer copy of two valid ones has the sequence one above copy 1's.
  const bool first = ValidCopy(store, store.copies[0]);
  const bool second = ValidCopy(store, store.copies[1]);
  if (first) {
    sequence = store.copies[0][0];
    std::memcpy(store.loadedImage, store.copies[0], bytes);
    if (second && (store.copies[1][0] & kSequenceBits) == ((sequence + 1) & kSequenceBits)) {
      sequence = store.copies[1][0];
      std::memcpy(store.loadedImage, store.copies[1], bytes);
    } else {
      store.nextCopy = 1;  // the next save keeps copy 1, the one loaded
    }
  } else if (second) {
    sequence = store.copies[1][0];
    std::memcpy(store.loadedImage, store.copies[1], bytes);
  }

  store.nextSequence = NextSequence(store.tag, sequence);
  store.loaded = 1;
  if (store.initialised == 0) {
    std::memcpy(store.liveImage, store.loadedImage, bytes);
    std::memcpy(store.scratchImage, store.loadedImage, bytes);
    store.initialised = 1;
  } else {
    std::memcpy(store.scratchImage, store.loadedImage, bytes);
  }
}

void Firmware_FlashStoreStep(FlashStore& store, uint16_t& msSinceFlashWrite, FlashStoreRule rule) {
  const bool readBack = rule == FlashStoreRule::kVerifyReadBack;
  if (store.liveImage == nullptr) return;  // not set up yet
  switch (store.saveState) {
    case kSaveIdle:
      if (store.saveRequest != 0 && store.msSinceSave > kSaveIntervalMs &&
          msSinceFlashWrite > kFlashWriteIntervalMs) {
        Prepare(store);
      }
      break;
    case kSavePrepared:
      Firmware_SetSaveState(store, kSaveWriting);
      break;
    case kSaveWriting:
      if (readBack) {
        WriteBlockReadBack(store, msSinceFlashWrite);
      } else {
        WriteBlock(store, msSinceFlashWrite);
      }
      break;
    case kSaveVerifying: {
      const bool same = readBack ? BlockReadsBack(store)
                                 : std::memcmp(store.lastBlock, store.blockSource, kStoreBlockBytes) == 0;
      Firmware_SetSaveState(store, same ? kSaveBlockDone : kSaveMismatch);
      break;
    }
    case kSaveMismatch:
      SaturatingIncrement(store.mismatchCount);
      if (store.mismatchCount > kMismatchLimit) store.storeFlags |= kStoreError;
      Firmware_SetSaveState(store, kSaveWriting);
      break;
    case kSaveBlockDone:
      FinishBlock(store);
      break;
    default:
      Firmware_SetSaveState(store, kSaveIdle);
      break;
  }
}

}  // namespace qorv::tarvane::simulators
