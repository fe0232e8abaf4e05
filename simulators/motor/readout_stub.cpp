#include "simulators/motor/readout_stub.hpp"

#include "simulators/motor/config_image.hpp"
#include "simulators/motor/firmware_instance.hpp"

namespace qorv::tarvane::simulators {

FirmwareReadoutStub g_firmwareReadoutStub{};

bool Firmware_EffectiveInversion() { return g_firmwareReadoutStub.inverted; }

int32_t Firmware_RotorPosition() {
  const int64_t count = Fw().sensorInputs.rotor.position;
  // The Quellis count is 1792 per rotation, the Drakmor count 2048.
  const int64_t position = kDrakmor ? 2 * count : 2 * (count * 8 / 7);
  return static_cast<int32_t>(position);
}

int32_t Firmware_RotorVelocity() { return g_firmwareReadoutStub.rotorVelocity; }
int32_t Firmware_DiffAveragePosition() { return g_firmwareReadoutStub.diffAveragePosition; }
int32_t Firmware_DiffAverageVelocity() { return g_firmwareReadoutStub.diffAverageVelocity; }
int32_t Firmware_DiffDifferencePosition() { return g_firmwareReadoutStub.diffDifferencePosition; }
int32_t Firmware_DiffDifferenceVelocity() { return g_firmwareReadoutStub.diffDifferenceVelocity; }

LoopSignals Firmware_LoopSignals(ControlLoop loop) { return g_firmwareReadoutStub.loops[static_cast<int>(loop)]; }

}  // namespace qorv::tarvane::simulators
