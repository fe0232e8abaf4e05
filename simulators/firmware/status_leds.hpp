// The two status LEDs of a device: each LED's pattern, its on and off times
// and its colours. Each device's firmware chooses the pattern from its own
// state; setting one is the same for every device.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// Colour codes are 0 to 3; 0 is dark.
inline constexpr uint32_t kLedDark = 0;

// One LED's pattern: on for `onPasses`, then off for `offPasses` (the period is
// their sum); bits 2-3 of `flags` the colour while on, bits 4-5 the colour
// while off, the other bits are kept.
struct LedChannel {
  uint16_t onPasses;
  uint16_t offPasses;
  uint32_t flags;
};

// LED 1 first.
struct StatusLeds {
  LedChannel leds[2];
};

// One LED: on in `onColour` for `onPasses`, off in `offColour` for `offPasses`.
void Firmware_SetLed(LedChannel& led, uint32_t onColour, uint16_t onPasses, uint32_t offColour, uint16_t offPasses);
// The alternating pattern: LED 1 on in `onColour` for `onPasses` and off in
// `offColour` for `offPasses`; LED 2 the other way round, on in `offColour`
// for `offPasses` and off in `onColour` for `onPasses`.
void Firmware_SetLedPattern(StatusLeds& leds, uint32_t onColour, uint32_t offColour, uint16_t onPasses,
                            uint16_t offPasses);

}  // namespace qorv::tarvane::simulators
