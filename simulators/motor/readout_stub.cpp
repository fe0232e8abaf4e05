#include "simulators/motor/readout_stub.hpp"

#include "simulators/motor/firmware_instance.hpp"

namespace qorv::tarvane::simulators {

FirmwareReadoutStub g_firmwareReadoutStub{};

uint32_t Config_QuadratureWord() { return g_firmwareReadoutStub.quadratureWord; }

int32_t Config_AbsoluteSensorOffset() { return g_firmwareReadoutStub.absoluteSensorOffset; }

bool Firmware_EffectiveInversion() { return g_firmwareReadoutStub.inverted; }

int32_t Firmware_RotorPosition() {
  const int64_t count = Fw().sensorInputs.rotor.position;
  // The Quellis count is 1792 per rotation, the Drakmor count 2048.
  const int64_t position = kDrakmor ? 2 * count : 2 * (count * 8 / 7);
  return static_cast<int32_t>(position);
}

}  // namespace qorv::tarvane::simulators
