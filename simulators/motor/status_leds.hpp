// The motor controller's choice of its two status LEDs' pattern, made every
// main pass from the device's state (the LED records are the shared ones).
#pragma once

#include <cstdint>

#include "simulators/firmware/status_leds.hpp"

namespace qorv::tarvane::simulators {

// Chooses the pattern of the current instance's state (once per pass with
// elapsed time): the first rule that applies of identification blink, output
// state, faults, limits, the driving duty cycle and the robot-enable frames.
void Led_SelectPattern();
// The pattern of a driving output: the colour of the duty cycle's sign, and a
// blink that quickens with its magnitude (solid at 0 and at full output).
void Led_DutyPattern();

}  // namespace qorv::tarvane::simulators
