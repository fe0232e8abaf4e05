// Cuts a signal's field out of a received payload and turns it into its physical value.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "protocol/spn_descriptor.hpp"

namespace qorv::tarvane6::networking {

// A view of one received payload: the bytes and their count. Payload bit n is bit n % 8 of
// byte n / 8; no byte at or past the length is read, and bits there read as 0.
class FrameDecoder {
 public:
  static constexpr uint8_t kMaxLength = 64;

  // Lengths above 64, the largest CAN FD payload, count as 64; a null payload as length 0.
  FrameDecoder(const uint8_t* data, uint8_t length)
      : data_(data), length_(data == nullptr ? 0 : std::min(length, kMaxLength)) {}

  // The unsigned field of `bitLength` bits (all 64 for 64 or more) whose least significant
  // bit is `startBit`; 0 when the start byte is not inside the payload.
  uint64_t ExtractBits(uint16_t startBit, uint16_t bitLength) const {
    const unsigned startByte = startBit / 8u;
    const unsigned shift = startBit % 8u;
    uint64_t word;
    if (startByte + 8 <= length_) {
      word = Load8(data_ + startByte) >> shift;
      // A field wider than the word's remaining bits continues in the ninth byte.
      if (shift != 0 && shift + bitLength > 64 && startByte + 8 < length_) {
        word |= static_cast<uint64_t>(data_[startByte + 8]) << (64 - shift);
      }
    } else if (startByte < length_) {
      // Fewer than 8 bytes left: the last 8 bytes of the payload (or all of a shorter one,
      // zero-padded), with the bits past the end shifting in as zeros.
      const unsigned window = length_ >= 8 ? length_ - 8u : 0u;
      uint8_t padded[8] = {};
      std::memcpy(padded, data_ + window, std::min<unsigned>(length_, 8u));
      word = Load8(padded) >> (8 * (startByte - window) + shift);
    } else {
      return 0;
    }
    if (bitLength < 64) word &= (uint64_t{1} << bitLength) - 1;
    return word;
  }

  // The descriptor's field as its physical value: raw by kind, times scale plus offset, then
  // raised to the minimum and lowered to the maximum (NaN passes). Kinds Number and
  // Enumerated are not cut from frames: raw 0 and kInvalidInterface. Unknown kinds give raw 0.
  qorv::tarvane::StatusCode Decode(const signals::SpnDescriptor& descriptor, double* value) const {
    if (value == nullptr) return qorv::tarvane::StatusCode::InvalidParamValue;
    qorv::tarvane::StatusCode status = qorv::tarvane::StatusCode::OK;
    const uint64_t field = ExtractBits(descriptor.startBit, descriptor.bitLength);
    // Signed and float fields are at most 32 bits wide: they are read from the low 32 bits.
    const uint32_t field32 = static_cast<uint32_t>(field);
    const unsigned fill = (32u - descriptor.bitLength) % 32u;
    double raw = 0.0;
    switch (descriptor.kind) {
      case signals::SpnKind::Signed:
        raw = static_cast<double>(static_cast<int32_t>(field32 << fill) >> fill);
        break;
      case signals::SpnKind::Unsigned:
        raw = static_cast<double>(field);
        break;
      case signals::SpnKind::Float32:
        raw = static_cast<double>(std::bit_cast<float>(field32 << fill));
        break;
      case signals::SpnKind::Bit:
        raw = field != 0 ? 1.0 : 0.0;
        break;
      case signals::SpnKind::Number:
      case signals::SpnKind::Enumerated:
        status = qorv::tarvane::StatusCode::kInvalidInterface;
        break;
      default:
        break;
    }
    double result = raw * descriptor.scale + descriptor.offset;
    if (result < descriptor.minimum) result = descriptor.minimum;
    if (result > descriptor.maximum) result = descriptor.maximum;
    *value = result;
    return status;
  }

 private:
  // The little-endian word of the 8 bytes at `bytes`.
  static uint64_t Load8(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
  }

  const uint8_t* data_;
  uint8_t length_;
};

}  // namespace qorv::tarvane6::networking
