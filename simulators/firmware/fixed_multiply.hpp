// The firmware's fixed-point gain multiply, shared by every controller
// firmware: a signed value times an unsigned 32-bit gain in 1/2^22.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// a × b / 2^22 from 16-bit partial products in unsigned 32-bit arithmetic, each
// partial product truncated by itself, negated for a negative a.
int32_t Firmware_FixedMulShift22(int32_t a, uint32_t b);

}  // namespace qorv::tarvane::simulators
