// The configuration image: the device's configuration packed into 32-bit
// little-endian words, every setting encoded so that an all-zero image is the
// factory default. Configuration store A keeps it in flash.
#pragma once

#include <cstdint>

#include "simulators/motor/motor_variant.hpp"

namespace qorv::tarvane::simulators {

// 52 words (208 bytes); the Drakmor 48 (192 bytes).
inline constexpr int kConfigImageWords = kDrakmor ? 48 : 52;

struct ConfigImage {
  uint32_t words[kConfigImageWords];
};

// The timesync period in milliseconds: bits 27-31 of word 44.
inline uint16_t Config_TimesyncPeriodMs(const ConfigImage& image) {
  return static_cast<uint16_t>(image.words[44] >> 27);
}

}  // namespace qorv::tarvane::simulators
