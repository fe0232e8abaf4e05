// Stand-ins for the firmware areas the main pass calls that are not here yet,
// grouped by area. Each does nothing, or reads and writes the plug-in-wide
// test switch.
#include "simulators/motor/main_pass_hooks.hpp"

namespace qorv::tarvane::simulators {

MainPassHookStub g_mainPassHookStub{};

// What the LEDs read of other areas.
uint16_t Firmware_ToneAlternation() { return g_mainPassHookStub.toneAlternation; }

// Control.
void Firmware_ControlStep(uint16_t) {}

}  // namespace qorv::tarvane::simulators
