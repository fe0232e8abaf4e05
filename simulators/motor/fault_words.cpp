/*
 * Keeps the live fault word and its stored sticky form in step: a change to a live bit is folded
 * into the sticky word, where bits accumulate until the clear frame removes them.
 */
#include "simulators/motor/fault_words.hpp"

#include <algorithm>
#include <cstring>

#include "simulators/firmware/status_payloads.hpp"
#include "simulators/motor/firmware_instance.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr int kFaultBits = 64;
// The clear command clears this much of the fault history after the sticky word.
constexpr size_t kClearedHistoryBytes = std::min<size_t>(3 * sizeof(uint64_t), kFaultHistoryBytes);

}  // namespace

void Firmware_SetFaultBit(int bit, bool on) {
  if (bit < 0 || bit >= kFaultBits) return;
  uint64_t& live = Fw().faults.live;
  const uint64_t mask = uint64_t{1} << bit;
  live = on ? live | mask : live & ~mask;
  Firmware_UpdateStickyFaults();
}

void Firmware_RaiseStickyFaults(uint64_t bits) {
  FirmwareInstance& fw = Fw();
  uint64_t& sticky = fw.stores.imageB.stickyFaults;
  const uint64_t updated = sticky | bits;
  // A fault that stays in force is raised again and again; returning here keeps that from
  // requesting a save each time.
  if (updated == sticky) return;
  sticky = updated;
  fw.stores.b.saveRequest = kSaveRequestB;
}

void Firmware_UpdateStickyFaults() { Firmware_RaiseStickyFaults(Fw().faults.live & kStickyFaultBits); }

void Firmware_ClearStickyFaultsFrame() {
  FirmwareInstance& fw = Fw();
  StoreBImage& image = fw.stores.imageB;
  // The live word is not touched, so a fault still in force becomes sticky again at the next
  // update.
  image.stickyFaults &= ~kStickyFaultBits;
  std::memset(image.faultHistory, 0, kClearedHistoryBytes);
  fw.stores.b.saveRequest = kSaveRequestB;
}

uint16_t Firmware_FaultWordsFrame(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry) {
  if (instance == nullptr || entry == nullptr) return 0;
  return Firmware_FaultFrame(data, entry->maxLength, instance->faults.live, instance->stores.imageB.stickyFaults);
}

}  // namespace qorv::tarvane::simulators
