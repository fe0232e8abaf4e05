// Frame payloads read and written as little-endian words, and the bit fields of a word:
// payload bit n is bit n % 8 of byte n / 8, so bit n of the word at byte 0 is
// payload bit n.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qorv::tarvane::simulators {

// The 16-bit little-endian word at `offset`.
inline uint16_t ReadLe16(const uint8_t* bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

inline uint64_t ReadLe64(const uint8_t* bytes) {
  uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word |= uint64_t{bytes[i]} << (8 * i);
  return word;
}

inline uint32_t ReadLe32(const uint8_t* bytes) {
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) word |= uint32_t{bytes[i]} << (8 * i);
  return word;
}

inline void WriteLe16(uint8_t* bytes, uint16_t value) {
  for (int i = 0; i < 2; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void WriteLe32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void WriteLe64(uint8_t* bytes, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline bool WordBit(uint64_t word, int n) { return ((word >> n) & 1) != 0; }

// Bits first to last of a word (at most 32 of them), and the same field as a
// two's-complement number.
inline uint32_t WordBits(uint64_t word, int first, int last) {
  return static_cast<uint32_t>((word >> first) & ((uint64_t{1} << (last - first + 1)) - 1));
}
inline int32_t WordSigned(uint64_t word, int first, int last) {
  const int up = 63 - last;
  return static_cast<int32_t>(static_cast<int64_t>(word << up) >> (up + first));
}

}  // namespace qorv::tarvane::simulators
