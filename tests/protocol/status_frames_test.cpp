// The rows of the device status frames (67 to 123, the shared and device frames from 181 to
// 227, and 231 to 318): totals, the composite CAN FD frames recomputed from their classic
// slots, spot-checked placements, and values decoded from payloads built bit by bit.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "protocol/frame_decoder.hpp"
#include "protocol/spn_descriptor.hpp"
#include "protocol/spn_rows.hpp"
#include "signals/signal_texts.hpp"
#include "tarvane/signals.h"
#include "tarvane/utils.hpp"

using namespace qorv::tarvane6::signals;
using qorv::tarvane::StatusCode;
using qorv::tarvane6::networking::FrameDecoder;

namespace {

// Network flags are bits, so 1 | 2 = 3 asks for either network. With kBoth a lookup answers with a
// single block, not two, as the placements of 2035 below show.
constexpr uint32_t kClassic = 1;
constexpr uint32_t kFD = 2;
constexpr uint32_t kBoth = 3;
// Stored in a result's units before a lookup, so that a lookup which leaves the units alone can be
// told from one which writes an empty text.
constexpr char kSentinel[] = "untouched";

// The frames whose rows these tests own.
bool OwnFrame(uint32_t frame) {
  // The ranges have gaps on purpose: a row in frame 183, for example, is passed over by
  // RowsOfFrames and changes none of the totals below.
  return (frame >= 67 && frame <= 123) ||
         std::set<uint32_t>{181, 182, 194, 196, 197, 198, 215, 216, 217, 223, 224, 225, 226, 227}.count(frame) != 0 ||
         (frame >= 231 && frame <= 237) || (frame >= 256 && frame <= 262) || (frame >= 282 && frame <= 318);
}

// Both ends of the range count. The result holds pointers to the table's rows, not copies, in
// table order.
std::vector<const table::SpnRow*> RowsOfFrames(uint32_t first, uint32_t last) {
  std::vector<const table::SpnRow*> rows;
  for (const table::SpnRow& row : table::SignalTable().rows) {
    // A row without a network has no place in a frame, so its frameIndex must not be counted.
    if (row.network != table::SpnNetwork::None && row.frameIndex >= first && row.frameIndex <= last &&
        OwnFrame(row.frameIndex)) {
      rows.push_back(&row);
    }
  }
  return rows;
}

// A payload written one bit at a time: bit n of the payload is bit n % 8 of byte n / 8.
struct Payload {
  // 64 bytes is the longest CAN FD payload. Starting from zero means bits a test doesn't write
  // decode as 0.
  uint8_t bytes[64] = {};

