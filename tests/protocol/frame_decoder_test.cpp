#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "protocol/frame_decoder.hpp"
#include "tests/support/payload_bits.h"

using qorv::tarvane::StatusCode;
using qorv::tarvane6::networking::FrameDecoder;
using qorv::tarvane6::signals::SpnDescriptor;
using qorv::tarvane6::signals::SpnKind;

namespace {

// Bit by bit, as the payload numbering says.
uint64_t ReferenceBits(const std::vector<uint8_t>& payload, unsigned startBit, unsigned bitLength) {
  if (startBit / 8 >= payload.size()) return 0;
  uint64_t value = 0;
  for (unsigned k = 0; k < std::min(bitLength, 64u); ++k) {
    const unsigned n = startBit + k;
    if (n / 8 < payload.size() && ((payload[n / 8] >> (n % 8)) & 1) != 0) value |= uint64_t{1} << k;
  }
  return value;
}

// Puts `value` into the payload at the placement, little-endian.
void Place(std::vector<uint8_t>& payload, unsigned startBit, unsigned bitLength, uint64_t value) {
  qorv::tarvane6::testing::PlaceBits(payload, startBit, bitLength, value);
}

SpnDescriptor Field(SpnKind kind, uint16_t startBit, uint16_t bitLength, double scale = 1.0, double offset = 0.0,
                    double minimum = -1e300, double maximum = 1e300) {
  SpnDescriptor d;
  d.kind = kind;
  d.startBit = startBit;
  d.bitLength = bitLength;
  d.scale = scale;
  d.offset = offset;
  d.minimum = minimum;
  d.maximum = maximum;
  return d;
}

double DecodeOk(const std::vector<uint8_t>& payload, const SpnDescriptor& d) {
  double value = -12345.0;
  EXPECT_EQ(FrameDecoder(payload.data(), static_cast<uint8_t>(payload.size())).Decode(d, &value), StatusCode::OK);
  return value;
}

TEST(FrameDecoder, ExtractBitsMatchesTheBitNumbering) {
  // Payloads of exactly their length on the heap, so that a read past it is caught.
  std::mt19937 random(12345);
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> payload(random() % 65);
    for (uint8_t& byte : payload) byte = static_cast<uint8_t>(random());
    const uint16_t startBit = static_cast<uint16_t>(random() % 530);
    const uint16_t bitLength = static_cast<uint16_t>(random() % 70);
    const FrameDecoder decoder(payload.data(), static_cast<uint8_t>(payload.size()));
    ASSERT_EQ(decoder.ExtractBits(startBit, bitLength), ReferenceBits(payload, startBit, bitLength))
        << "length " << payload.size() << " start " << startBit << " bits " << bitLength;
  }
}

// The field rules, written out: raw by kind from the bit-by-bit field (signed and float fields
// read from its low 32 bits), then scale, offset, minimum and maximum.
StatusCode ReferenceDecode(const std::vector<uint8_t>& payload, const SpnDescriptor& d, double* value) {
  const uint64_t field = ReferenceBits(payload, d.startBit, d.bitLength);
  const uint32_t low = static_cast<uint32_t>(field);
  const unsigned fill = (32u - d.bitLength) % 32u;
  StatusCode status = StatusCode::OK;
  double raw = 0.0;
  switch (d.kind) {
    case SpnKind::Signed:
      raw = static_cast<int32_t>(low << fill) >> fill;
      break;
    case SpnKind::Unsigned:
      raw = static_cast<double>(field);
      break;
    case SpnKind::Float32:
      raw = std::bit_cast<float>(low << fill);
      break;
    case SpnKind::Bit:
      raw = field != 0 ? 1.0 : 0.0;
      break;
    case SpnKind::Number:
    case SpnKind::Enumerated:
      status = StatusCode::kInvalidInterface;
      break;
    default:
      break;
  }
  double result = raw * d.scale + d.offset;
  if (result < d.minimum) result = d.minimum;
  if (result > d.maximum) result = d.maximum;
  *value = result;
  return status;
}

