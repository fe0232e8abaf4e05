// Stand-ins for the firmware areas the main pass calls that are not here yet,
// grouped by area. Each does nothing, or reads and writes the plug-in-wide
// test switch.
#include "simulators/motor/main_pass_hooks.hpp"

#include "simulators/motor/firmware_instance.hpp"

namespace qorv::tarvane::simulators {

MainPassHookStub g_mainPassHookStub{};

// Status frames.
void Firmware_SendDueStatusFrames() {}

// Peripheral chips and the serial link.
void Firmware_SetRotorSensorReference(uint16_t, uint16_t) {}
void Firmware_RotorSensorStep() {}
void Firmware_SelectCurrentSenseGain() {}
void Firmware_GateDriverStep() {}
void SerialLink_Step() {}
void Firmware_RotorSensorPass(uint16_t) {}
void Firmware_GateDriverPass(uint16_t) {}

// Status LEDs.
void Led_SelectPattern() {}

// What the analog sampling reads of other areas.
uint32_t Firmware_CurrentSenseGainSetting() { return g_mainPassHookStub.currentSenseGainSetting; }

// Motor model. The step gives the readings of a motor at rest: mid-scale
// phase currents and the three fixed readings of the slow channels.
int32_t Firmware_BackEmfDutyEstimate() { return 0; }
void Firmware_MotorModelStep(double) {
  MotorModelState& model = Fw().motorModel;
  model.phaseCurrentReadingA = model.phaseCurrentReadingB = model.phaseCurrentReadingC = 8192.0;
  model.fixedReadings[0] = 930.0;
  model.fixedReadings[1] = 992.0;
  model.fixedReadings[2] = 998.0;
}
void Firmware_StatusValuesStep() {}

// Control.
void Firmware_ControlStep(uint16_t) {}

}  // namespace qorv::tarvane::simulators
