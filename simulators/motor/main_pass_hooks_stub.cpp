// Stand-ins for the firmware areas the main pass calls that are not here yet,
// grouped by area. Each does nothing, or reads and writes the plug-in-wide
// test switch.
#include "simulators/motor/main_pass_hooks.hpp"

#include "simulators/motor/firmware_instance.hpp"

namespace qorv::tarvane::simulators {

MainPassHookStub g_mainPassHookStub{};

// What the LEDs read of other areas.
uint16_t Firmware_ToneAlternation() { return g_mainPassHookStub.toneAlternation; }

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
