// Stand-ins for what the configuration decoder, the value readout and the
// sensor inputs read of firmware areas that are not here yet: the follower
// state and the feedback readouts. Each reads a plug-in-wide test switch whose zero value is the
// start value of what it stands for, or computes what it stands for from the
// configuration.
#pragma once

#include <cstdint>

#include "simulators/motor/value_readout.hpp"

namespace qorv::tarvane::simulators {

struct FirmwareReadoutStub {
  // The effective inversion (configured, or the leader's direction while following).
  bool inverted;
  // The own-sensor readouts of the feedback source (1/4096 rotation, 1/512
  // rotation per second, 1/4 rotation per second squared).
  int32_t feedbackPosition;
  int32_t feedbackVelocity;
  int32_t feedbackAcceleration;
  // The rotor velocity readout, 1/512 rotation per second.
  int32_t rotorVelocity;
  // The differential readouts.
  int32_t diffAveragePosition;
  int32_t diffAverageVelocity;
  int32_t diffDifferencePosition;
  int32_t diffDifferenceVelocity;
  // What the primary and the differential loop report.
  LoopSignals loops[2];
};
extern FirmwareReadoutStub g_firmwareReadoutStub;

// Whether the device counts as inverted.
bool Firmware_EffectiveInversion();
// The rotor position readout, 1/4096 rotation: the rotor sensor's count
// without offset or inversion.
int32_t Firmware_RotorPosition();
// The rotor velocity readout, 1/512 rotation per second.
int32_t Firmware_RotorVelocity();
// The differential readouts.
int32_t Firmware_DiffAveragePosition();
int32_t Firmware_DiffAverageVelocity();
int32_t Firmware_DiffDifferencePosition();
int32_t Firmware_DiffDifferenceVelocity();

}  // namespace qorv::tarvane::simulators
