// Stand-ins for what the configuration decoder, the value readout and the
// sensor inputs read of firmware areas that are not here yet: the follower
// state, the feedback readouts and sources and the control step's
// classifiers. Each reads a plug-in-wide test switch whose zero value is the
// start value of what it stands for, or computes what it stands for from the
// configuration.
#pragma once

#include <cstdint>

#include "simulators/motor/value_readout.hpp"

namespace qorv::tarvane::simulators {

struct FirmwareReadoutStub {
  // The effective inversion (configured, or the leader's direction while following).
  bool inverted;
  // The readouts of the selected feedback source (1/4096 rotation, 1/512 rotation per second).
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
  // The calls of Firmware_SetPosition: their number and the last arguments.
  int setPositionCalls;
  float setPositionRotations;
  uint32_t setPositionEvent;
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

// The position (1/4096 sensor rotation), velocity (1/512 per second) and
// acceleration of the selected feedback source.
int32_t Firmware_FeedbackPosition();
int32_t Firmware_FeedbackVelocity();
int32_t Firmware_FeedbackAcceleration();
// Sets the mechanism position in rotations; `event` is the position-set event.
int Firmware_SetPosition(float rotations, uint32_t event);

// The control step's classifiers of a control kind: the loop class (0 none,
// 1 position, 2 velocity) and the output type (0 none, 1 duty, 2 voltage,
// 3 torque current).
uint32_t Firmware_ControlLoopClass(uint32_t kind);
uint32_t Firmware_ControlOutputType(uint32_t kind);

}  // namespace qorv::tarvane::simulators