TEST(FrameDecoder, DecodeMatchesTheFieldRules) {
  // Table-like fields and any others, on payloads of exactly their length on the heap.
  std::mt19937 random(54321);
  const uint16_t widths[] = {1, 2, 8, 12, 18, 31, 32, 33, 40, 48, 57, 58, 63, 64, 0, 70};
  const double scales[] = {1.0, 0.01, -0.25, 0.000256};
  const double offsets[] = {0.0, 4.0, -1.5};
  for (int round = 0; round < 40000; ++round) {
    std::vector<uint8_t> payload(random() % 65);
    for (uint8_t& byte : payload) byte = static_cast<uint8_t>(random());
    SpnDescriptor d;
    d.kind = static_cast<SpnKind>(random() % 8);
    d.startBit = static_cast<uint16_t>(random() % (8 * payload.size() + 24));
    d.bitLength = random() % 2 != 0 ? widths[random() % std::size(widths)] : static_cast<uint16_t>(random() % 70);
    d.scale = scales[random() % std::size(scales)];
    d.offset = offsets[random() % std::size(offsets)];
    d.minimum = random() % 4 == 0 ? -1e300 : -100.0 * (random() % 100);
    d.maximum = random() % 4 == 0 ? 1e300 : 100.0 * (random() % 100);
    double expected = 0.0;
    double got = -12345.0;
    const StatusCode expectedStatus = ReferenceDecode(payload, d, &expected);
    const FrameDecoder decoder(payload.data(), static_cast<uint8_t>(payload.size()));
    ASSERT_EQ(decoder.Decode(d, &got), expectedStatus);
    ASSERT_TRUE(std::bit_cast<uint64_t>(got) == std::bit_cast<uint64_t>(expected) ||
                (std::isnan(got) && std::isnan(expected)))
        << "length " << payload.size() << " kind " << static_cast<int>(d.kind) << " start " << d.startBit
        << " bits " << d.bitLength << ": " << got << " != " << expected;
  }
}

TEST(FrameDecoder, ExtractBitsAtTheEdges) {
  const std::vector<uint8_t> full(8, 0xFF);
  const FrameDecoder decoder(full.data(), 8);
  EXPECT_EQ(decoder.ExtractBits(56, 16), 0xFFu);  // bits past the length read as 0
  EXPECT_EQ(decoder.ExtractBits(64, 8), 0u);      // start byte not inside the payload
  EXPECT_EQ(decoder.ExtractBits(0, 64), UINT64_MAX);
  EXPECT_EQ(decoder.ExtractBits(0, 200), UINT64_MAX);
  EXPECT_EQ(decoder.ExtractBits(3, 0), 0u);
  EXPECT_EQ(FrameDecoder(full.data(), 0).ExtractBits(0, 8), 0u);
  EXPECT_EQ(FrameDecoder(nullptr, 8).ExtractBits(0, 8), 0u);

  // Start bit 511 of a 64-byte payload, and a length above 64 counting as 64.
  uint8_t frame[80] = {};
  frame[63] = 0x80;
  frame[64] = 0xFF;
  EXPECT_EQ(FrameDecoder(frame, 64).ExtractBits(511, 8), 1u);
  EXPECT_EQ(FrameDecoder(frame, 255).ExtractBits(511, 8), 1u);
  EXPECT_EQ(FrameDecoder(frame, 255).ExtractBits(512, 8), 0u);

  // A field crossing into a ninth byte.
  std::vector<uint8_t> nine(9, 0);
  nine[0] = 0xF0;
  nine[8] = 0x0A;
  EXPECT_EQ(FrameDecoder(nine.data(), 9).ExtractBits(4, 64), (uint64_t{0xA} << 60) | 0xF);
}

