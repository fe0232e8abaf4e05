/*
 * Advances a device's millisecond counters one step at a time, so that a state change by the
 * watchdog takes effect within the same call.
 */
#include "simulators/firmware/ms_tick.hpp"

#include "core/convert.h"

namespace qorv::tarvane::simulators {
namespace {

constexpr uint16_t kMsPerSecond = 1000;
static_assert(kFirmwareRunningState == 9);

}  // namespace

void Firmware_MsTick(const MsTickCounters& counters, uint16_t ms) {
  FirmwareStateBlock& machine = *counters.machine;
  for (uint16_t i = 0; i < ms; ++i) {
    // The divider counts in every state, so the first uptime second after entering state 9 can
    // come early: entered at 400, it comes 600 ms later.
    if (++machine.msCounter >= kMsPerSecond) {
      machine.msCounter = 0;
      if (machine.state == kFirmwareRunningState && counters.uptimeSeconds != nullptr) {
        SaturatingIncrement(*counters.uptimeSeconds);
      }
    }
    // Runs before the checks below: in the millisecond it expires, neither the stores nor
    // msSinceFlashWrite count.
    if (machine.timerMs > 0 && --machine.timerMs == 0) machine.state = kBootStart;
    if (Firmware_StoresActive(machine.state)) {
      for (FlashStore* store : counters.stores) {
        if (store == nullptr) continue;
        if ((store->storeFlags & kStoreError) != 0) {
          SaturatingIncrement(store->errorMs);
        } else {
          store->errorMs = 0;
        }
        SaturatingIncrement(store->msSinceSave);
      }
    }
    if (machine.state != kBootStart && counters.msSinceFlashWrite != nullptr) {
      SaturatingIncrement(*counters.msSinceFlashWrite);
    }
    if (counters.dirty != nullptr && *counters.dirty != 0 && counters.dirtyAgeMs != nullptr) {
      SaturatingIncrement(*counters.dirtyAgeMs);
    }
  }
}

}  // namespace qorv::tarvane::simulators
