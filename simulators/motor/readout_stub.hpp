// Stand-ins for what the sensor inputs read of the configuration image, the
// follower state and the feedback readouts, until those are here. Each reads
// a plug-in-wide test switch whose zero value is the factory default.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct FirmwareReadoutStub {
  // The quadrature configuration word: bits 0-19 the edges per rotation
  // (0 = the default 4096), bit 20 the sensor phase.
  uint32_t quadratureWord;
  // The absolute sensor offset: signed 12 bits, 2048 per rotation.
  int32_t absoluteSensorOffset;
  // The effective inversion (configured, or the leader's direction while following).
  bool inverted;
};
extern FirmwareReadoutStub g_firmwareReadoutStub;

// The configured quadrature word (edges per rotation in bits 0-19, the sensor
// phase in bit 20).
uint32_t Config_QuadratureWord();
// The configured absolute sensor offset, 2048 per rotation (-2048 to 2047).
int32_t Config_AbsoluteSensorOffset();
// Whether the device counts as inverted.
bool Firmware_EffectiveInversion();
// The rotor position readout, 1/4096 rotation: the rotor sensor's count
// without offset or inversion.
int32_t Firmware_RotorPosition();

}  // namespace qorv::tarvane::simulators