TEST(FrameDecoder, KindsGiveTheirRawValue) {
  std::vector<uint8_t> payload(64, 0);
  struct Case {
    SpnKind kind;
    uint16_t startBit, bitLength;
    uint64_t field;
    double expected;
  };
  const Case cases[] = {
      {SpnKind::Signed, 4, 12, 0xFFF, -1.0},
      {SpnKind::Signed, 4, 12, 0x7FF, 2047.0},
      {SpnKind::Signed, 4, 12, 0x800, -2048.0},
      {SpnKind::Signed, 100, 2, 0x2, -2.0},
      {SpnKind::Signed, 9, 25, 0x1000000, -16777216.0},
      {SpnKind::Signed, 32, 32, 0x80000000u, static_cast<double>(INT32_MIN)},
      {SpnKind::Unsigned, 32, 32, 0xFFFFFFFFu, 4294967295.0},
      // Unsigned fields keep every bit: a 40-bit time stamp is not cut modulo 2^32.
      {SpnKind::Unsigned, 472, 40, 0xFFFFFFFFFFull, 1099511627775.0},
      {SpnKind::Unsigned, 24, 40, 0x123456789Aull, 78187493530.0},
      {SpnKind::Unsigned, 200, 48, 0xFFFFFFFFFFFFull, 281474976710655.0},
      {SpnKind::Float32, 16, 16, 0x3F80, 1.0},
      {SpnKind::Float32, 352, 31, 0x1FC00000, 1.0},
      {SpnKind::Float32, 320, 32, std::bit_cast<uint32_t>(0.1f), 0.10000000149011612},
      {SpnKind::Float32, 320, 32, std::bit_cast<uint32_t>(-2.5f), -2.5},
      {SpnKind::Bit, 5, 3, 4, 1.0},
      {SpnKind::Bit, 5, 1, 0, 0.0},
  };
  for (const Case& c : cases) {
    std::fill(payload.begin(), payload.end(), 0);
    Place(payload, c.startBit, c.bitLength, c.field);
    EXPECT_EQ(DecodeOk(payload, Field(c.kind, c.startBit, c.bitLength)), c.expected)
        << "kind " << static_cast<int>(c.kind) << " start " << c.startBit;
  }
  // The 40-bit device time stamp scales to its full range.
  std::fill(payload.begin(), payload.end(), 0);
  Place(payload, 472, 40, 0xFFFFFFFFFFull);
  EXPECT_EQ(DecodeOk(payload, Field(SpnKind::Unsigned, 472, 40, 0.000256, 0, 0, 281474976.7104)), 281474976.7104);
}

TEST(FrameDecoder, ScaleOffsetAndClamp) {
  std::vector<uint8_t> payload(8, 0);
  Place(payload, 0, 8, 10);
  EXPECT_EQ(DecodeOk(payload, Field(SpnKind::Unsigned, 0, 8, 0.5, 4)), 9.0);
  EXPECT_EQ(DecodeOk(payload, Field(SpnKind::Unsigned, 0, 8, 0.5, 4, 0, 8)), 8.0);
  EXPECT_EQ(DecodeOk(payload, Field(SpnKind::Unsigned, 0, 8, 0.5, 4, 9.5, 20)), 9.5);
  // The minimum first, then the maximum.
  EXPECT_EQ(DecodeOk(payload, Field(SpnKind::Unsigned, 0, 8, 0.1, 0, 5, 3)), 3.0);
  // raw x scale + offset is rounded twice, never fused: 3 x 0.1 rounds up, the offset takes it back to 0.
  Place(payload, 0, 8, 3);
  EXPECT_NE(std::fma(3.0, 0.1, -0.30000000000000004), 0.0);
  EXPECT_EQ(DecodeOk(payload, Field(SpnKind::Unsigned, 0, 8, 0.1, -0.30000000000000004)), 0.0);

  // A NaN from a float field passes both bounds.
  Place(payload, 0, 32, 0x7FC00000u);
  EXPECT_TRUE(std::isnan(DecodeOk(payload, Field(SpnKind::Float32, 0, 32, 1, 0, -10, 10))));
  // A field past the received length reads 0: the value is the bounded offset.
  EXPECT_EQ(DecodeOk(payload, Field(SpnKind::Unsigned, 64, 10, 0.025, 4, 4, 29.575)), 4.0);
}

