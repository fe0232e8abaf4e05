// The element-list config image: the format number 13, three zero bytes, then
// 6-byte elements of a little-endian 16-bit signal id and a little-endian
// 32-bit raw value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace qorv::tarvane6::configs {

inline constexpr uint8_t kElementImageFormat = 13;
inline constexpr size_t kElementImageHeaderSize = 4;
inline constexpr size_t kConfigElementSize = 6;

// The raw value of every signal id in the image. Of elements with the same id
// the first wins; a last element cut short is ignored. The header is not checked.
inline std::map<uint16_t, uint32_t> ReadConfigElements(std::span<const uint8_t> image) {
  std::map<uint16_t, uint32_t> elements;
  for (size_t at = kElementImageHeaderSize; at + kConfigElementSize <= image.size(); at += kConfigElementSize) {
    const uint16_t id = static_cast<uint16_t>(image[at] | image[at + 1] << 8);
    const uint32_t raw = uint32_t{image[at + 2]} | uint32_t{image[at + 3]} << 8 | uint32_t{image[at + 4]} << 16 |
                         uint32_t{image[at + 5]} << 24;
    elements.try_emplace(id, raw);
  }
  return elements;
}

inline void AppendElementImageHeader(std::vector<uint8_t>& image) {
  image.insert(image.end(), {kElementImageFormat, 0, 0, 0});
}

inline void AppendConfigElement(std::vector<uint8_t>& image, uint16_t id, uint32_t raw) {
  image.insert(image.end(), {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(raw),
                             static_cast<uint8_t>(raw >> 8), static_cast<uint8_t>(raw >> 16),
                             static_cast<uint8_t>(raw >> 24)});
}

}  // namespace qorv::tarvane6::configs
