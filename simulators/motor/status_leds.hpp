// The two status LEDs of a device: each LED's pattern (on and off times in
// main passes, and its colours), chosen every main pass from the device's state.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// One LED's pattern. Colour codes are 0 to 3; 0 is dark.
struct LedChannel {
  uint16_t onPasses;
  uint16_t offPasses;
  uint32_t flags;  // bits 2-3 the colour while on, bits 4-5 the colour while off
};

// LED A first.
struct StatusLeds {
  LedChannel leds[2];
};

// Chooses the pattern of the current instance's state (once per pass with
// elapsed time): the first rule that applies of identification blink, output
// state, faults, limits, the driving duty cycle and the robot-enable frames.
void Led_SelectPattern();
// LED A on in colour a for c passes and off in colour b for d; LED B the other
// way round, on in colour b for d and off in colour a for c.
void Led_Alternate(uint32_t a, uint32_t b, uint16_t c, uint16_t d);
// The pattern of a driving output: the colour of the duty cycle's sign, and a
// blink that quickens with its magnitude (solid at 0 and at full output).
void Led_DutyPattern();

}  // namespace qorv::tarvane::simulators
