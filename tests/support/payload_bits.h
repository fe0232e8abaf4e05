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

// Reads the `bitLength`-bit field at `startBit`, sign-extended when `isSigned`.
inline int64_t ReadBits(const std::vector<uint8_t>& payload, unsigned startBit, unsigned bitLength,
                        bool isSigned = false) {
  uint64_t value = 0;
  for (unsigned k = 0; k < bitLength; ++k) {
    const unsigned n = startBit + k;
    if (((payload.at(n / 8) >> (n % 8)) & 1) != 0) value |= uint64_t{1} << k;
  }
  if (isSigned && bitLength < 64 && ((value >> (bitLength - 1)) & 1) != 0) value |= ~uint64_t{0} << bitLength;
  return static_cast<int64_t>(value);
}

}  // namespace qorv::tarvane6::testing
