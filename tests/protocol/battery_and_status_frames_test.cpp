// The entries of the battery-management frames (124 to 155) and of the status frames 158 to
// 255 that the table holds: placements by network, decoding from payloads built bit by bit,
// and the layouts several frames share.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "protocol/frame_decoder.hpp"
#include "protocol/spn_descriptor.hpp"
#include "tarvane/signals.h"
#include "tests/support/payload_bits.h"

using namespace qorv::tarvane6::signals;
using qorv::tarvane::StatusCode;
using qorv::tarvane6::networking::FrameDecoder;

namespace {

// The field's bits, bit by bit.
void Place(std::vector<uint8_t>& payload, unsigned startBit, unsigned bits, int64_t raw) {
  qorv::tarvane6::testing::PlaceBits(payload, startBit, bits, raw);
}

// A failed status is reported with the id but does not stop the test, so one bad entry leaves the
// remaining ones checked. The payload length goes to the decoder as one byte, which suits the 8-
// and 64-byte payloads used here.
double Decode(const std::vector<uint8_t>& payload, const SpnDescriptor& d) {
  // Start from a number that no expectation here uses, so an output left unwritten shows up as a
  // wrong value as well.
  double value = -12345.0;
  EXPECT_EQ(FrameDecoder(payload.data(), static_cast<uint8_t>(payload.size())).Decode(d, &value), StatusCode::OK)
      << d.spn;
  return value;
}

// The value of `spn` (described for `flags`) from a payload of `length` zero bytes with `raw`
// placed at the given bits, which the caller states rather than takes from the descriptor.
double DecodeRaw(uint16_t spn, unsigned startBit, unsigned bits, int64_t raw, uint32_t flags = kNetworkFD,
                 size_t length = 64) {
  // The field goes into a full 64-byte buffer first and the buffer is cut afterwards. That order
  // lets a caller place bits beyond a short payload: 2744 at bit 64 with length 8 is written, then
  // dropped, and the decoder has to cope with its absence. Placing after the cut would write
  // outside the vector.
  std::vector<uint8_t> payload(64, 0);
  Place(payload, startBit, bits, raw);
  payload.resize(length);
  return Decode(payload, DescribeSpnById(spn, flags, nullptr, nullptr));
}

// Just the holder's units matter here; the returned descriptor is dropped. A null pointer becomes
// the text "(null)" because building a std::string from null is undefined, and the text makes a
// mismatch readable.
std::string Units(uint16_t spn) {
  SignalResult holder{};
  DescribeSpnById(spn, 3, &holder, nullptr);
  return holder.units != nullptr ? holder.units : "(null)";
}

// Every entry whose block on the given network lies in `frame`, in start-bit order, then id.
std::vector<SpnDescriptor> EntriesOf(uint32_t frame, uint32_t flags = kNetworkFD) {
  std::vector<SpnDescriptor> entries;
  // The counter is wider than an id, so the <= test could still end the loop if kMaxSpn were the
  // largest 16-bit value.
  for (uint32_t spn = 0; spn <= kMaxSpn; ++spn) {
    const SpnDescriptor d = DescribeSpnById(static_cast<uint16_t>(spn), flags, nullptr, nullptr);
    if (d.status == StatusCode::OK && d.frameIndex == frame) entries.push_back(d);
  }
  // Ids arrive in ascending order, and a stable sort keeps that order among fields that start at
  // the same bit, such as 844 and 845. Tests that pair two frames by index depend on this.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SpnDescriptor& a, const SpnDescriptor& b) { return a.startBit < b.startBit; });
  return entries;
}

// One expected row: what the descriptor must hold when the id is described for these network
// flags. Minimum and maximum are in scaled units, not raw ones. There is no offset column because
// ExpectPlacement requires 0 for each row.
struct Placement {
  uint16_t spn;
  uint32_t flags;
  uint32_t frame;
  uint16_t startBit, bitLength;
  SpnKind kind;
  double scale, minimum, maximum;
  const char* units;
};

// Doubles are compared exactly, so a row's scale and limits must be the very doubles the table
// holds. The flags appear in the messages for fields that may differ by network.
void ExpectPlacement(const Placement& p) {
  SignalResult holder{};
  const SpnDescriptor d = DescribeSpnById(p.spn, p.flags, &holder, nullptr);
  EXPECT_EQ(d.status, StatusCode::OK) << p.spn;
  EXPECT_EQ(d.spn, p.spn);
  EXPECT_EQ(d.frameIndex, p.frame) << p.spn << " flags " << p.flags;
  EXPECT_EQ(d.startBit, p.startBit) << p.spn << " flags " << p.flags;
  EXPECT_EQ(d.bitLength, p.bitLength) << p.spn << " flags " << p.flags;
  EXPECT_EQ(d.kind, p.kind) << p.spn << " flags " << p.flags;
  EXPECT_EQ(d.scale, p.scale) << p.spn;
  EXPECT_EQ(d.offset, 0.0) << p.spn;
  EXPECT_EQ(d.minimum, p.minimum) << p.spn;
  EXPECT_EQ(d.maximum, p.maximum) << p.spn;
  // This compares text, not addresses, and tells an empty string from a null pointer: 614 must
  // have units "", not none.
  EXPECT_STREQ(holder.units, p.units) << p.spn;
}

// The frames these rows fill: entries per frame and the networks their one block is valid on.
enum Networks { kBoth, kFdOnly };
struct Frame {
  uint32_t frame;
  size_t entries;
  Networks networks;
};
// The counts are those seen with kNetworkFD. They add up to 1321, which ties them to the total in
// RangesAreTheScaledRawRanges: a changed count here means a changed total there.
constexpr Frame kFrames[] = {
    {124, 7, kBoth},    {125, 19, kBoth},   {126, 1, kBoth},    {128, 21, kBoth},   {129, 3, kBoth},
    {130, 12, kBoth},   {131, 10, kBoth},   {132, 10, kBoth},   {133, 10, kBoth},   {134, 10, kBoth},
    {137, 10, kBoth},   {144, 63, kBoth},   {145, 30, kBoth},   {146, 30, kBoth},   {147, 30, kBoth},
    {148, 30, kBoth},   {149, 31, kBoth},   {150, 1, kBoth},    {151, 2, kBoth},    {152, 4, kBoth},
    {153, 25, kBoth},   {154, 11, kBoth},   {155, 2, kBoth},    {158, 13, kFdOnly}, {159, 48, kFdOnly},
    {160, 50, kFdOnly}, {161, 22, kFdOnly}, {164, 2, kFdOnly},  {165, 15, kFdOnly}, {166, 5, kFdOnly},
    {167, 9, kFdOnly},  {168, 24, kFdOnly}, {169, 33, kFdOnly}, {170, 6, kFdOnly},  {171, 9, kFdOnly},
    {172, 38, kFdOnly}, {173, 7, kBoth},    {174, 2, kFdOnly},  {175, 19, kFdOnly}, {177, 2, kFdOnly},
    {178, 24, kBoth},   {179, 18, kBoth},   {180, 12, kBoth},   {183, 3, kBoth},    {184, 4, kBoth},
    {186, 2, kBoth},    {187, 3, kBoth},    {188, 2, kBoth},    {189, 3, kBoth},    {190, 2, kBoth},
    {191, 3, kBoth},    {192, 1, kBoth},    {193, 4, kBoth},    {195, 9, kBoth},    {199, 32, kFdOnly},
    {200, 30, kFdOnly}, {201, 2, kFdOnly},  {202, 38, kFdOnly}, {203, 7, kBoth},    {204, 6, kFdOnly},
    {206, 9, kFdOnly},  {207, 5, kFdOnly},  {208, 6, kFdOnly},  {209, 2, kFdOnly},  {210, 13, kFdOnly},
    {211, 5, kFdOnly},  {214, 5, kFdOnly},  {218, 28, kFdOnly}, {219, 4, kBoth},    {220, 8, kFdOnly},
    {221, 1, kBoth},    {222, 6, kBoth},    {229, 8, kBoth},    {230, 3, kBoth},    {238, 32, kFdOnly},
    {239, 64, kFdOnly}, {240, 38, kFdOnly}, {241, 18, kFdOnly}, {242, 31, kFdOnly}, {244, 17, kBoth},
    {245, 12, kFdOnly}, {246, 8, kFdOnly},  {247, 3, kFdOnly},  {248, 24, kBoth},   {249, 6, kBoth},
    {250, 8, kBoth},    {251, 32, kBoth},   {252, 11, kFdOnly}, {253, 11, kFdOnly}, {254, 11, kFdOnly},
    {255, 11, kFdOnly},
};

// Frame index 0, which an entry without a block on the described network keeps, is not in the
// table, so such entries are filtered out too.
bool IsOneOfTheseFrames(uint32_t frame) {
  return std::any_of(std::begin(kFrames), std::end(kFrames), [frame](const Frame& f) { return f.frame == frame; });
}

constexpr SpnKind kS = SpnKind::Signed;
constexpr SpnKind kU = SpnKind::Unsigned;

TEST(BatteryAndStatusFrames, PlacementsByNetwork) {
  // Limits follow from width, sign and scale. 2516 has 8 signed bits at 2.56, so it runs from -128
  // x 2.56 = -327.68 to 127 x 2.56 = 325.12. The 31-bit float 879 is the exception, with the full
  // range of a double. Some ids appear once per network to show that their placement is the same
  // on both.
  const Placement placements[] = {
      {279, 1, 124, 216, 4, kU, 1, 0, 15, "Cells"},
      {279, 2, 124, 216, 4, kU, 1, 0, 15, "Cells"},
      {246, 1, 144, 0, 32, kU, 0.001, 0, 4294967.295, "V"},
      {245, 3, 144, 40, 8, kU, 1, 0, 255, " cells"},
      {149, 2, 144, 504, 8, kU, 1, 0, 255, "seconds"},
      {311, 3, 149, 480, 16, kS, 1, -32768, 32767, "u"},
      {210, 1, 147, 0, 16, kS, 0.125, -4096, 4095.875, "mV"},
      {375, 2, 153, 384, 8, kS, 0.001, -0.128, 0.127, "seconds"},
      {2421, 2, 238, 0, 16, kU, 1, 0, 65535, "adc14"},
      {2421, 3, 238, 0, 16, kU, 1, 0, 65535, "adc14"},
      {2516, 2, 239, 504, 8, kS, 2.56, -327.68, 325.12, "us"},
      {2569, 2, 241, 160, 32, kS, 0.001953125, -4194304, 4194303.998046875, "rot per sec"},
      {2744, 1, 251, 64, 16, kS, 0.01, -327.68, 327.67, "A"},
      {2640, 1, 244, 48, 32, kS, 0.001953125, -4194304, 4194303.998046875, "rot per sec"},
      {2639, 2, 244, 16, 32, kS, 160, -343597383680, 343597383520, "ns"},
      {2654, 2, 245, 0, 8, kU, 1, 0, 255, "counts"},
      {2770, 3, 251, 480, 8, kU, 1, 0, 255, "samples"},
      {2771, 3, 251, 496, 16, kS, 0.01, -327.68, 327.67, "A"},
      {879, 1, 183, 0, 31, SpnKind::Float32, 1, -DBL_MAX, DBL_MAX, "rotations"},
      {614, 2, 170, 0, 8, kU, 1, 0, 255, ""},
  };
  for (const Placement& p : placements) ExpectPlacement(p);

  // The units query hands out the text byte for byte, leading blank included.
  char units[16];
  // The buffer is uninitialised until the query succeeds, so a failure has to end the test before
  // the text is compared.
  ASSERT_EQ(c_qorv_tarvane6_get_signal_unit(245, units, sizeof units), 0);
  EXPECT_STREQ(units, " cells");
  EXPECT_EQ(Units(245), " cells");
}

// On classic CAN an entry of a CAN FD-only frame keeps frame index 0 and its base kind.
TEST(BatteryAndStatusFrames, EveryFrameHoldsItsEntries) {
  // Frames from 124 to 255 that carry no entry at all.
  const uint32_t empty[] = {127, 135, 136, 138, 139, 140, 141, 142, 143, 156, 157,
                            162, 163, 176, 185, 205, 212, 213, 228, 243};

  // Group the entries by frame in a single pass over the ids. Index 0 is left out because it marks
  // an entry with no block on this network, not a frame of its own.
  std::map<uint32_t, std::vector<SpnDescriptor>> byFrame;
  for (uint32_t spn = 0; spn <= kMaxSpn; ++spn) {
    const SpnDescriptor d = DescribeSpnById(static_cast<uint16_t>(spn), kNetworkFD, nullptr, nullptr);
    if (d.status == StatusCode::OK && d.frameIndex != 0) byFrame[d.frameIndex].push_back(d);
  }
  for (const Frame& f : kFrames) {
    // Indexing the map adds an empty vector for a frame without entries, so a missing frame is
    // reported as size 0. This does not upset the later check of empty frames, since the two lists
    // share no frame.
    const std::vector<SpnDescriptor>& entries = byFrame[f.frame];
    EXPECT_EQ(entries.size(), f.entries) << "frame " << f.frame;
    for (const SpnDescriptor& fd : entries) {
      const uint16_t spn = static_cast<uint16_t>(fd.spn);
      SpnFormatter formatter = nullptr;
      SignalResult holder{};
      const SpnDescriptor classic = DescribeSpnById(spn, kNetworkClassic, &holder, &formatter);
      // With both flags given, the CAN FD placement must come back, also for entries that have no
      // block on classic CAN.
      const SpnDescriptor both = DescribeSpnById(spn, 3, nullptr, nullptr);
      EXPECT_EQ(both.frameIndex, f.frame) << spn;
      EXPECT_EQ(both.startBit, fd.startBit) << spn;
      EXPECT_EQ(both.bitLength, fd.bitLength) << spn;
      if (f.networks == kBoth) {
        EXPECT_EQ(classic.frameIndex, f.frame) << spn;
        EXPECT_EQ(classic.startBit, fd.startBit) << spn;
        EXPECT_EQ(classic.bitLength, fd.bitLength) << spn;
        EXPECT_EQ(classic.kind, fd.kind) << spn;
        EXPECT_EQ(classic.scale, fd.scale) << spn;
      } else {
        // An entry without a classic block is still a known id: the status stays OK, while the
        // placement is all zero and the scaling is neutral (scale 1, offset 0).
        EXPECT_EQ(classic.status, StatusCode::OK) << spn;
        EXPECT_EQ(classic.frameIndex, 0u) << spn;
        EXPECT_EQ(classic.startBit, 0u) << spn;
        EXPECT_EQ(classic.bitLength, 0u) << spn;
        EXPECT_EQ(classic.scale, 1.0) << spn;
        EXPECT_EQ(classic.offset, 0.0) << spn;
        // With no block to give a raw type, the kind depends on the formatter alone: the default
        // formatter means a plain number, another one an enumerated value.
        EXPECT_EQ(classic.kind, formatter == &FormatDefault ? SpnKind::Number : SpnKind::Enumerated) << spn;
      }
    }
  }
  // Counting rather than indexing matters here, because indexing would insert the frame being
  // looked for.
  for (uint32_t frame : empty) EXPECT_EQ(byFrame.count(frame), 0u) << "frame " << frame;
  // A fixed example of the fallback: 614 is Unsigned in frame 170 on CAN FD but Enumerated on
  // classic CAN.
  EXPECT_EQ(DescribeSpnById(614, kNetworkClassic, nullptr, nullptr).kind, SpnKind::Enumerated);
}

// Minimum and maximum are the field's lowest and highest raw value times the scale plus the
// offset, so the clamp never changes a decoded value.
TEST(BatteryAndStatusFrames, RangesAreTheScaledRawRanges) {
  // Counting the compared entries keeps the test from passing when the filter below skips too
  // much.
  int checked = 0;
  for (uint32_t spn = 0; spn <= kMaxSpn; ++spn) {
    const SpnDescriptor d = DescribeSpnById(static_cast<uint16_t>(spn), kNetworkFD, nullptr, nullptr);
    if (d.status != StatusCode::OK || !IsOneOfTheseFrames(d.frameIndex)) continue;
    double low = 0, high = 0;
    switch (d.kind) {
      case SpnKind::Signed:
        // Powers of two are exact in a double, and ldexp avoids shifting an int by up to 32
        // places. Sixteen signed bits give -32768 to 32767; for the unsigned case low stays 0.
        low = -std::ldexp(1.0, d.bitLength - 1);
        high = std::ldexp(1.0, d.bitLength - 1) - 1;
        break;
      case SpnKind::Unsigned:
        high = std::ldexp(1.0, d.bitLength) - 1;
        break;
      case SpnKind::Bit:
        high = 1;
        break;
      default:
        // This continues the outer loop, so a float field is neither compared nor counted.
        continue;  // float32: unlimited
    }
    ++checked;
    // The comparison is exact, so the limits must be the doubles that this multiplication and
    // addition give, not rounded decimals. For 653, an 8-bit field with scale 0.05 and offset 4,
    // that means 4 to 16.75.
    EXPECT_EQ(d.minimum, low * d.scale + d.offset) << spn << " frame " << d.frameIndex;
    EXPECT_EQ(d.maximum, high * d.scale + d.offset) << spn << " frame " << d.frameIndex;
  }
  // The frame table's counts add up to 1321, and the two skipped floats leave 1319.
  EXPECT_EQ(checked, 1319);  // every entry of these frames but the two float32 fields
}

// One raw value to place and the exact result expected. A 64-bit raw holds both negative numbers
// and the full unsigned 32-bit range, as 246 needs for 0xFFFFFFFF.
struct RawCase {
  uint16_t spn;
  unsigned startBit, bits;
  int64_t raw;
  double expected;
};

// Each case gets its own zeroed 64-byte payload, so values cannot carry over between rows. The
// flags select the block whose scale and kind apply.
void ExpectDecodes(const std::vector<RawCase>& cases, uint32_t flags = kNetworkFD) {
  for (const RawCase& c : cases) {
    EXPECT_EQ(DecodeRaw(c.spn, c.startBit, c.bits, c.raw, flags), c.expected) << c.spn << " raw " << c.raw;
  }
}

TEST(BatteryAndStatusFrames, BatteryValuesDecode) {
  // The rows reach for edges: raw extremes that show the sign and the width, and fields that do
  // not start on a byte boundary. 101 starts in the middle of byte 16 and must extend its sign
  // from 12 bits, so raw -2048 gives -2.048. 43 and 36 are neighbouring 13-bit fields that cross
  // bytes. In 845 raw 100 becomes 25, a step of 0.25.
  ExpectDecodes({
      {844, 8, 7, 100, 100},  // the same seven bits in "%" and in "V"
      {845, 8, 7, 100, 25},
      {86, 368, 16, 2500, 2500},
      {280, 480, 16, 2500, 25},
      {280, 480, 16, -32768, -327.68},
      {34, 32, 8, 255, 199.21875},
      {246, 0, 32, 0xFFFFFFFF, 4294967.295},
      {210, 0, 16, -32768, -4096},
      {210, 0, 16, 32767, 4095.875},
      {375, 384, 8, -128, -0.128},
      {149, 504, 8, 0xA5, 0xA5},  // the last byte of a 64-byte payload
      {311, 480, 16, -2, -2},
      {101, 132, 12, -2048, -2.048},
      {43, 0, 13, 8191, 8.191},
      {36, 13, 13, 1, 0.001},
  }, kNetworkClassic);
  EXPECT_EQ(Units(844), "%");
  EXPECT_EQ(Units(845), "V");
  EXPECT_EQ(Units(210), "mV");

  // 20 and 27 are 16-bit words; 20 renders as a boolean, 27 is a plain number.
  SpnFormatter formatter = nullptr;
  SignalResult holder{};
  // Flags of 0 ask for no network, so the description shows the base kind instead of a raw type.
  const SpnDescriptor word20 = DescribeSpnById(20, 0, &holder, &formatter);
  EXPECT_EQ(word20.kind, SpnKind::Enumerated);
  // A null or different formatter ends the test here, before the pointer is called.
  ASSERT_EQ(formatter, &FormatBoolean);
  // Raw 5 checks that a value other than 1 also renders as true.
  EXPECT_EQ(formatter(DecodeRaw(20, 224, 16, 5, kNetworkFD)), "True");
  EXPECT_EQ(formatter(DecodeRaw(20, 224, 16, 0, kNetworkFD)), "False");
  // The same holder and formatter variables are passed again, so this also checks that the call
  // replaces what 20 left in them.
  const SpnDescriptor word27 = DescribeSpnById(27, 0, &holder, &formatter);
  EXPECT_EQ(word27.kind, SpnKind::Number);
  EXPECT_EQ(formatter, &FormatDefault);
  // Once a network is given, the placement supplies the kind and the plain number becomes
  // Unsigned.
  EXPECT_EQ(DescribeSpnById(27, 1, nullptr, nullptr).kind, SpnKind::Unsigned);

  // The word at bit 208 and its six low bits, each from the same payload.
  std::vector<uint8_t> payload(64, 0);
  // The low six bits of 0x8025 are, from the lowest up, 1, 0, 1, 0, 0, 1. The top bit is set as
  // well, so the whole word reads 32805 if taken as unsigned but -32731 if taken as signed.
  Place(payload, 208, 16, 0x8025);
  const double expected[] = {0x8025, 1, 0, 1, 0, 0, 1};  // 27, then 28 to 33
  for (uint16_t spn = 27; spn <= 33; ++spn) {
    EXPECT_EQ(Decode(payload, DescribeSpnById(spn, 2, nullptr, nullptr)), expected[spn - 27]) << spn;
  }
}

TEST(BatteryAndStatusFrames, StatusFrames158To167Decode) {
  // Several ids read the same bits with different scales: at bit 240, raw 32767 is 32767 for 481
  // but 6553.400000000001 for 482, where the last digit is the rounding of 32767 x 0.2. The 14-bit
  // fields reach full scale at raw 16383. 436 is a two-bit signed field, so 0b10 is -2 and 0b11 is
  // -1.
  ExpectDecodes({
      {567, 304, 16, 65535, 3.46404875714192},
      {568, 304, 16, 65535, 3.99993896484375},
      {482, 240, 16, 32767, 6553.400000000001},
      {482, 240, 16, -32768, -6553.6},
      {481, 240, 16, 32767, 32767},
      {481, 240, 16, -32768, -32768},
      {15, 16, 14, 16383, 1},
      {12, 32, 14, 16383, 360},
      {13, 48, 14, 16383, 360},
      {436, 96, 2, 0b10, -2},
      {436, 96, 2, 0b11, -1},
      {436, 96, 2, 0b01, 1},
  });
  // 394: raw 65535 gives its maximum.
  const SpnDescriptor d394 = DescribeSpnById(394, 2, nullptr, nullptr);
  // The start bit comes from the descriptor here, so this checks the scaling and not the
  // placement. The product ends just short of 1, and the maximum must be that same double.
  EXPECT_EQ(DecodeRaw(394, d394.startBit, 16, 65535), 0.9999999999999987);
  EXPECT_EQ(d394.maximum, 0.9999999999999987);
  // Frame 158's entries have the placements, kinds, scales and ranges of frame 159's first.
  const std::vector<SpnDescriptor> f158 = EntriesOf(158), f159 = EntriesOf(159);
  // The sizes are asserted because the loop indexes both lists; pairing by index relies on their
  // common start-bit order.
  ASSERT_EQ(f158.size(), 13u);
  ASSERT_EQ(f159.size(), 48u);
  for (size_t i = 0; i < f158.size(); ++i) {
    EXPECT_EQ(f158[i].startBit, f159[i].startBit) << i;
    EXPECT_EQ(f158[i].bitLength, f159[i].bitLength) << i;
    EXPECT_EQ(f158[i].kind, f159[i].kind) << i;
    EXPECT_EQ(f158[i].scale, f159[i].scale) << i;
    EXPECT_EQ(f158[i].maximum, f159[i].maximum) << i;
  }
  // Frame 167: one 16-bit word and the parts of it that 7 to 11 read.
  std::vector<uint8_t> payload(8, 0);
  // The low byte is 0x5C and bits 8 to 11 are 0, 1, 0, 1, so mixing up two neighbouring bits among
  // those four changes a result.
  Place(payload, 0, 16, 0x0A5C);
  const std::pair<uint16_t, double> parts[] = {{14, 0x0A5C}, {7, 0x5C}, {9, 0}, {8, 1}, {10, 0}, {11, 1}};
  for (const auto& [spn, value] : parts) {
    EXPECT_EQ(Decode(payload, DescribeSpnById(spn, 2, nullptr, nullptr)), value) << spn;
  }
  EXPECT_EQ(Units(7), "agc8bit");
}

TEST(BatteryAndStatusFrames, StatusFrames168To195Decode) {
  // 663, 664 and 665 read the same 16 bits, and raw 1 makes each expected value the scale itself.
  ExpectDecodes({
      {653, 48, 8, 0, 4},  // the offset: raw x 0.05 + 4
      {653, 48, 8, 255, 16.75},
      {663, 48, 16, 1, 0.2684466378799872},
      {664, 48, 16, 1, 2.5634765625},
      {665, 48, 16, 1, 0.3662109375},
  });
  // ExpectPlacement accepts just an offset of 0, so this entry's offset is checked separately.
  EXPECT_EQ(DescribeSpnById(653, 1, nullptr, nullptr).offset, 4.0);

  // 879: the payload's bits 0 to 30 are the upper 31 bits of a single; nothing is clamped.
  for (float f : {1.5f, -3.0e38f, 3.0e38f, std::numeric_limits<float>::denorm_min() * 2}) {
    // The shift drops the lowest mantissa bit, and shifting back below puts a 0 in its place,
    // which gives the value the frame can carry. Twice the smallest denormal has the bit pattern
    // 2, so it becomes raw 1; the smallest one itself would be lost.
    const uint32_t upper = std::bit_cast<uint32_t>(f) >> 1;
    const float expected = std::bit_cast<float>(upper << 1);
    EXPECT_EQ(DecodeRaw(879, 0, 31, upper, kNetworkClassic, 8), static_cast<double>(expected)) << f;
  }
  // Only the infinities meet the bounds of the range.
  const uint32_t minusInfinity = std::bit_cast<uint32_t>(-std::numeric_limits<float>::infinity()) >> 1;
  // Infinity has an all-zero mantissa, so the dropped bit costs nothing and the decoder sees a
  // true infinity, which it clamps to the minimum.
  EXPECT_EQ(DecodeRaw(879, 0, 31, minusInfinity, kNetworkClassic, 8), -DBL_MAX);

  // Frame 195 with bit 50 set: 912 is true, its neighbours false.
  std::vector<uint8_t> payload(8, 0);
  // One set bit in a shared payload checks position as well as width: a field that is off by one
  // place turns true when it should not.
  Place(payload, 50, 1, 1);
  for (uint16_t spn = 910; spn <= 914; ++spn) {
    SignalResult holder{};
    SpnFormatter formatter = nullptr;
    const SpnDescriptor d = DescribeSpnById(spn, kNetworkClassic, &holder, &formatter);
    EXPECT_EQ(d.kind, SpnKind::Bit) << spn;
    ASSERT_EQ(formatter, &FormatBoolean) << spn;
    EXPECT_EQ(formatter(Decode(payload, d)), spn == 912 ? "True" : "False") << spn;
  }

  // An 8-byte frame 178 on a classic bus: 764 to 767 from its words, the rest beyond it.
  std::vector<uint8_t> classic(8, 0);
  // The words hold raw -100, -200, -300 and -400. The cast keeps the product signed; with an
  // unsigned operand, -100 x 1 would wrap to 4294967196.
  for (unsigned word = 0; word < 4; ++word) Place(classic, 16 * word, 16, -100 * static_cast<int>(word + 1));
  for (uint16_t spn = 764; spn <= 787; ++spn) {
    // Subtracting 763 numbers the words from 1, so 764 expects -1 and 767 expects -4. From 768 on,
    // the field starts past bit 63 and must read 0 without an error status.
    const double expected = spn <= 767 ? -100.0 * (spn - 763) * 0.01 : 0.0;
    EXPECT_EQ(Decode(classic, DescribeSpnById(spn, kNetworkClassic, nullptr, nullptr)), expected) << spn;
  }
}

TEST(BatteryAndStatusFrames, StatusFrames199To255Decode) {
  // Pairs such as 1183 and 1186, or 1120 and 1121, read the same bits in different units. 2588
  // gives 5 at raw 4095 yet must go on to about 80.02 at raw 65535, so its range follows the
  // 16-bit field. In 2569 raw -1 must keep its sign across 32 bits and give minus one step.
  ExpectDecodes({
      {1183, 0, 16, 65535, 65535},
      {1186, 0, 16, 65535, 13.203021978021978},
      {1075, 128, 16, 65535, 52.81208791210064},
      {1121, 336, 16, -32768, -30720},
      {1121, 336, 16, 32767, 30719.0625},
      {1120, 336, 16, -32768, -512},
      {1120, 336, 16, 32767, 511.984375},
      {1201, 0, 16, -32768, -2880},
      {1201, 0, 16, 32767, 2879.912109375},
      {2516, 504, 8, -128, -327.68},
      {2516, 504, 8, 0x7F, 325.12},
      {2588, 136, 16, 4095, 5},
      {2588, 136, 16, 65535, 80.01831501831502},
      {2569, 160, 32, -1, -0.001953125},
  });
  EXPECT_EQ(Units(1183), "adc14");
  EXPECT_EQ(Units(1186), "V");

  // Frame 229: bit 0 belongs to no entry.
  std::vector<uint8_t> payload(8, 0);
  // With the whole first byte set, a field that took in all eight bits would read 255; 127 means
  // that seven of them count.
  payload[0] = 0xFF;
  EXPECT_EQ(Decode(payload, DescribeSpnById(2818, kNetworkClassic, nullptr, nullptr)), 127);

  // Fields past an 8-byte classic payload read the missing bits as 0: 2744 lies wholly
  // beyond it, 2640 (bits 48 to 79) keeps only its low 16 bits.
  EXPECT_EQ(DecodeRaw(2744, 64, 16, -5, kNetworkClassic, 8), 0.0);
  EXPECT_EQ(DecodeRaw(2744, 64, 16, -5, kNetworkClassic, 64), -5 * 0.01);
  // The cut leaves 0x1234, or 4660, which gives 4660 / 512 = 9.1015625. The missing upper half
  // reads as zeros, so the sign bit is lost with it.
  EXPECT_EQ(DecodeRaw(2640, 48, 32, 0x7FFF1234, kNetworkClassic, 8), 0x1234 * 0.001953125);
  EXPECT_EQ(DecodeRaw(2640, 48, 32, 0x7FFF1234, kNetworkClassic, 64), 0x7FFF1234 * 0.001953125);
  // Bits 16 to 47 fit into 8 bytes, so the short payload costs nothing and both 32-bit extremes
  // come through, each multiplied by 160.
  EXPECT_EQ(DecodeRaw(2639, 16, 32, INT32_MIN, kNetworkClassic, 8), -343597383680.0);
  EXPECT_EQ(DecodeRaw(2639, 16, 32, INT32_MAX, kNetworkFD, 8), 343597383520.0);
  // 2771 follows the count 2770 at bit 480, not 2769 at bit 464.
  std::vector<uint8_t> full(64, 0);
  // Three distinct raw values make a mix-up of the fields visible. 200 also needs all eight bits
  // read as unsigned, and -1 needs the sign of the last word.
  Place(full, 464, 16, 1);
  Place(full, 480, 8, 200);
  Place(full, 496, 16, -1);
  EXPECT_EQ(Decode(full, DescribeSpnById(2769, 3, nullptr, nullptr)), 0.01);
  EXPECT_EQ(Decode(full, DescribeSpnById(2770, 3, nullptr, nullptr)), 200);
  EXPECT_EQ(Decode(full, DescribeSpnById(2771, 3, nullptr, nullptr)), -0.01);
  EXPECT_EQ(Units(2770), "samples");
}

// Frame 144's six channel records: the same make-up every 64 bits, ids rising by 9.
TEST(BatteryAndStatusFrames, ChannelRecordsAndCellVoltages) {
  // A field as it appears in the first record: firstId is its id there and offset its distance
  // from the start of the record, not of the frame.
  struct Field {
    uint16_t firstId, offset, bits;
    SpnKind kind;
    double scale;
    const char* units;
  };
  // The rows go by position, not by id. Their widths are 1 + 3 + 12 bits and six whole bytes,
  // which fills the 64 bits of a record without a gap.
  const Field record[] = {
      {99, 0, 1, kU, 1, "u"},   {102, 1, 3, kU, 1, "u"},        {101, 4, 12, kS, 0.001, "V"},
      {98, 16, 8, kU, 1, "%"},  {96, 24, 8, kU, 1, "u"},        {97, 32, 8, kU, 1, "u"},
      {100, 40, 8, kU, 1, "seconds"}, {103, 48, 8, kU, 1, "seconds"}, {104, 56, 8, kU, 1, "seconds"},
  };
  for (unsigned r = 0; r < 6; ++r) {
    for (const Field& f : record) {
      // For the last record (r = 5), 104 becomes 149 at bit 128 + 320 + 56 = 504, the final byte
      // of a 64-byte payload. For r = 0, 101 lands on bit 132.
      const uint16_t spn = static_cast<uint16_t>(f.firstId + 9 * r);
      const SpnDescriptor d = DescribeSpnById(spn, kNetworkClassic, nullptr, nullptr);
      EXPECT_EQ(d.frameIndex, 144u) << spn;
      EXPECT_EQ(d.startBit, 128 + 64 * r + f.offset) << spn;
      EXPECT_EQ(d.bitLength, f.bits) << spn;
      EXPECT_EQ(d.kind, f.kind) << spn;
      EXPECT_EQ(d.scale, f.scale) << spn;
      EXPECT_EQ(Units(spn), f.units) << spn;
    }
  }

  // Thirty or thirty-one consecutive fields with consecutive ids.
  struct Run {
    uint32_t frame;
    // The width is also the distance between fields, so a run starts at bit 0 and has no gaps. In
    // frame 149 the last field is id 281 + 30 = 311 at bit 16 x 30 = 480.
    uint16_t firstId, count, width;
    SpnKind kind;
    double scale;
    const char* units;
  };
  // A null in the units column means that the units of that run are not compared.
  const Run runs[] = {
      {145, 150, 30, 16, kS, 0.001, "V"},
      {146, 180, 30, 16, kS, 0.001, "V"},
      {147, 210, 30, 16, kS, 0.125, "mV"},
      {148, 248, 30, 8, kU, 1, nullptr},
      {149, 281, 31, 16, kS, 1, nullptr},
  };
  for (const Run& run : runs) {
    const std::vector<SpnDescriptor> entries = EntriesOf(run.frame);
    // A wrong count must stop here, because the loop below indexes the entries up to the run's
    // count.
    ASSERT_EQ(entries.size(), run.count) << run.frame;
    for (uint16_t k = 0; k < run.count; ++k) {
      EXPECT_EQ(entries[k].spn, run.firstId + k) << run.frame;
      EXPECT_EQ(entries[k].startBit, run.width * k) << entries[k].spn;
      EXPECT_EQ(entries[k].bitLength, run.width) << entries[k].spn;
      EXPECT_EQ(entries[k].kind, run.kind) << entries[k].spn;
      EXPECT_EQ(entries[k].scale, run.scale) << entries[k].spn;
      if (run.units != nullptr) {
        EXPECT_EQ(Units(static_cast<uint16_t>(entries[k].spn)), run.units) << entries[k].spn;
      }
    }
  }
}

// Frames that repeat another frame's placements and kinds, with the given scale per units.
void ExpectSameLayout(uint32_t frame, uint32_t model, const std::map<std::string, double>& stepFactor = {}) {
  // Fields are paired by their rank in start-bit order, so the ids may differ freely between the
  // two frames. Limits are not compared here.
  const std::vector<SpnDescriptor> entries = EntriesOf(frame), models = EntriesOf(model);
  ASSERT_EQ(entries.size(), models.size()) << frame << " as " << model;
  for (size_t i = 0; i < entries.size(); ++i) {
    const SpnDescriptor& d = entries[i];
    const SpnDescriptor& m = models[i];
    const std::string units = Units(static_cast<uint16_t>(m.spn));
    // The factor is looked up by the model's units; units that are not in the map keep the model's
    // scale unchanged.
    const auto factor = stepFactor.find(units);
    const double scale = factor != stepFactor.end() ? m.scale * factor->second : m.scale;
    EXPECT_EQ(d.startBit, m.startBit) << d.spn << " as " << m.spn;
    EXPECT_EQ(d.bitLength, m.bitLength) << d.spn << " as " << m.spn;
    EXPECT_EQ(d.kind, m.kind) << d.spn << " as " << m.spn;
    // Multiplying the model's scale may round differently from the double in the table, so this
    // allows a difference of a few units in the last place.
    EXPECT_DOUBLE_EQ(d.scale, scale) << d.spn << " as " << m.spn;
    EXPECT_EQ(Units(static_cast<uint16_t>(d.spn)), units) << d.spn << " as " << m.spn;
  }
}

TEST(BatteryAndStatusFrames, SharedLayouts) {
  // The cell-pair frames 131 to 134 are frame 130 without its two temperatures.
  const std::vector<SpnDescriptor> f130 = EntriesOf(130);
  ASSERT_EQ(f130.size(), 12u);
  for (uint32_t frame = 131; frame <= 134; ++frame) {
    const std::vector<SpnDescriptor> entries = EntriesOf(frame);
    ASSERT_EQ(entries.size(), 10u) << frame;
    // Comparing by index works because the two extra entries of frame 130 come after the ten
    // shared ones in start-bit order.
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].startBit, f130[i].startBit) << entries[i].spn;
      EXPECT_EQ(entries[i].bitLength, f130[i].bitLength) << entries[i].spn;
      EXPECT_EQ(entries[i].kind, f130[i].kind) << entries[i].spn;
      EXPECT_EQ(entries[i].scale, f130[i].scale) << entries[i].spn;
      EXPECT_EQ(entries[i].maximum, f130[i].maximum) << entries[i].spn;
    }
    // The voltage at bit 0 has the higher id of the pair.
    EXPECT_GT(entries[0].spn, entries[1].spn) << frame;
  }
  // Ten times the voltage step, twice the current step.
  const std::map<std::string, double> steps = {{"V", 10}, {"A", 2}};
  // Fields in "V" must have ten times the model's scale and fields in "A" twice it; the others
  // must match as they are. The two calls without a map require equal scales throughout.
  ExpectSameLayout(202, 172, steps);
  ExpectSameLayout(203, 173, steps);
  ExpectSameLayout(209, 174, steps);
  ExpectSameLayout(201, 177, steps);
  ExpectSameLayout(253, 252);
  ExpectSameLayout(255, 254);
  // 186, 188 and 190 (and 187, 189, 191) differ only in units.
  const char* units[] = {"fractional", "Volts", "Amperes"};
  // Adding 2k to the frame visits 186, 188 and 190, then 187, 189 and 191, so k is also the index
  // of the units.
  for (uint32_t frame : {186u, 187u}) {
    for (uint32_t k = 0; k < 3; ++k) {
      const std::vector<SpnDescriptor> entries = EntriesOf(frame + 2 * k);
      ASSERT_EQ(entries.size(), frame == 186 ? 2u : 3u);
      for (size_t i = 0; i < entries.size(); ++i) {
        // The three-entry frames have 18-bit fields throughout; in the two-entry frames the second
        // field has 16 bits. Both start at multiples of 18.
        const bool wide = frame == 187 || i == 0;
        EXPECT_EQ(entries[i].startBit, 18 * i) << entries[i].spn;
        EXPECT_EQ(entries[i].bitLength, wide ? 18 : 16) << entries[i].spn;
        EXPECT_EQ(entries[i].kind, kS) << entries[i].spn;
        EXPECT_EQ(entries[i].scale, wide ? 1.0 / 512 : 1.0 / 128) << entries[i].spn;
        // Both widths reach the same lower limit because the step grows as the field narrows:
        // -131072 / 512 and -32768 / 128 are both -256.
        EXPECT_EQ(entries[i].minimum, -256.0) << entries[i].spn;
        EXPECT_EQ(Units(static_cast<uint16_t>(entries[i].spn)), units[k]) << entries[i].spn;
      }
    }
  }
}

}  // namespace
