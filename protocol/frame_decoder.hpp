// Cuts a signal's field out of a received payload and turns it into its physical value.
#pragma once

#include <algorithm>
#include <array>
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
      : data_(data),
        length_(data == nullptr ? 0 : std::min(length, kMaxLength)),
        quickLength_(data == nullptr || length < 8 ? 0 : std::min(length, kMaxLength)),
        quickStarts_(quickLength_ != 0 ? quickLength_ - 7 : 0) {}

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
    } else if (startByte < length_ && length_ >= 8) {
      // Fewer than 8 bytes left: the payload's last 8 bytes, with the bits past the end
      // shifting in as zeros.
      const unsigned window = length_ - 8u;
      word = Load8(data_ + window) >> (8 * (startByte - window) + shift);
    } else if (startByte < length_) {
      // A payload shorter than 8 bytes, zero-padded.
      uint8_t padded[8] = {};
      std::memcpy(padded, data_, length_);
      word = Load8(padded) >> (8 * startByte + shift);
    } else {
      return 0;
    }
    if (bitLength < 64) word &= (uint64_t{1} << bitLength) - 1;
    return word;
  }

  // The descriptor's field as its physical value: raw by kind, times scale plus offset, then
  // raised to the minimum and lowered to the maximum (NaN passes). Kinds Number and
  // Enumerated are not cut from frames: raw 0 and kInvalidInterface. Unknown kinds give raw 0.
  // The fields of the signal table take QuickRaw, every other descriptor Raw; both give the
  // same raw value.
  qorv::tarvane::StatusCode Decode(const signals::SpnDescriptor& descriptor, double* value) const {
    if (value == nullptr) return qorv::tarvane::StatusCode::InvalidParamValue;
    qorv::tarvane::StatusCode status = qorv::tarvane::StatusCode::OK;
    double raw;
    if (!QuickRaw(descriptor, raw)) [[unlikely]] raw = Raw(descriptor, status);
    double result = raw * descriptor.scale + descriptor.offset;
    if (result < descriptor.minimum) result = descriptor.minimum;
    if (result > descriptor.maximum) result = descriptor.maximum;
    *value = result;
    return status;
  }

 private:
  // kLowBits[n]: the n lowest bits set, n = 0 to 64.
  static constexpr std::array<uint64_t, 65> kLowBits = [] {
    std::array<uint64_t, 65> masks{};
    for (unsigned n = 1; n <= 64; ++n) masks[n] = masks[n - 1] << 1 | 1;
    return masks;
  }();

  // The raw value by kind, for any descriptor.
  double Raw(const signals::SpnDescriptor& descriptor, qorv::tarvane::StatusCode& status) const {
    const uint64_t field = ExtractBits(descriptor.startBit, descriptor.bitLength);
    // Signed and float fields are at most 32 bits wide: they are read from the low 32 bits.
    const uint32_t field32 = static_cast<uint32_t>(field);
    const unsigned fill = (32u - descriptor.bitLength) % 32u;
    switch (descriptor.kind) {
      case signals::SpnKind::Signed:
        return static_cast<double>(static_cast<int32_t>(field32 << fill) >> fill);
      case signals::SpnKind::Unsigned:
        return static_cast<double>(field);
      case signals::SpnKind::Float32:
        return static_cast<double>(std::bit_cast<float>(field32 << fill));
      case signals::SpnKind::Bit:
        return field != 0 ? 1.0 : 0.0;
      case signals::SpnKind::Number:
      case signals::SpnKind::Enumerated:
        status = qorv::tarvane::StatusCode::kInvalidInterface;
        return 0.0;
      default:
        return 0.0;
    }
  }

  // Raw, with one 8-byte read and a mask, for the fields the signal table holds: a payload of
  // 8 bytes or more, the start byte inside it, a signed or float32 field of 1 to 32 bits, or
  // an unsigned or bit field of 1 to 57 bits. False, with `raw` unset, for any other
  // descriptor. Positions and widths are widened to size_t before any arithmetic, which keeps
  // the compiler from working on 16-bit registers here.
  bool QuickRaw(const signals::SpnDescriptor& descriptor, double& raw) const {
    const size_t startBit = descriptor.startBit;
    const size_t startByte = startBit / 8;
    const size_t bits = descriptor.bitLength;
    if (bits - 1 >= 57) return false;
    // The 8 bytes from the start byte, or the payload's last 8 bytes when fewer are left. Up
    // to 57 bits the field lies inside them, or runs past the payload's end, where zeros
    // shift in.
    uint64_t fromStart;
    if (startByte < quickStarts_) [[likely]] {
      fromStart = Load8(data_ + startByte) >> (startBit % 8);
    } else if (startByte >= quickLength_) {
      return false;
    } else {
      const size_t window = quickLength_ - 8u;
      fromStart = Load8(data_ + window) >> (startBit - 8 * window);
    }
    const uint64_t mask = kLowBits[bits];
    const uint64_t field = fromStart & mask;
    const signals::SpnKind kind = descriptor.kind;
    const bool isSigned = kind == signals::SpnKind::Signed;
    if (kind == signals::SpnKind::Unsigned || (isSigned && bits <= 32)) [[likely]] {
      // Flipping the sign bit and taking its weight off sign-extends a signed field; an
      // unsigned one, below 2^57, converts from int64_t to the same double as from uint64_t.
      const uint64_t sign = isSigned ? (mask >> 1) + 1 : 0;
      raw = static_cast<double>(static_cast<int64_t>((field ^ sign) - sign));
      return true;
    }
    if (bits > 32) return false;
    if (kind == signals::SpnKind::Float32) {
      raw = static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(field << (32 - bits))));
      return true;
    }
    if (kind == signals::SpnKind::Bit) {
      raw = field != 0 ? 1.0 : 0.0;
      return true;
    }
    return false;
  }

  // The little-endian word of the 8 bytes at `bytes`.
  static uint64_t Load8(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
  }

  const uint8_t* data_;
  uint8_t length_;
  uint8_t quickLength_;  // the length when 8 bytes or more, else 0: QuickRaw reads 8 bytes at once
  uint8_t quickStarts_;  // start bytes below it have 8 bytes from there on: quickLength_ - 7, or 0
};

}  // namespace qorv::tarvane6::networking
