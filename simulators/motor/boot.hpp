// The firmware's initialisation and its state machine. Firmware_Init runs once
// per device (from the host's InitDevice); the state machine then reads both
// copies of the two configuration stores from the extension flash image in
// 16-byte blocks, loads the stores and runs (state 9), saving the stores on
// every step from then on. A state that makes no progress within its 200 ms
// timer restarts the machine from state 0.
#pragma once

#include <cstdint>

#include "simulators/firmware/ms_tick.hpp"

namespace qorv::tarvane::simulators {

// The identity constants every initialisation writes (plug-in-wide): the
// identity service reports them, the thermal model reads the hardware revision
// from the first two bytes of the hardware block.
struct FirmwareIdentityConstants {
  uint16_t word;
  uint8_t block[4];
  uint8_t hardware[4];
};
extern FirmwareIdentityConstants g_firmwareIdentity;
// The hardware revision: the first two bytes of the hardware block (0x0102).
inline uint16_t Firmware_HardwareRevision() {
  return static_cast<uint16_t>(g_firmwareIdentity.hardware[0] << 8 | g_firmwareIdentity.hardware[1]);
}

// Puts the schedule entries of status frames 69 and 70 that do not follow the
// host clock yet onto it: due at the last multiple of their period.
void Firmware_PhaseAlignStatusSchedule();

}  // namespace qorv::tarvane::simulators
