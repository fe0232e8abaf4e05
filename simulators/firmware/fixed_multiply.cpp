/*
 * Multiplies by summing shifted 16-bit partial products, so no 64-bit arithmetic is needed.
 */
#include "simulators/firmware/fixed_multiply.hpp"

namespace qorv::tarvane::simulators {

int32_t Firmware_FixedMulShift22(int32_t a, uint32_t b) {
  // Negating as unsigned keeps INT32_MIN defined: its magnitude becomes 0x80000000.
  const uint32_t m = a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
  const uint32_t mh = m >> 16;
  const uint32_t ml = m & 0xFFFF;
  const uint32_t bh = b >> 16;
  const uint32_t bl = b & 0xFFFF;
  // With a = 3 and b = 0x400000 (gain 1), only ml * bh = 192 remains, and 192 >> 6 = 3.
  const uint32_t r = ((mh * bh) << 10) + ((ml * bh + mh * bl) >> 6) + ((ml * bl) >> 22);
  return static_cast<int32_t>(a < 0 ? 0u - r : r);
}

}  // namespace qorv::tarvane::simulators
