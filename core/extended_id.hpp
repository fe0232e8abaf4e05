// The 29 bits of an extended CAN identifier. Bits 29-31 of an id a caller
// passes are the transport's own flag bits (bit 31 marks an extended frame on
// the adapter's wire), so every send path keeps only these 29 bits of the
// caller's id before it sets flags of its own.
#pragma once

#include <cstdint>

namespace qorv::tarvane::platform::can {

inline constexpr uint32_t kExtendedIdMask = 0x1FFFFFFF;

constexpr uint32_t ExtendedIdBits(uint32_t arbId) { return arbId & kExtendedIdMask; }

}  // namespace qorv::tarvane::platform::can
