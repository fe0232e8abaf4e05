// Stand-in for what the limit switches read and clear of a firmware area that
// is not here yet: the control step's profile flags. It reads and writes the
// plug-in-wide test switch; the control step declares the routine in its own
// header when it arrives and deletes the stand-in here.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct FirmwareLimitsStub {
  uint32_t profileFlags;
};
extern FirmwareLimitsStub g_firmwareLimitsStub;

// Control step: the profile flag word (bit 6 the trapezoid profile was re-seeded after a position set).
uint32_t& Firmware_ProfileFlags();

}  // namespace qorv::tarvane::simulators
