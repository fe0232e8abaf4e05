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

}  // namespace qorv::tarvane::simulators
