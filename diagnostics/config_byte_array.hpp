// A device's raw config image as the diagnostics config routes read and write it.
#pragma once

#include <cstdint>

namespace qorv::tarvane::diagnostics::config2 {

inline constexpr int32_t kConfigByteArrayCapacity = 4096;

struct ConfigByteArray {
  uint8_t data[kConfigByteArrayCapacity] = {};
  // Bytes of `data` in use, from its start; never above the capacity.
  int32_t count = 0;
};
static_assert(sizeof(ConfigByteArray) == kConfigByteArrayCapacity + sizeof(int32_t),
              "the data area is followed directly by the used length");

}  // namespace qorv::tarvane::diagnostics::config2
