// KZM firmware images built in a test: a header, then sectors of the size the
// product code gives (2057 bytes for product 28, else 1545), each filled with
// a pattern of its index, at consecutive flash addresses.
#pragma once

#include <cstdint>
#include <vector>

namespace qorv::tarvane::testing {

struct KzmImageSetup {
  uint8_t product = 5;
  uint32_t sectors = 2;
  uint8_t versionMajor = 1;
  uint8_t versionMinor = 2;
  uint8_t descriptionLength = 0;  // the length byte
  uint32_t descriptionBytes = 0;  // text bytes actually written
  uint32_t firstAddress = 0x4000;
};

inline uint32_t KzmDataSize(uint8_t product) { return product == 28 ? 2048 : 1536; }

inline std::vector<uint8_t> KzmImage(const KzmImageSetup& s) {
  std::vector<uint8_t> image = {0xAA, s.versionMajor, s.versionMinor, 0x00, s.product, s.descriptionLength};
  image.insert(image.end(), s.descriptionBytes, 'd');
  const uint32_t size = KzmDataSize(s.product);
  for (uint32_t i = 0; i < s.sectors; ++i) {
    const uint32_t address = s.firstAddress + i * size;
    image.push_back(0xAA);
    for (int shift = 0; shift < 32; shift += 8) image.push_back(static_cast<uint8_t>(address >> shift));
    for (int shift = 0; shift < 32; shift += 8) image.push_back(static_cast<uint8_t>(size >> shift));
    for (uint32_t k = 0; k < size; ++k) image.push_back(static_cast<uint8_t>(i * 7 + k));
  }
  return image;
}

// Offset of sector `index` in an image without description text.
inline size_t KzmSectorOffset(uint8_t product, uint32_t index) { return 6 + size_t{index} * (9 + KzmDataSize(product)); }

}  // namespace qorv::tarvane::testing
