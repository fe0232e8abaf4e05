// What the main pass and the received-frame classification call in firmware
// areas that are not here yet. main_pass_hooks_stub.cpp holds a stand-in for
// each, grouped by area; an area that arrives declares its routines in its own
// header and deletes its group of stand-ins (and its fields of the test switch
// below).
#pragma once

#include <cstdint>

#include "simulators/host/sim_device.hpp"

namespace qorv::tarvane::simulators {

// What the status LEDs read of areas not here yet: the control step's tone
// alternation word (1 to 3), the colour the LEDs show while a tone plays.
uint16_t Firmware_ToneAlternation();

// Control: the control step.
void Firmware_ControlStep(uint16_t n);

// The plug-in-wide switch the stand-ins read and write (all zero: no tone).
struct MainPassHookStub {
  uint16_t toneAlternation;
};
extern MainPassHookStub g_mainPassHookStub;

}  // namespace qorv::tarvane::simulators
