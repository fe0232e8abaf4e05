// Element-list config images for tests: the format number, three zero bytes,
// then per element the signal id and the raw value, little-endian.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "diagnostics/config_byte_array.hpp"

namespace qorv::tarvane::testing {

inline std::vector<uint8_t> ElementImage(const std::vector<std::pair<uint16_t, uint32_t>>& elements,
                                         uint8_t format = 13) {
  std::vector<uint8_t> image = {format, 0, 0, 0};
  for (const auto& [id, raw] : elements) {
    image.push_back(static_cast<uint8_t>(id));
    image.push_back(static_cast<uint8_t>(id >> 8));
    for (int shift = 0; shift < 32; shift += 8) image.push_back(static_cast<uint8_t>(raw >> shift));
  }
  return image;
}

// A config image holding ElementImage(elements, format), as much of it as
// fits, with the used length `count` (all bytes copied when negative).
inline diagnostics::config2::ConfigByteArray ConfigImage(const std::vector<std::pair<uint16_t, uint32_t>>& elements,
                                                         uint8_t format = 13, int32_t count = -1) {
  const std::vector<uint8_t> bytes = ElementImage(elements, format);
  diagnostics::config2::ConfigByteArray image;
  const size_t copied = std::min(bytes.size(), sizeof image.data);
  std::memcpy(image.data, bytes.data(), copied);
  image.count = count < 0 ? static_cast<int32_t>(copied) : count;
  return image;
}

// The used bytes of a config image.
inline std::vector<uint8_t> UsedBytes(const diagnostics::config2::ConfigByteArray& image) {
  return std::vector<uint8_t>(image.data, image.data + image.count);
}

}  // namespace qorv::tarvane::testing
