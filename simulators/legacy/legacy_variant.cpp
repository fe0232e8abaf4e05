/*
 * Turns a filtered sample into a voltage with one rounded fixed-point product, whose factor is the
 * build's constant or, in the Ombrel, comes from the calibration words.
 */
#include "simulators/legacy/legacy_variant.hpp"

#include "simulators/legacy/legacy_diag.hpp"

namespace qorv::tarvane::simulators::legacy {
namespace {

constexpr uint64_t kRound = 32768;
constexpr uint32_t kCalibratedScale = 16777;

// The Ombrel's calibration words.
constexpr int kEnableWord = 0;
constexpr int kDivisorWord = 1;
constexpr int kMultiplierWord = 2;

uint32_t Scale(uint16_t filtered, uint64_t factor) {
  // The 64-bit factor keeps the product from overflowing before the shift: 411 counts with the
  // Brisant scale 489839 give 3072, which is 12 V.
  return static_cast<uint32_t>((filtered * factor + kRound) >> 16);
}

}  // namespace

uint32_t ScaledBusVoltage(uint16_t filtered) {
  if constexpr (kOmbrel) {
    const LegacyCalibrationSet& c = CalibrationSet();
    if (c.valid && c.words[kEnableWord] != 0) {
      const uint32_t divisor = c.words[kDivisorWord];
      if (divisor == 0) return 0;
      return Scale(filtered, uint32_t{c.words[kMultiplierWord]} * kCalibratedScale / divisor);
    }
  }
  return Scale(filtered, kLegacyVariant.busVoltageScale);
}

}  // namespace qorv::tarvane::simulators::legacy
