// Element-list config images for tests: the format number, three zero bytes,
// then per element the signal id and the raw value, little-endian.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

// ---- Word images of the config group road --------------------------------------------

// The little-endian word at an image offset.
inline uint32_t ImageWord(const diagnostics::config2::ConfigByteArray& image, size_t offset) {
  uint32_t word = 0;
  for (size_t i = 0; i < 4; ++i) word |= static_cast<uint32_t>(image.data[offset + i]) << (8 * i);
  return word;
}

inline void SetImageWord(diagnostics::config2::ConfigByteArray& image, size_t offset, uint32_t word) {
  for (size_t i = 0; i < 4; ++i) image.data[offset + i] = static_cast<uint8_t>(word >> (8 * i));
}

// An image whose every byte holds the pattern, with the used length set.
inline diagnostics::config2::ConfigByteArray FilledImage(uint8_t pattern, int32_t count = 4096) {
  diagnostics::config2::ConfigByteArray image;
  std::memset(image.data, pattern, sizeof image.data);
  image.count = count;
  return image;
}

// Same used length and the same bytes over the whole capacity.
inline bool SameImage(const diagnostics::config2::ConfigByteArray& a, const diagnostics::config2::ConfigByteArray& b) {
  return a.count == b.count && std::memcmp(a.data, b.data, sizeof a.data) == 0;
}

// The entry of a config document's "Configs" with that "Name" (a test failure
// and a null entry when there is none).
inline nlohmann::json& ConfigEntry(nlohmann::json& document, const std::string& name) {
  for (nlohmann::json& entry : document.at("Configs")) {
    if (entry.at("Name") == name) return entry;
  }
  ADD_FAILURE() << "no group " << name;
  static nlohmann::json none;
  none = nullptr;
  return none;
}

}  // namespace qorv::tarvane::testing
