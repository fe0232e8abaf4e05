// Element-list config images for tests: the format number, three zero bytes,
// then per element the signal id and the raw value, little-endian.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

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

}  // namespace qorv::tarvane::testing
