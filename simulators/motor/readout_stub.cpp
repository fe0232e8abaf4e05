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

int32_t Firmware_FeedbackPosition() { return g_firmwareReadoutStub.feedbackPosition; }
int32_t Firmware_FeedbackVelocity() { return g_firmwareReadoutStub.feedbackVelocity; }
int32_t Firmware_FeedbackAcceleration() { return g_firmwareReadoutStub.feedbackAcceleration; }

int Firmware_SetPosition(float rotations, uint32_t event) {
  ++g_firmwareReadoutStub.setPositionCalls;
  g_firmwareReadoutStub.setPositionRotations = rotations;
  g_firmwareReadoutStub.setPositionEvent = event;
  return 0;
}

LoopSignals Firmware_LoopSignals(ControlLoop loop) { return g_firmwareReadoutStub.loops[static_cast<int>(loop)]; }

uint32_t Firmware_ControlLoopClass(uint32_t kind) {
  if (kind <= 3 || kind == 7 || kind == 11 || kind == 15 || kind == 19 || (kind >= 23 && kind <= 27) || kind > 37) {
    return 0;
  }
  if (kind == 5 || kind == 9 || kind == 13 || kind == 17 || kind == 21 || (kind >= 28 && kind <= 32)) return 2;
  return 1;
}

uint32_t Firmware_ControlOutputType(uint32_t kind) {
  if ((kind >= 3 && kind <= 10) || kind == 24 || kind == 28 || kind == 29 || kind == 33 || kind == 34) return 1;
  if ((kind >= 11 && kind <= 18) || kind == 30 || kind == 31 || kind == 35 || kind == 36) return 2;
  if ((kind >= 19 && kind <= 22) || kind == 32 || kind == 37) return 3;
  return 0;
}

}  // namespace qorv::tarvane::simulators
