// Stand-ins for what the current limiters, the limit switches and the limits
// of the control read or call in firmware areas that are not here yet: the
// control step's profile flags and the back-EMF duty estimate word of the
// motor model.
// Each reads or writes the plug-in-wide test switch; an area that arrives
// declares its routine in its own header and deletes its stand-in here.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct FirmwareLimitsStub {
  uint32_t profileFlags;
  uint32_t backEmfWord;
};
extern FirmwareLimitsStub g_firmwareLimitsStub;

// Control step: the profile flag word (bit 6 the trapezoid profile was re-seeded after a position set).
uint32_t& Firmware_ProfileFlags();

// Motor model: the published back-EMF duty estimate word (bits 0-10 the
// estimate, 1/1023 of full duty, signed; bit 11 valid).
uint32_t Firmware_BackEmfDutyWord();

}  // namespace qorv::tarvane::simulators
