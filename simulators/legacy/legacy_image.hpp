// The configuration image the diagnostic services read and write in one go:
// 89 little-endian 32-bit words (356 bytes), word 0 the format word 2, then
// one word per setting in a fixed order; slot s of the gains takes nine words
// from byte 136 + 36 * s. It is built and applied mostly through the
// parameters, so their conversions and limits hold. Works on CurrentDevice.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qorv::tarvane::simulators::legacy {

inline constexpr size_t kConfigImageBytes = 356;
inline constexpr int32_t kConfigImageFormat = 2;
// Byte offsets of the words that the write service treats on its own.
inline constexpr size_t kImageFormatWord = 0;
inline constexpr size_t kImageNeutralMode = 4;

struct LegacyConfigImage {
  uint8_t bytes[kConfigImageBytes];

  int32_t Word(size_t offset) const;
  void SetWord(size_t offset, int32_t value);
};

// Writes words 1 to 88 from the current configuration; the caller sets word 0.
void BuildConfigImage(LegacyConfigImage& image);
// Writes the settings of words 2 to 88 back (words 0 and 1 are left to the
// caller), then lets the next five pages follow at the short spacing.
void ApplyConfigImage(const LegacyConfigImage& image);

}  // namespace qorv::tarvane::simulators::legacy
