/*
 * Runs each row of the shared case table through EncodeCase and compares the status, the reported
 * length and the bytes written with what the row expects. Output goes into a fresh 64-byte
 * Destination whose bytes and length start at marker values, so a refused call can be shown to
 * have written nothing. The other tests reuse the same rows for payload sizes, short buffers and
 * null pointers.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "control/encoders.h"
#include "tests/support/control_payload_cases.h"

using namespace qorv::tarvane6::controls;
using namespace qorv::tarvane6::controls::cases;

namespace {

constexpr uint8_t kFill = 0xA5;
// 0xEE is 238, more than the 64 bytes available, so it cannot be mistaken for a real payload
// length.
constexpr uint8_t kLengthUntouched = 0xEE;

std::string Hex(const uint8_t* bytes, size_t count) {
  std::string text;
  char pair[4];
  for (size_t i = 0; i < count; ++i) {
    // The longest output, a space and two hex digits, fills pair exactly with its terminator.
    std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : " %02x", bytes[i]);
    text += pair;
  }
  return text;
}

std::string Describe(size_t row, const PayloadCase& c) {
  return "row " + std::to_string(row) + " (" + c.control + ")";
}

// A 64-byte control frame data area, prefilled so that stray writes show.
struct Destination {
  std::array<uint8_t, 64> bytes;
  uint8_t length = kLengthUntouched;
  Destination() { bytes.fill(kFill); }
  bool Untouched(size_t from = 0) const {
    for (size_t i = from; i < bytes.size(); ++i) {
      if (bytes[i] != kFill) return false;
    }
    return true;
  }
};

bool IsDynamicGlidara(Encoder e) {
  return e == Encoder::DynamicGlidaraDutyCycle || e == Encoder::DynamicGlidaraVoltage ||
         e == Encoder::DynamicGlidaraTorqueCurrentFOC;
}

TEST(ControlPayloads, EveryRowGivesItsWireBytes) {
  for (size_t row = 0; row < std::size(kPayloadCases); ++row) {
    const PayloadCase& c = kPayloadCases[row];
    SCOPED_TRACE(Describe(row, c));
    const std::vector<uint8_t> wire = WireBytes(c.wire);
    Destination out;
    ASSERT_EQ(static_cast<int>(EncodeCase(c, out.bytes.data(), c.capacity, &out.length)), c.status);
    if (c.status != 0) {
      EXPECT_TRUE(out.Untouched());
      // Failures differ here: CouldNotSerialize sets the length to 0, while other errors must
      // leave the marker in place.
      EXPECT_EQ(out.length, c.status == StatusCode::CouldNotSerialize ? 0 : kLengthUntouched);
      continue;
    }
    // Must stop on a mismatch, because the length is next used as a read count and as the start of
    // the tail check.
    ASSERT_EQ(out.length, wire.size());
    EXPECT_EQ(Hex(out.bytes.data(), out.length), Hex(wire.data(), wire.size()));
    EXPECT_TRUE(out.Untouched(out.length)) << "bytes written behind the payload";

    // A destination of exactly the payload's size is enough.
    Destination exact;
    ASSERT_EQ(EncodeCase(c, exact.bytes.data(), static_cast<uint8_t>(wire.size()), &exact.length), 0);
    EXPECT_EQ(Hex(exact.bytes.data(), exact.length), Hex(wire.data(), wire.size()));
  }
}

TEST(ControlPayloads, PayloadLengthFollowsTheControl) {
  std::set<Encoder> covered;
  for (size_t row = 0; row < std::size(kPayloadCases); ++row) {
    const PayloadCase& c = kPayloadCases[row];
    if (c.status != 0) continue;
    SCOPED_TRACE(Describe(row, c));
    covered.insert(c.encoder);
    if (c.second != Encoder::None) covered.insert(c.second);
    const bool twoPart = c.controlIndex >= 32 && c.controlIndex <= 55;
    EXPECT_EQ(twoPart, c.second != Encoder::None);
    // Control indices 32 to 55 carry two 8-byte parts, hence 16; index 31 or 56 falls back to 20
    // or 8, depending on the encoder.
    const size_t expected = twoPart ? 16 : IsDynamicGlidara(c.encoder) ? 20 : 8;
    EXPECT_EQ(WireBytes(c.wire).size(), expected);
  }
  // Every encoder is pinned by at least one row.
  EXPECT_EQ(covered.size(), static_cast<size_t>(Encoder::MusicTone));
}

TEST(ControlPayloads, ShortDestinationIsRefusedUntouched) {
  for (size_t row = 0; row < std::size(kPayloadCases); ++row) {
    const PayloadCase& c = kPayloadCases[row];
    if (c.status != 0) continue;
    SCOPED_TRACE(Describe(row, c));
    const size_t size = WireBytes(c.wire).size();
    // For a 16-byte payload this tries 0, 7 and 15. At 15 the first 8 bytes would fit, yet nothing
    // may be written.
    for (const size_t capacity : {size_t{0}, size_t{7}, size - 1}) {
      Destination out;
      EXPECT_EQ(EncodeCase(c, out.bytes.data(), static_cast<uint8_t>(capacity), &out.length),
                StatusCode::CouldNotSerialize)
          << "capacity " << capacity;
      EXPECT_EQ(out.length, 0);
      EXPECT_TRUE(out.Untouched());
    }
  }
}

TEST(ControlPayloads, NullDestinationIsRefused) {
  for (size_t row = 0; row < std::size(kPayloadCases); ++row) {
    const PayloadCase& c = kPayloadCases[row];
    // Rows that expect an error are included, so the null check must win over their own status.
    SCOPED_TRACE(Describe(row, c));
    Destination out;
    EXPECT_EQ(EncodeCase(c, nullptr, 64, &out.length), StatusCode::InvalidParamValue);
    EXPECT_EQ(out.length, kLengthUntouched);
    EXPECT_EQ(EncodeCase(c, out.bytes.data(), 64, nullptr), StatusCode::InvalidParamValue);
    EXPECT_TRUE(out.Untouched());
  }
}

}  // namespace
