/*
 * Packs LED times and colours into the channel records, the two-LED pattern being built from two
 * single settings.
 */
#include "simulators/firmware/status_leds.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr uint32_t kOnColourShift = 2;
constexpr uint32_t kOffColourShift = 4;
constexpr uint32_t kColourMask = 0x3;

}  // namespace

void Firmware_SetLed(LedChannel& led, uint32_t onColour, uint16_t onPasses, uint32_t offColour, uint16_t offPasses) {
  led.onPasses = onPasses;
  led.offPasses = offPasses;
  // Colours are cut to two bits: on 1 and off 2 give 1 << 2 | 2 << 4 = 0x24.
  led.flags = (led.flags & ~((kColourMask << kOnColourShift) | (kColourMask << kOffColourShift))) |
              (onColour & kColourMask) << kOnColourShift | (offColour & kColourMask) << kOffColourShift;
}

void Firmware_SetLedPattern(StatusLeds& leds, uint32_t onColour, uint32_t offColour, uint16_t onPasses,
                            uint16_t offPasses) {
  // Swapping both colour and time gives the two LEDs the same period.
  Firmware_SetLed(leds.leds[0], onColour, onPasses, offColour, offPasses);
  Firmware_SetLed(leds.leds[1], offColour, offPasses, onColour, onPasses);
}

}  // namespace qorv::tarvane::simulators
