// Stand-ins for what the readouts, the output side and the value readout read
// of firmware areas that are not here yet: the effective inversion of the
// follower state and the signals the closed loops report. Each reads a
// plug-in-wide test switch whose zero value is the start value of what it
// stands for.
#pragma once

#include <cstdint>

#include "simulators/motor/value_readout.hpp"

namespace qorv::tarvane::simulators {

struct FirmwareReadoutStub {
  // The effective inversion (configured, or the leader's direction while following).
  bool inverted;
  // What the primary and the differential loop report.
  LoopSignals loops[2];
};
extern FirmwareReadoutStub g_firmwareReadoutStub;

// Whether the device counts as inverted.
bool Firmware_EffectiveInversion();

}  // namespace qorv::tarvane::simulators