// The cases the status read relies on, each through Decode: value and status.
TEST(FrameDecoder, DecodeTable) {
  constexpr double kWide = 1e300;
  struct Case {
    const char* what;
    uint8_t length;
    SpnKind kind;
    uint16_t startBit, bitLength;
    uint64_t field;  // placed at the field's bits before the payload is cut to its length
    double scale, offset, minimum, maximum;
    double expected;
    int32_t status;
  };
  const Case cases[] = {
      {"signed 12 bits, all set", 8, SpnKind::Signed, 4, 12, 0xFFF, 1, 0, -kWide, kWide, -1, 0},
      {"signed 12 bits, largest", 8, SpnKind::Signed, 4, 12, 0x7FF, 1, 0, -kWide, kWide, 2047, 0},
      {"signed 32 bits, top bit", 8, SpnKind::Signed, 32, 32, 0x80000000u, 1, 0, -kWide, kWide, -2147483648.0, 0},
      {"float 16 bits", 8, SpnKind::Float32, 16, 16, 0x3F80, 1, 0, -kWide, kWide, 1.0, 0},
      {"float 32 bits of 0.1f", 8, SpnKind::Float32, 0, 32, std::bit_cast<uint32_t>(0.1f), 1, 0, -kWide, kWide,
       0.10000000149011612, 0},
      {"single bit over 3 bits holding 4", 8, SpnKind::Bit, 5, 3, 4, 1, 0, -kWide, kWide, 1, 0},
      {"scale 0.5, offset 4, raw 10", 8, SpnKind::Unsigned, 0, 8, 10, 0.5, 4, -kWide, kWide, 9, 0},
      {"the same with maximum 8", 8, SpnKind::Unsigned, 0, 8, 10, 0.5, 4, -kWide, 8, 8, 0},
      // Bits 56 to 63 set; bits 64 to 71 lie past the payload and read 0.
      {"16 bits from the last byte of 8", 8, SpnKind::Unsigned, 56, 16, 0xFFFF, 1, 0, -kWide, kWide, 255, 0},
      {"kind number", 8, SpnKind::Number, 0, 8, 0xFF, 2, 1, 3, 10, 3, StatusCode::kInvalidInterface},
      {"kind number, offset above the maximum", 8, SpnKind::Number, 0, 8, 0xFF, 2, 20, 3, 10, 10,
       StatusCode::kInvalidInterface},
      {"unsigned 40 bits of 2^32 + 5", 64, SpnKind::Unsigned, 472, 40, (uint64_t{1} << 32) + 5, 1, 0, -kWide, kWide,
       4294967301.0, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> payload(64, 0);
    Place(payload, c.startBit, c.bitLength, c.field);
    payload.resize(c.length);
    double value = -12345.0;
    const FrameDecoder decoder(payload.data(), c.length);
    EXPECT_EQ(decoder.Decode(Field(c.kind, c.startBit, c.bitLength, c.scale, c.offset, c.minimum, c.maximum), &value),
              c.status)
        << c.what;
    EXPECT_EQ(value, c.expected) << c.what;
  }
}

TEST(FrameDecoder, KindsNotCutFromFrames) {
  const std::vector<uint8_t> payload(8, 0xFF);
  const FrameDecoder decoder(payload.data(), 8);
  for (SpnKind kind : {SpnKind::Number, SpnKind::Enumerated}) {
    double value = -1;
    EXPECT_EQ(decoder.Decode(Field(kind, 0, 8, 2, 1, 3, 10), &value), StatusCode::kInvalidInterface);
    EXPECT_EQ(value, 3.0);  // raw 0, then offset and bounds
  }
  // The record of an id without an entry: all zero.
  double value = -1;
  EXPECT_EQ(decoder.Decode(SpnDescriptor{}, &value), StatusCode::kInvalidInterface);
  EXPECT_EQ(value, 0.0);
  for (uint32_t kind : {6u, 99u, UINT32_MAX}) {
    value = -1;
    EXPECT_EQ(decoder.Decode(Field(static_cast<SpnKind>(kind), 0, 8, 2, 1), &value), StatusCode::OK);
    EXPECT_EQ(value, 1.0);
  }
  EXPECT_EQ(decoder.Decode(Field(SpnKind::Unsigned, 0, 8), nullptr), StatusCode::InvalidParamValue);
}

}  // namespace
