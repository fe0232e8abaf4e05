/*
 * Binds the current instance's two stores to their flash layouts, copy buffers, live images and
 * work buffers, and tells the boot reader where each stored copy goes. The copy buffers are shared
 * by all instances, while images, scratch and loaded buffers belong to one instance. Both
 * functions use the same layouts and buffers, so bytes read through a copy's description land
 * where its store was set up to find them.
 */
#include "simulators/motor/config_store.hpp"

#include "simulators/host/sim_flash.hpp"
#include "simulators/motor/firmware_instance.hpp"

namespace qorv::tarvane::simulators {
namespace {

// Both copies of each store, read from the extension image while a device
// boots (plug-in-wide).
uint8_t g_copiesA[2][kStoreABytes];
uint8_t g_copiesB[2][kStoreBBytes];

constexpr FlashStoreLayout kLayoutA = {kDrakmor ? 0xE0 : 0xD0, kStoreABytes, {0, kStoreABytes}};
// Store B follows both copies of store A: offsets 416 and 464, or 384 and 448 on Drakmor, ending
// at 512 either way.
constexpr FlashStoreLayout kLayoutB = {0xC0, kStoreBBytes, {2 * kStoreABytes, 2 * kStoreABytes + kStoreBBytes}};
static_assert(kLayoutB.offsets[1] + kStoreBBytes <= kFlashPageBytes);

template <size_t N>
void Setup(FlashStore& store, const FlashStoreLayout& layout, uint8_t (&copies)[2][N], uint8_t* live, uint8_t* scratch,
           uint8_t* loaded) {
  static_assert(N % kStoreBlockBytes == 0);
  Firmware_FlashStoreSetup(store, layout, copies[0], copies[1], live, scratch, loaded);
}

}  // namespace

StoreCopy Firmware_StoreCopy(int index) {
  switch (index) {
    case 0: return {g_copiesB[0], kLayoutB.offsets[0], kStoreBBytes};
    case 1: return {g_copiesB[1], kLayoutB.offsets[1], kStoreBBytes};
    case 2: return {g_copiesA[0], kLayoutA.offsets[0], kStoreABytes};
    // Index 3, but an out-of-range index also lands here without an error.
    default: return {g_copiesA[1], kLayoutA.offsets[1], kStoreABytes};
  }
}

void Firmware_SetupConfigStores() {
  ConfigStores& stores = Fw().stores;
  Setup(stores.a, kLayoutA, g_copiesA, reinterpret_cast<uint8_t*>(&stores.imageA), stores.scratchA, stores.loadedA);
  Setup(stores.b, kLayoutB, g_copiesB, reinterpret_cast<uint8_t*>(&stores.imageB), stores.scratchB, stores.loadedB);
}

}  // namespace qorv::tarvane::simulators
