/*
 * Answers the inversion query from one shared flag, false until set.
 */
#include "simulators/motor/readout_stub.hpp"

namespace qorv::tarvane::simulators {

FirmwareReadoutStub g_firmwareReadoutStub{};

bool Firmware_EffectiveInversion() { return g_firmwareReadoutStub.inverted; }

}  // namespace qorv::tarvane::simulators
