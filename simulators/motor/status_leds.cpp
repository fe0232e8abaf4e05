/*
 * Chooses what the status LEDs show from the current instance's state. Led_SelectPattern walks a
 * fixed priority chain and sets the pattern of the first condition that holds, so lower conditions
 * stay hidden while a higher one lasts. When the output is driving and nothing ranks above that,
 * it hands over to Led_DutyPattern, which turns the output duty cycle into a colour and a blink
 * rate.
 */
#include "simulators/motor/status_leds.hpp"

#include <algorithm>
#include <cstdlib>

#include "simulators/motor/control_step.hpp"
#include "simulators/motor/firmware_instance.hpp"

namespace qorv::tarvane::simulators {
namespace {

// Colour codes.
constexpr uint32_t kDark = kLedDark;
constexpr uint32_t kColour1 = 1;
constexpr uint32_t kColour2 = 2;
constexpr uint32_t kColour3 = 3;

// Live fault bits the patterns show.
constexpr uint64_t Bit(int bit) { return uint64_t{1} << bit; }
constexpr uint64_t kHardwareFault = Bit(0);
constexpr uint64_t kFaultsA = Bit(24) | Bit(26);
constexpr uint64_t kFaultsB = Bit(25) | Bit(27) | Bit(28);  // not shown by the Drakmor
constexpr uint64_t kArrangementDisabledFault = Bit(29);
constexpr uint64_t kReverseLimits = Bit(15) | Bit(17);
constexpr uint64_t kForwardLimits = Bit(14) | Bit(16);

// Output states 7 and 14 have patterns of their own.
constexpr int32_t kState7 = 7;
constexpr int32_t kState14 = 14;

// The first this many pump passes, and as long as no robot-enable frame has
// come for this many milliseconds, show their own patterns.
constexpr uint16_t kStartPumpPasses = 100;
constexpr uint8_t kEnableFrameGapMs = 100;

// Quellis: bit 7 of the configured motor word (word 50) lets faults B show first.
constexpr int kMotorWordIndex = 50;
constexpr uint32_t kMotorWordFaultsFirst = 0x80;

constexpr uint16_t kSlow = 300;
// Used with the same colour in both phases, so the LED shows no change.
constexpr uint16_t kSolid = 10;

void SetBoth(uint32_t onColour, uint16_t onPasses, uint32_t offColour, uint16_t offPasses) {
  for (LedChannel& led : Fw().leds.leds) Firmware_SetLed(led, onColour, onPasses, offColour, offPasses);
}

// Both LEDs in one colour for `on` passes, dark for `off`.
void Blink(uint32_t colour, uint16_t on, uint16_t off) { SetBoth(colour, on, kDark, off); }

void FaultPattern() { Blink(kColour3, 75, 450); }
void LimitPattern() { Blink(kColour1, 75, 450); }

bool FaultsFirst(const FirmwareInstance& fw) {
  if constexpr (kDrakmor) {
    return false;
  } else {
    return (fw.stores.imageA.config.words[kMotorWordIndex] & kMotorWordFaultsFirst) != 0;
  }
}

}  // namespace

void Led_DutyPattern() {
  const int32_t duty = std::clamp<int32_t>(Fw().statusValues.outputDutyCycle, -16384, 16384);
  // The division truncates toward zero, so duty words from -16 to 16 give 0; only full scale,
  // 16384, reaches 1023, as 16383 still gives 1022.
  const int32_t d = duty * 1023 / 16384;
  const uint32_t colour = d < 0 ? kColour1 : d > 0 ? kColour2 : kColour3;
  if (d == 0 || d > 1022 || d < -1022) {
    SetBoth(colour, kSolid, colour, kSolid);
    return;
  }
  const int32_t m = std::abs(d);
  // Higher magnitudes blink faster: m = 2 gives k = 19 and 190 passes per phase, m = 512 gives 4
  // and 40. The cap at 535 holds k at 3; without it k would turn negative for large m and wrap in
  // the cast to uint16_t.
  const int32_t k = m <= 1 ? 20 : 19 - ((std::min(m, 535) - 1) >> 5);
  const auto passes = static_cast<uint16_t>(10 * k);
  Blink(colour, passes, passes);
}

void Led_SelectPattern() {
  FirmwareInstance& fw = Fw();
  const int32_t s = fw.output.outputState;
  const uint64_t f = fw.faults.live;
  const bool driving = s == kOutputEnabled || s == kOutputEnabledTone;
  if (fw.diagnostics.blinkCountdownMs > 0) {
    Firmware_SetLedPattern(fw.leds, kColour3, kDark, 25, 100);
  } else if (s == kState7) {
    Blink(kColour2, 70, 30);
  } else if ((f & kHardwareFault) != 0) {
    Firmware_SetLedPattern(fw.leds, kColour1, kColour3, kSlow, kSlow);
  } else if (FaultsFirst(fw) && (f & kFaultsB) != 0) {
    // The configured bit lifts faults B above the start pattern and state 14; otherwise they wait
    // for the later test, below the disabled-arrangement pattern.
    FaultPattern();
  } else if (fw.pumpCounter <= kStartPumpPasses) {
    Firmware_SetLedPattern(fw.leds, kColour1, kDark, kSlow, kSlow);
  } else if (s == kState14) {
    Firmware_SetLedPattern(fw.leds, kColour2, kColour1, kSlow, kSlow);
  } else if ((f & kFaultsA) != 0) {
    FaultPattern();
  } else if (driving && (f & kArrangementDisabledFault) != 0) {
    Firmware_SetLedPattern(fw.leds, kColour3, kColour2, kSlow, kSlow);
  } else if ((!kDrakmor && (f & kFaultsB) != 0) || s == kOutputFault) {
    FaultPattern();
  } else if ((f & (kReverseLimits | kForwardLimits)) != 0) {
    LimitPattern();
  } else if ((s == kOutputReady || s == kOutputEnabled) && Firmware_CurrentOutputMode() == kBridgeTone) {
    // This branch must precede the driving one: kOutputEnabled satisfies both, and the duty
    // pattern would hide the tone colours.
    const uint32_t colour = Firmware_ToneAlternation();
    SetBoth(colour, kSolid, colour, kSolid);
  } else if (driving) {
    Led_DutyPattern();
  } else if (fw.mainPass.msSinceEnableFrame >= kEnableFrameGapMs) {
    Firmware_SetLedPattern(fw.leds, kColour3, kDark, kSlow, kSlow);
  } else {
    Blink(kColour3, kSlow, kSlow);
  }
}

}  // namespace qorv::tarvane::simulators