  // Writes the lowest bit of raw first and ignores raw bits above bitLength. Put(4, 12, 500) with
  // 500 = 0x1F4 puts 4 in the upper half of byte 0 and 0x1F in byte 1. The field must end within
  // the 512 bits of the array, and bitLength must not exceed 64.
  Payload& Put(unsigned startBit, unsigned bitLength, uint64_t raw) {
    for (unsigned k = 0; k < bitLength; ++k) {
      const unsigned n = startBit + k;
      const uint8_t mask = static_cast<uint8_t>(1u << (n % 8));
      if ((raw >> k) & 1) {
        bytes[n / 8] |= mask;
      } else {
        // Zero bits are written too, so a second Put over the same field replaces it. SharedBits
        // needs this when it writes 4096 over a field of all ones.
        bytes[n / 8] &= static_cast<uint8_t>(~mask);
      }
    }
    return *this;
  }
  // The signal's field on that network, at the placement its entry gives.
  Payload& PutSignal(uint16_t spn, uint32_t flags, uint64_t raw) {
    // The placement comes from the same lookup that Decode uses, so a wrong start bit would go
    // unnoticed in a round trip. The Placements test and the payloads built with Put and fixed
    // positions cover that.
    const SpnDescriptor d = DescribeSpnById(spn, flags, nullptr, nullptr);
    // A length of 0 means the signal has no field on that network; Put would then write nothing
    // and the test would compare against an empty payload. EXPECT is used because gtest's ASSERT
    // macros can't return from a function with a result.
    EXPECT_NE(d.bitLength, 0u) << spn << " flags " << flags;
    return Put(d.startBit, d.bitLength, raw);
  }
};

// Looks the signal up and decodes it from the first length bytes. A failed status is reported here
// with the signal id, and the value is still returned so that the caller's comparison runs as
// well.
double Decode(const Payload& payload, uint8_t length, uint16_t spn, uint32_t flags) {
  const SpnDescriptor d = DescribeSpnById(spn, flags, nullptr, nullptr);
  EXPECT_EQ(d.status, StatusCode::OK) << spn;
  // An unlikely start value, so that a decoder which reports OK without storing a result doesn't
  // pass as having decoded 0.
  double value = -12345.0;
  EXPECT_EQ(FrameDecoder(payload.bytes, length).Decode(d, &value), StatusCode::OK) << spn;
  return value;
}

// Classic frames are 8 bytes; CAN FD frames are decoded at their full 64 bytes.
uint8_t LengthFor(uint32_t flags) { return flags == kFD ? 64 : 8; }

// Gives the text a signal's own formatter makes of a value. A signal without one yields a fixed
// text, which fails the comparison instead of calling a null pointer.
std::string Rendered(uint16_t spn, double value) {
  SignalResult holder{};
  SpnFormatter formatter = nullptr;
  DescribeSpnById(spn, kBoth, &holder, &formatter);
  return formatter != nullptr ? formatter(value) : "no formatter";
}

TEST(StatusFrameRows, TotalsPerFrame) {
  // Rows per frame, as the frame tables give them.
  const std::map<uint32_t, size_t> rowsPerFrame = {
      {67, 44},  {68, 2},   {69, 65},  {70, 41},  {71, 10},  {72, 27},  {73, 11},  {74, 12},  {75, 10},
      {76, 3},   {77, 6},   {78, 4},   {79, 5},   {80, 16},  {81, 5},   {82, 13},  {83, 5},   {84, 4},
      {85, 4},   {86, 5},   {87, 12},  {88, 4},   {89, 3},   {90, 3},   {91, 4},   {92, 3},   {93, 8},
      {94, 3},   {95, 3},   {96, 3},   {98, 3},   {99, 3},   {100, 2},  {101, 3},  {102, 3},  {103, 3},
      {104, 8},  {105, 2},  {106, 4},  {107, 5},  {108, 3},  {109, 1},  {111, 1},  {112, 30}, {114, 14},
      {116, 4},  {117, 7},  {118, 2},  {120, 6},  {122, 1},  {123, 5},  {181, 10}, {182, 80}, {194, 4},
      {196, 4},  {197, 4},  {198, 16}, {215, 5},  {216, 7},  {217, 4},  {223, 6},  {224, 7},  {225, 2},
      {226, 8},  {227, 18}, {231, 4},  {232, 5},  {233, 7},  {234, 5},  {235, 4},  {236, 4},  {237, 8},
      {256, 1},  {257, 5},  {258, 3},  {259, 2},  {260, 18}, {261, 2},  {262, 2},  {282, 2},  {283, 2},
      {285, 4},  {307, 6},  {309, 9},  {310, 10}, {311, 16}, {312, 6},  {313, 6},  {314, 5},  {315, 7},
      {316, 4},  {317, 5},  {318, 3},
  };
  std::map<uint32_t, size_t> counted;
  // Comparing whole maps also catches a frame that has rows but no entry in the list, and the
  // other way round. 318 is the highest frame OwnFrame accepts, so this range takes in all of the
  // owned rows.
  for (const table::SpnRow* row : RowsOfFrames(0, 318)) ++counted[row->frameIndex];
  EXPECT_EQ(counted, rowsPerFrame);

  // Rows, signal ids, and entries with a classic and a CAN FD block, per group of frames.
  struct Group {
    uint32_t first, last;
    // A signal has one row per network, so rows = ids + pairs: 212 + 153 = 365 for the first group
    // and 158 + 17 = 175 for the third. A change to one number usually calls for a change to
    // another.
    size_t rows, ids, pairs, fdOnly;
  };
  const Group groups[] = {
      {67, 105, 365, 212, 153, 45},
      {106, 123, 83, 83, 0, 0},
      {181, 227, 175, 158, 17, 1},
      {231, 318, 155, 138, 17, 2},
  };
  for (const Group& g : groups) {
    const auto rows = RowsOfFrames(g.first, g.last);
    std::map<uint16_t, std::vector<table::SpnNetwork>> networks;
    // Collects the networks of each signal within this group only; a signal with blocks in two
    // different groups would count as a single in both.
    for (const table::SpnRow* row : rows) networks[row->spn].push_back(row->network);
    size_t pairs = 0, fdOnly = 0;
    for (const auto& [spn, nets] : networks) {
      if (nets.size() == 2) ++pairs;
      // True only for a signal whose sole row is on CAN FD, such as 2408, which has no classic
      // block.
      if (nets == std::vector{table::SpnNetwork::FD}) ++fdOnly;
    }
    EXPECT_EQ(rows.size(), g.rows) << g.first;
    EXPECT_EQ(networks.size(), g.ids) << g.first;
    EXPECT_EQ(pairs, g.pairs) << g.first;
    EXPECT_EQ(fdOnly, g.fdOnly) << g.first;
  }
}

TEST(StatusFrameRows, NamesAreTheSignalNames) {
  for (const table::SpnRow* row : RowsOfFrames(0, 318)) {
    // Where the lookup answers "Invalid Value", the row must carry an empty name and not that
    // text.
    const std::string name = GetSpnName(row->spn);
    EXPECT_EQ(std::string(row->name), name == "Invalid Value" ? "" : name) << row->spn;
  }
}

// A composite CAN FD frame carries the device's classic frames unchanged in its 64-bit slots:
// every classic row of slot k has its CAN FD block in the composite at 64 * k bits further on,
// and every CAN FD row of the composite but the time stamp comes from a slot.
TEST(StatusFrameRows, CompositeFramesRepeatTheirClassicSlots) {
  struct Composite {
    uint32_t frame;
    std::vector<uint32_t> slots;  // 0: a slot without described signals
    uint16_t timestamp;           // 0: none
  };
  // A frame's position in the list is its slot. Signal 2049 starts at bit 0 of classic frame 80,
  // which is slot 4 of frame 69, so its CAN FD block starts at 64 * 4 = 256. A time stamp is
  // listed only if it has no classic block; those of frames 69, 70 and 72 are checked like other
  // slot rows.
  const Composite composites[] = {
      {69, {73, 77, 78, 79, 80, 81, 82, 83}, 0},
      {70, {74, 84, 85, 86, 87, 88}, 0},
      {71, {75, 105, 90}, 2215},
      {72, {76, 91, 92, 93, 94, 95, 96, 98}, 0},
      {103, {0, 99}, 0},
      {104, {100, 101, 102}, 0},
      {227, {224, 225, 226}, 2408},
      {260, {233, 235, 236, 259}, 2873},
  };
  const auto rows = RowsOfFrames(0, 318);
  for (const Composite& c : composites) {
    // Counts up for each classic row found in a slot and down for each CAN FD row of the
    // composite, so it ends at 0 only if both sides have the same number of rows. Going below 0
    // wraps to a huge value, which fails too.
    size_t repeated = 0;
    for (size_t k = 0; k < c.slots.size(); ++k) {
      for (const table::SpnRow* row : rows) {
        // The placeholder slot 0 matches nothing here, because the owned frames start at 67.
        if (row->frameIndex != c.slots[k] || row->network != table::SpnNetwork::Classic) continue;
        const SpnDescriptor fd = DescribeSpnById(row->spn, kFD, nullptr, nullptr);
        EXPECT_EQ(fd.frameIndex, c.frame) << row->spn;
        EXPECT_EQ(fd.startBit, row->startBit + 64 * k) << row->spn;
        EXPECT_EQ(fd.bitLength, row->bitLength) << row->spn;
        EXPECT_EQ(fd.kind, row->kind) << row->spn;
        EXPECT_EQ(fd.scale, row->scale) << row->spn;
        EXPECT_EQ(fd.offset, row->offset) << row->spn;
        ++repeated;
      }
    }
    for (const table::SpnRow* row : rows) {
      if (row->frameIndex != c.frame) continue;
      EXPECT_EQ(row->network, table::SpnNetwork::FD) << row->spn;
      if (row->spn == c.timestamp) continue;
      const SpnDescriptor classic = DescribeSpnById(row->spn, kClassic, nullptr, nullptr);
      const size_t slot = row->startBit / 64;
      // Must be an ASSERT: slot indexes the vector on the next line, and going on with a slot past
      // its end would read outside it.
      ASSERT_LT(slot, c.slots.size()) << row->spn;
      EXPECT_EQ(classic.frameIndex, c.slots[slot]) << row->spn;
      EXPECT_EQ(classic.startBit + 64 * slot, row->startBit) << row->spn;
      --repeated;
    }
    EXPECT_EQ(repeated, 0u) << "frame " << c.frame;
  }
}

TEST(StatusFrameRows, Placements) {
  struct Case {
    uint16_t spn;
    uint32_t flags;
    uint32_t frame;
    uint16_t startBit, bitLength;
    SpnKind kind;
    double scale;
  };
  // Two signals may share a field and differ in scale: 877 counts 1/512 and 1233 counts 60/512
  // over the same 19 bits of frame 75. Signal 2206 reads those bits on classic CAN but moves to
  // composite frame 71 on CAN FD, while 877 stays in frame 75.
  const Case cases[] = {
      // The classic block wins with both network kinds.
      {2035, kClassic, 77, 0, 15, SpnKind::Signed, 0.02},
      {2035, kFD, 69, 64, 15, SpnKind::Signed, 0.02},
      {2035, kBoth, 77, 0, 15, SpnKind::Signed, 0.02},
      {2049, kBoth, 80, 0, 18, SpnKind::Signed, 0.0009765625},
      {2049, kFD, 69, 256, 18, SpnKind::Signed, 0.0009765625},
      // CAN FD only: nothing on classic CAN.
      {2215, kClassic, 0, 0, 0, SpnKind::Number, 1},
      {2215, kFD, 71, 216, 40, SpnKind::Unsigned, 0.000256},
      {2408, kClassic, 0, 0, 0, SpnKind::Number, 1},
      {2408, kFD, 227, 216, 40, SpnKind::Unsigned, 0.000256},
      {2408, kBoth, 227, 216, 40, SpnKind::Unsigned, 0.000256},
      {2873, kClassic, 0, 0, 0, SpnKind::Number, 1},
      {2875, kClassic, 0, 0, 0, SpnKind::Number, 1},
      // Classic frames that are described on CAN FD too.
      {2254, kFD, 93, 43, 1, SpnKind::Bit, 1},
      {877, kFD, 75, 0, 19, SpnKind::Signed, 0.001953125},
      {1233, kFD, 75, 0, 19, SpnKind::Signed, 0.1171875},
      {2206, kFD, 71, 0, 19, SpnKind::Signed, 0.001953125},
      {2206, kClassic, 75, 0, 19, SpnKind::Signed, 0.001953125},
      {747, kClassic, 118, 0, 48, SpnKind::Unsigned, 0.000001},
      {747, kFD, 118, 0, 48, SpnKind::Unsigned, 0.000001},
      {2876, kClassic, 237, 80, 32, SpnKind::Signed, 0.00006103515625},
      {2877, kClassic, 237, 112, 16, SpnKind::Signed, 1},
      // Distance sensor: three classic frames, one CAN FD frame.
      {2392, kBoth, 224, 8, 16, SpnKind::Unsigned, 0.001},
      {2392, kFD, 227, 8, 16, SpnKind::Unsigned, 0.001},
      {2398, kBoth, 225, 0, 16, SpnKind::Unsigned, 1},
      {2398, kFD, 227, 64, 16, SpnKind::Unsigned, 1},
      // Digital-input device.
      {2677, kClassic, 233, 0, 2, SpnKind::Unsigned, 1},
      {2677, kFD, 260, 0, 2, SpnKind::Unsigned, 1},
      {2677, kBoth, 233, 0, 2, SpnKind::Unsigned, 1},
      {2686, kFD, 260, 64, 27, SpnKind::Signed, 0.000244140625},
      {2686, kClassic, 235, 0, 27, SpnKind::Signed, 0.000244140625},
      {2067, kClassic, 81, 32, 31, SpnKind::Float32, 1},
      {2216, kBoth, 111, 0, 1, SpnKind::Unsigned, 1},
      {2885, kBoth, 261, 2, 27, SpnKind::Signed, 0.000244140625},
  };
  for (const Case& c : cases) {
    const SpnDescriptor d = DescribeSpnById(c.spn, c.flags, nullptr, nullptr);
    // The status is OK even for a known signal with no field on the network asked for. Such a
    // descriptor has frame 0 and length 0, so callers have to look at bitLength to tell.
    EXPECT_EQ(d.status, StatusCode::OK) << c.spn;
    EXPECT_EQ(d.spn, c.spn);
    EXPECT_EQ(d.frameIndex, c.frame) << c.spn << " flags " << c.flags;
    EXPECT_EQ(d.startBit, c.startBit) << c.spn << " flags " << c.flags;
    EXPECT_EQ(d.bitLength, c.bitLength) << c.spn << " flags " << c.flags;
    EXPECT_EQ(d.kind, c.kind) << c.spn << " flags " << c.flags;
    EXPECT_EQ(d.scale, c.scale) << c.spn << " flags " << c.flags;
  }
  // The largest 40-bit count times the scale: (2^40 - 1) * 0.000256 = 281474976.7104.
  EXPECT_EQ(DescribeSpnById(2408, kFD, nullptr, nullptr).maximum, 281474976.7104);
  EXPECT_EQ(DescribeSpnById(2037, kFD, nullptr, nullptr).offset, 4.0);
  // Entries sharing bits differ in their formatter and so in their base kind.
  EXPECT_EQ(DescribeSpnById(2217, 0, nullptr, nullptr).kind, SpnKind::Enumerated);
  // Flags of 0 name no network, which leaves the kind of the entry itself. For 2677 that is
  // Enumerated, although its blocks on both networks are Unsigned.
  EXPECT_EQ(DescribeSpnById(2033, 0, nullptr, nullptr).kind, SpnKind::Number);
  EXPECT_EQ(DescribeSpnById(2873, kClassic, nullptr, nullptr).kind, SpnKind::Number);
  EXPECT_EQ(DescribeSpnById(2677, 0, nullptr, nullptr).kind, SpnKind::Enumerated);
}

TEST(StatusFrameRows, UnitsAndFormatters) {
  struct Case {
    uint16_t spn;
    const char* units;
    SpnFormatter formatter;
  };
  const Case cases[] = {
      {2038, "℃", &FormatDefault},
      {2047, "rotations per second²", &FormatDefault},
      {2058, "C' per second", &FormatDefault},
      {2873, "seconds", &FormatDefault},
      {2392, "m", &FormatDefault},
      {2393, "in", &FormatDefault},
      {2849, "Volts", &FormatDefault},
      {2875, "Amperes", &FormatDefault},
      {2877, "amps", &FormatDefault},
      {2879, "KOhm", &FormatDefault},
      {2128, "Nm/A", &FormatDefault},
      {2217, "", &FormatBridgeOutput},
      {2055, "", &FormatControlMode},
      {2092, "", &FormatDifferentialControlMode},
      {830, "", &FormatEnabled},
      {829, "", &FormatZrcLock},
      {1049, "", &FormatDeviceEnable},
      {832, "", &FormatLed1OnColor},
      {835, "", &FormatLed2OffColor},
      {2397, "", &FormatMeasurementHealth},
      {2213, "", &FormatMagnetHealth},
      {737, "", &FormatInteger},
      {2678, "", &FormatSignalState},
      {10122, "", &FormatBoolean},
  };
  for (const Case& c : cases) {
    SignalResult holder{};
    // Without the preset, an expected "" could not be told from units that were never filled in.
    holder.units = kSentinel;
    SpnFormatter formatter = nullptr;
    DescribeSpnById(c.spn, kBoth, &holder, &formatter);
    EXPECT_STREQ(holder.units, c.units) << c.spn;
    // Compares function addresses, so two formatters that happen to print the same text still
    // count as different.
    EXPECT_EQ(formatter, c.formatter) << c.spn;
  }
}

TEST(StatusFrameDecode, ScaledOffsetAndClampedValues) {
  struct Case {
    uint16_t spn;
    uint64_t raw;  // the field's bits
    double value;
  };
  const Case cases[] = {
      {2037, 0, 4},
      {2037, 1023, 29.575},  // raw * 0.025 + 4 is 29.575000000000003, above the maximum
      {2212, 255, 16.75},
      {976, 0x2000, -1.0001220852154804},  // -8192 in 14 bits
      {976, 8191, 1},
      {980, 0x8000, -1.000030518509476},
      {2391, 0, 4},
      {2391, 127, 16.700000000000003},
      {2391, 200, 16.75},  // 24 before the clamp
      {2392, 1000, 1},
      {2392, 65535, 65.535},
      {2393, 65535, 2580.1195035},
      {2686, (1u << 27) - 1, -0.000244140625},  // all ones: -1 count
      {2687, 0xFFF, 0.999755859375},
      {2693, 0, 4},
      {2693, 255, 29.5},
      {973, 0x8000000, -368640},
      {1004, 65535, 9829.758512074395},
  };
  for (const Case& c : cases) {
    // Running each case on both networks requires each listed signal to have a block on both;
    // otherwise PutSignal fails. The payload is new for each run, so no bits carry over.
    for (uint32_t flags : {kClassic, kFD}) {
      Payload payload;
      payload.PutSignal(c.spn, flags, c.raw);
      // The comparison is exact, and the expected values include the rounding of doubles, as in
      // 127 * 0.1 + 4 = 16.700000000000003. Reordering the decoder's arithmetic can break it even
      // if the formula is equal on paper.
      EXPECT_EQ(Decode(payload, LengthFor(flags), c.spn, flags), c.value) << c.spn << " flags " << flags;
    }
  }
}

TEST(StatusFrameDecode, SharedBits) {
  // One PWM position field: the signed 27-bit position and its low 12 bits as a fraction.
  for (uint32_t flags : {kClassic, kFD}) {
    Payload payload;
    // As a signed field all ones is -1, but the low 12 bits read without a sign are 4095, and 4095
    // / 4096 = 0.999755859375.
    payload.PutSignal(2686, flags, (1u << 27) - 1);
    EXPECT_EQ(Decode(payload, LengthFor(flags), 2687, flags), 0.999755859375);
    // 4096 counts at 1/4096 each are exactly 1, with the low 12 bits all 0, so the fraction starts
    // again at 0.
    payload.PutSignal(2686, flags, 4096);
    EXPECT_EQ(Decode(payload, LengthFor(flags), 2686, flags), 1.0);
    EXPECT_EQ(Decode(payload, LengthFor(flags), 2687, flags), 0.0);
  }
  // Distance in metres and inches from the same bits.
  Payload distance;
  // Placed by fixed numbers instead of PutSignal, so both signals are tied to bits 8 to 23 and not
  // merely to each other.
  distance.Put(8, 16, 1000);
  EXPECT_EQ(Decode(distance, 8, 2392, kClassic), 1.0);
  EXPECT_EQ(Decode(distance, 8, 2393, kClassic), 39.3701);
  // The lowest bit of a 40-bit value is a signal of its own.
  Payload value;
  // The number is odd, so its lowest bit is 1. The field ends at bit 72, which is why the payload
  // is decoded at 16 bytes and not 8.
  value.Put(32, 40, 0x12345677);
  EXPECT_EQ(Decode(value, 16, 412, kFD), 1.0);
  EXPECT_EQ(Decode(value, 16, 411, kFD), static_cast<double>(0x12345677));
}

TEST(StatusFrameDecode, DeviceClockAndOpenRange) {
  for (uint32_t flags : {kClassic, kFD, kBoth}) {
    Payload clock;
    // A count is a millionth: 1000000 reads as 1.0. The upper 16 bits are signed, so 0xFFFF is -1
    // count, and 0x8000 below is the lowest value, -32768 counts.
    clock.Put(0, 48, 1000000).Put(48, 16, 0xFFFF);
    EXPECT_EQ(Decode(clock, 8, 747, flags), 1.0);
    EXPECT_EQ(Decode(clock, 8, 748, flags), -0.000001);
    clock.Put(48, 16, 0x8000);
    EXPECT_EQ(Decode(clock, 8, 748, flags), -0.032768);
  }
  Payload open;
  // In four signed bits 1000 is -8, the lowest value the field can hold, and it must come out
  // without being cut by a limit.
  open.Put(32, 4, 0b1000);
  EXPECT_EQ(Decode(open, 8, 876, kClassic), -8.0);
}

TEST(StatusFrameDecode, VersionAndFaultFrames) {
  Payload version;
  // The length is given because the text has zero bytes in it. Read from the lowest byte up this
  // is 0x19030000 = 419627008, with 0x19 = 25 in the top byte and 3 in the next.
  std::memcpy(version.bytes, "\x00\x00\x03\x19", 4);
  EXPECT_EQ(Decode(version, 8, 737, kClassic), 419627008.0);
  EXPECT_EQ(Decode(version, 8, 733, kClassic), 25.0);
  EXPECT_EQ(Decode(version, 8, 734, kClassic), 3.0);
  EXPECT_EQ(Decode(version, 8, 735, kClassic), 0.0);
  EXPECT_EQ(Decode(version, 8, 736, kClassic), 0.0);
  EXPECT_EQ(Rendered(737, 419627008.0), "419627008");

  // One bit, three faults of three device families.
  Payload fault;
  fault.Put(19, 1, 1);
  for (uint16_t spn : {10043, 10046, 10064}) EXPECT_EQ(Decode(fault, 8, spn, kFD), 1.0) << spn;
  for (uint16_t spn : {10001, 10040, 10058, 10044, 842}) EXPECT_EQ(Decode(fault, 8, spn, kFD), 0.0) << spn;
  // Signal 841 reads the whole field that the single bits belong to, so bit 19 alone gives 2^19 =
  // 524288.
  EXPECT_EQ(Decode(fault, 8, 841, kFD), 524288.0);

  Payload hardware;
  // Bit 0 is the lowest bit of 841 and also signal 10001. Their counterparts 842 and 10002 start
  // at bit 32, so setting one side must leave the other at 0.
  hardware.Put(0, 1, 1);
  const double field = Decode(hardware, 8, 841, kClassic);
  const double active = Decode(hardware, 8, 10001, kClassic);
  const double sticky = Decode(hardware, 8, 10002, kClassic);
  EXPECT_EQ(Rendered(841, field), "1");
  EXPECT_EQ(Rendered(10001, active), "True");
  EXPECT_EQ(Rendered(10002, sticky), "False");
  Payload stickyOnly;
  stickyOnly.Put(32, 1, 1);
  EXPECT_EQ(Decode(stickyOnly, 8, 842, kClassic), 1.0);
  EXPECT_EQ(Decode(stickyOnly, 8, 841, kClassic), 0.0);
  EXPECT_EQ(Decode(stickyOnly, 8, 10002, kClassic), 1.0);
}

TEST(StatusFrameDecode, DigitalInputDevice) {
  // The rail voltage ignores the four bits below it.
  Payload rail;
  // The filled low bits would show if the field began too early: read from bit 0 over 16 bits, the
  // raw value would be 500 * 16 + 15 = 8015 instead of 500, which at 0.01 is 5.0.
  rail.Put(0, 4, 0xF).Put(4, 12, 500);
  EXPECT_EQ(Decode(rail, 8, 2849, kClassic), 5.0);

  // Indexed by the raw value of the two-bit field. The unnamed value 3 still decodes with status
  // OK, and only its text says that it is invalid.
  const char* const states[] = {"Floating", "Low", "High", "Invalid Value"};
  for (uint64_t raw = 0; raw < 4; ++raw) {
    for (uint32_t flags : {kClassic, kFD}) {
      Payload input;
      input.PutSignal(2678, flags, raw);
      const double value = Decode(input, LengthFor(flags), 2678, flags);
      EXPECT_EQ(value, static_cast<double>(raw));
      EXPECT_EQ(Rendered(2678, value), states[raw]);
    }
  }
}

TEST(StatusFrameDecode, FloatFields) {
  // A 31-bit float field is the upper 31 bits of a single; the bit below reads as 0.
  const uint32_t bits = std::bit_cast<uint32_t>(1.0f) | 1u;
  Payload loop;
  // 0x3F800001 is the next single above 1.0. The 32-bit field keeps that last bit; the 31-bit
  // field loses it in the shift, so it decodes as 0x3F800000, exactly 1.0.
  loop.Put(0, 32, bits).Put(32, 31, bits >> 1);
  EXPECT_EQ(Decode(loop, 8, 2065, kClassic), static_cast<double>(std::bit_cast<float>(bits)));
  EXPECT_EQ(Decode(loop, 8, 2067, kClassic), 1.0);

  Payload fd;
  // The lowest bit of -2.5f (0xC0200000) is 0, so the shift loses nothing and the value comes back
  // exactly. The sign ends up in the top bit of the 31-bit field.
  fd.PutSignal(2109, kFD, std::bit_cast<uint32_t>(-2.5f) >> 1);
  EXPECT_EQ(Decode(fd, 64, 2109, kFD), -2.5);
}

// Fields beyond a received payload read as 0.
TEST(StatusFrameDecode, FieldsBeyondTheReceivedPayload) {
  Payload singles;
  // Sixteen singles of 32 bits fill the 64 bytes exactly, each with its own value, so a field read
  // from a neighbour's place is noticed.
  for (uint16_t k = 0; k < 16; ++k) singles.Put(32 * k, 32, std::bit_cast<uint32_t>(1.5f + k));
  for (uint16_t k = 0; k < 16; ++k) {
    const uint16_t spn = static_cast<uint16_t>(1033 + k);
    EXPECT_EQ(Decode(singles, 64, spn, kFD), 1.5 + k) << spn;
    // Eight bytes hold the first two singles only. The others are still in the array, so a decoder
    // that ignored the length would return them instead of 0.
    EXPECT_EQ(Decode(singles, 8, spn, kClassic), k < 2 ? 1.5 + k : 0.0) << spn;
  }
  Payload wide;
  // The two fields cover bits 80 to 127: wholly outside 8 bytes and just inside 16. 16384 counts
  // of 1/16384 make 1.0.
  wide.Put(80, 32, 16384).Put(112, 16, 7);
  EXPECT_EQ(Decode(wide, 8, 2876, kClassic), 0.0);
  EXPECT_EQ(Decode(wide, 8, 2877, kClassic), 0.0);
  EXPECT_EQ(Decode(wide, 16, 2876, kClassic), 1.0);
  EXPECT_EQ(Decode(wide, 16, 2877, kClassic), 7.0);
}

TEST(StatusFrameLookups, SelectorDependentSignals) {
  SignalResult holder{};
  holder.units = kSentinel;
  SpnFormatter formatter = nullptr;
  // The selector value decides which signal the shared bits stand for: 13 keeps 2050 in volts,
  // while 20 below turns the same request into 2051 in amperes.
  SpnDescriptor d = DescribeSpnBySelector(2050, 13, kBoth, &holder, &formatter);
  EXPECT_EQ(d.status, StatusCode::OK);
  EXPECT_EQ(d.spn, 2050u);
  EXPECT_EQ(d.scale, 0.01);
  EXPECT_EQ(d.frameIndex, 80u);
  EXPECT_STREQ(holder.units, "V");
  EXPECT_EQ(formatter, &FormatDefault);
  d = DescribeSpnBySelector(2050, 20, kFD, &holder, nullptr);
  EXPECT_EQ(d.status, StatusCode::OK);
  EXPECT_EQ(d.spn, 2051u);
  EXPECT_EQ(d.scale, 0.1);
  EXPECT_EQ(d.frameIndex, 69u);
  EXPECT_EQ(d.startBit, 256u);
  EXPECT_STREQ(holder.units, "A");
  // Values that choose no signal. The descriptor still points to the caller's holder, but neither
  // the units nor the formatter may be written.
  for (uint16_t value : {uint16_t{7}, uint16_t{38}}) {
    SignalResult untouched{};
    untouched.units = kSentinel;
    // Reset because the first lookup stored FormatDefault here, which would hide whether the
    // failed one writes it.
    formatter = nullptr;
    d = DescribeSpnBySelector(2050, value, kBoth, &untouched, &formatter);
    EXPECT_EQ(d.status, StatusCode::SignalLookupFailed) << value;
    EXPECT_EQ(d.unitsHolder, &untouched);
    EXPECT_EQ(untouched.units, kSentinel);
    EXPECT_EQ(formatter, nullptr);
  }

  struct Case {
    uint32_t flags;
    uint32_t frame;
    uint16_t startBit;
  };
  // Frame 80 is slot 4 of frame 69, so bit 30 becomes 30 + 256 = 286 on CAN FD.
  for (const Case& c : {Case{kClassic, 80, 30}, Case{kFD, 69, 286}, Case{kBoth, 80, 30}}) {
    d = DescribeSelector(2050, c.flags);
    EXPECT_EQ(d.status, StatusCode::OK);
    EXPECT_EQ(d.spn, 2055u);
    EXPECT_EQ(d.unitsHolder, nullptr);
    EXPECT_EQ(d.frameIndex, c.frame);
    EXPECT_EQ(d.startBit, c.startBit);
    EXPECT_EQ(d.kind, SpnKind::Unsigned);
  }
}

// Against the rows: a selector lies in the frame of its dependent signals, and every member a
// selector value chooses shares the dependent signal's placement on each network.
TEST(StatusFrameLookups, SelectorGroupsShareTheirPlacement) {
  int dependents = 0, choices = 0;
  for (uint16_t spn = 2049; spn <= 2126; ++spn) {
    // Signals in this range that depend on no selector are passed over; the exact count after the
    // loops notices when one gains or loses its selector.
    if (!table::SelectorOf(spn)) continue;
    ++dependents;
    for (uint32_t flags : {kClassic, kFD}) {
      const SpnDescriptor own = DescribeSpnById(spn, flags, nullptr, nullptr);
      const SpnDescriptor selector = DescribeSelector(spn, flags);
      ASSERT_EQ(own.status, StatusCode::OK) << spn;
      EXPECT_NE(own.bitLength, 0u) << spn;
      EXPECT_EQ(selector.status, StatusCode::OK) << spn;
      EXPECT_EQ(selector.frameIndex, own.frameIndex) << spn << " flags " << flags;
      EXPECT_EQ(selector.kind, SpnKind::Unsigned) << spn;
      // Tries each value from 0 to 63 and skips those that choose nothing. Since that skip could
      // hide a lookup that fails throughout, the test ends by requiring at least one successful
      // choice.
      for (uint16_t value = 0; value < 64; ++value) {
        const SpnDescriptor member = DescribeSpnBySelector(spn, value, flags, nullptr, nullptr);
        if (member.status != StatusCode::OK) continue;
        ++choices;
        EXPECT_EQ(member.frameIndex, own.frameIndex) << spn << " by " << value;
        EXPECT_EQ(member.startBit, own.startBit) << spn << " by " << value;
        EXPECT_EQ(member.bitLength, own.bitLength) << spn << " by " << value;
        EXPECT_EQ(member.kind, own.kind) << spn << " by " << value;
      }
    }
  }
  EXPECT_EQ(dependents, 44);
  EXPECT_GT(choices, 0);
}

TEST(StatusFrameLookups, FrameTimestamps) {
  const std::pair<uint32_t, uint16_t> stamps[] = {{69, 2086}, {70, 2127}, {71, 2215},
                                                  {72, 999},  {227, 2408}, {260, 2873}};
  for (const auto& [frame, spn] : stamps) {
    const SpnDescriptor d = DescribeFrameTimestamp(frame, kFD);
    EXPECT_EQ(d.status, StatusCode::OK) << frame;
    EXPECT_EQ(d.spn, spn);
    EXPECT_EQ(d.frameIndex, frame);
    EXPECT_EQ(d.bitLength, 40u);
    EXPECT_EQ(d.kind, SpnKind::Unsigned);
    EXPECT_EQ(d.scale, 0.000256);
    EXPECT_EQ(d.maximum, 281474976.7104);
    EXPECT_EQ(d.unitsHolder, nullptr);
    Payload payload;
    // The full 40-bit count must land exactly on the maximum and not be cut below it. The 64-bit
    // constant is needed because shifting a plain int by 40 is undefined.
    payload.Put(d.startBit, 40, (uint64_t{1} << 40) - 1);
    double value = 0;
    EXPECT_EQ(FrameDecoder(payload.bytes, 64).Decode(d, &value), StatusCode::OK);
    EXPECT_EQ(value, 281474976.7104) << frame;
  }
  // Classic frames carrying a time stamp are not in the lookup.
  for (uint32_t frame : {83u, 88u, 98u, 224u, 233u}) {
    // Even with both networks allowed, the lookup must fail and not fall back to the signal in the
    // classic frame.
    const SpnDescriptor d = DescribeFrameTimestamp(frame, kBoth);
    EXPECT_EQ(d.status, StatusCode::SignalLookupFailed) << frame;
    EXPECT_EQ(d.unitsHolder, nullptr);
  }
}

TEST(StatusFrameIds, ArbitrationIdsOfStatusFrames) {
  using qorv::tarvane6::utils::FrameArbitrationId;
  struct Case {
    const char* device;
    uint32_t model, frame, number, id;
  };
  // In these ids the low six bits are the device number, the next ten are 208 plus the frame, and
  // the bits from 24 up are the low byte of the model. For 0x02044643 that gives device 3, 281 -
  // 208 = frame 73, and 0x02 from model 1026 = 0x402.
  const Case cases[] = {
      {"Quellis", 1026, 73, 3, 0x02044643},
      {"Drakmor", 2, 69, 0, 0x02044540},
      {"Encorix", 261, 75, 1, 0x050446C1},
      {"Auklin2", 789, 72, 0, 0x15044600},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrameArbitrationId(0, c.frame, c.number, c.model), c.id) << c.device;
    // Checks the expected ids in the table against the frame numbers beside them, so a mistyped
    // constant shows up apart from an error in the function.
    EXPECT_EQ((c.id >> 6) & 0x3FF, 208 + c.frame) << c.device;
  }
}

}  // namespace
