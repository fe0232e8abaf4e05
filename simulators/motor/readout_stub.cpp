#include "simulators/motor/readout_stub.hpp"

namespace qorv::tarvane::simulators {

FirmwareReadoutStub g_firmwareReadoutStub{};

bool Firmware_EffectiveInversion() { return g_firmwareReadoutStub.inverted; }

LoopSignals Firmware_LoopSignals(ControlLoop loop) { return g_firmwareReadoutStub.loops[static_cast<int>(loop)]; }

}  // namespace qorv::tarvane::simulators
