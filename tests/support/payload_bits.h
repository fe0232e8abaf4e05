// Builds frame payloads bit by bit, as the payload numbering says: payload bit n is bit n % 8
// of byte n / 8, and a field's bit k lies in payload bit startBit + k.
#pragma once

#include <cstdint>
#include <vector>

namespace qorv::tarvane6::testing {

// Writes the low `bitLength` bits of `value` into the payload at `startBit`; a negative
// value goes in as its two's complement.
inline void PlaceBits(std::vector<uint8_t>& payload, unsigned startBit, unsigned bitLength, uint64_t value) {
  for (unsigned k = 0; k < bitLength; ++k) {
    const unsigned n = startBit + k;
    const uint8_t mask = static_cast<uint8_t>(1u << (n % 8));
    if ((value >> k) & 1) {
      payload[n / 8] |= mask;
    } else {
      payload[n / 8] &= static_cast<uint8_t>(~mask);
    }
  }
}

inline void PlaceBits(std::vector<uint8_t>& payload, unsigned startBit, unsigned bitLength, int64_t value) {
  PlaceBits(payload, startBit, bitLength, static_cast<uint64_t>(value));
}

}  // namespace qorv::tarvane6::testing
