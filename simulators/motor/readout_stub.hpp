// Stand-ins for what the readouts, the output side and the value readout read
// of firmware areas that are not here yet: the effective inversion of the
// follower state. It reads a plug-in-wide test switch whose zero value is the
// start value of what it stands for.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct FirmwareReadoutStub {
  // The effective inversion (configured, or the leader's direction while following).
  bool inverted;
};
extern FirmwareReadoutStub g_firmwareReadoutStub;

// Whether the device counts as inverted.
bool Firmware_EffectiveInversion();

}  // namespace qorv::tarvane::simulators
