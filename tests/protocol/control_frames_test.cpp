// The reset report and the control frames: lookups by network kind, decoding of payloads built
// bit by bit, and the combined differential frames recomputed from their model frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "protocol/frame_decoder.hpp"
#include "protocol/spn_descriptor.hpp"
#include "protocol/spn_rows.hpp"
#include "tarvane/signals.h"
#include "tarvane/utils.hpp"

using namespace qorv::tarvane6::signals;
using qorv::tarvane::StatusCode;
using qorv::tarvane6::networking::FrameDecoder;

namespace {

// A payload of `length` bytes with fields put in bit by bit: payload bit n is bit n % 8 of
// byte n / 8, the field's least significant bit first.
class Payload {
 public:
  explicit Payload(size_t length) : bytes_(length, 0) {}

  Payload& Set(unsigned startBit, unsigned bitLength, int64_t value) {
    for (unsigned k = 0; k < bitLength; ++k) {
      const unsigned n = startBit + k;
      const uint8_t mask = static_cast<uint8_t>(1u << (n % 8));
      if ((static_cast<uint64_t>(value) >> k) & 1) {
        bytes_.at(n / 8) |= mask;
      } else {
        bytes_.at(n / 8) &= static_cast<uint8_t>(~mask);
      }
    }
    return *this;
  }
  Payload& Bit(unsigned n) { return Set(n, 1, 1); }

  // The physical value of `spn` read from this payload as a bus of network kind `flags`
  // would read it; the first `length` bytes only, when given.
  double Decode(uint16_t spn, uint32_t flags = kNetworkFD, size_t length = SIZE_MAX) const {
    const SpnDescriptor d = DescribeSpnById(spn, flags, nullptr, nullptr);
    EXPECT_EQ(d.status, StatusCode::OK) << spn;
    double value = -12345.0;
    const auto used = static_cast<uint8_t>(std::min(length, bytes_.size()));
    EXPECT_EQ(FrameDecoder(bytes_.data(), used).Decode(d, &value), StatusCode::OK) << spn;
    return value;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Every entry that the lookup for `flags` places in a frame, by frame index.
std::map<uint32_t, std::vector<SpnDescriptor>> EntriesByFrame(uint32_t flags) {
  std::map<uint32_t, std::vector<SpnDescriptor>> frames;
  for (uint32_t spn = 0; spn <= kMaxSpn; ++spn) {
    const SpnDescriptor d = DescribeSpnById(static_cast<uint16_t>(spn), flags, nullptr, nullptr);
    if (d.status == StatusCode::OK && d.frameIndex != 0) frames[d.frameIndex].push_back(d);
  }
  // In ascending start bit, then id: the order in which composed ids are handed out.
  for (auto& [frame, entries] : frames) {
    std::sort(entries.begin(), entries.end(), [](const SpnDescriptor& a, const SpnDescriptor& b) {
      return a.startBit != b.startBit ? a.startBit < b.startBit : a.spn < b.spn;
    });
  }
  return frames;
}

size_t CountInFrames(const std::map<uint32_t, std::vector<SpnDescriptor>>& frames, uint32_t first, uint32_t last) {
  size_t count = 0;
  for (const auto& [frame, entries] : frames) {
    if (frame >= first && frame <= last) count += entries.size();
  }
  return count;
}

struct Described {
  SpnDescriptor d;
  std::string units;
  SpnFormatter formatter = nullptr;
};

Described Describe(uint16_t spn, uint32_t flags) {
  SignalResult holder{};
  Described out;
  out.d = DescribeSpnById(spn, flags, &holder, &out.formatter);
  out.units = holder.units != nullptr ? holder.units : "(null)";
  return out;
}

// Frames 2 to 19, 23 to 31 and 56 hold one block valid on both networks per entry.
TEST(ControlFrames, EveryEntryIsTheSameOnEveryNetwork) {
  const auto frames = EntriesByFrame(3);
  EXPECT_EQ(CountInFrames(frames, 2, 19), 175u);
  EXPECT_EQ(CountInFrames(frames, 23, 31) + CountInFrames(frames, 56, 56), 100u);
  EXPECT_EQ(CountInFrames(frames, 20, 22), 0u);

  for (uint32_t frame = 2; frame <= 56; ++frame) {
    if (frame >= 20 && frame <= 22) continue;
    if (frame >= 32 && frame <= 55) continue;
    ASSERT_TRUE(frames.count(frame)) << frame;
    for (const SpnDescriptor& entry : frames.at(frame)) {
      const uint16_t spn = static_cast<uint16_t>(entry.spn);
      const Described both = Describe(spn, 3);
      for (uint32_t flags : {1u, 2u}) {
        const Described one = Describe(spn, flags);
        EXPECT_EQ(one.d.minimum, both.d.minimum) << spn;
        EXPECT_EQ(one.d.maximum, both.d.maximum) << spn;
        EXPECT_EQ(one.d.frameIndex, frame) << spn;
        EXPECT_EQ(one.d.kind, both.d.kind) << spn;
        EXPECT_EQ(one.d.startBit, both.d.startBit) << spn;
        EXPECT_EQ(one.d.bitLength, both.d.bitLength) << spn;
        EXPECT_EQ(one.d.scale, both.d.scale) << spn;
        EXPECT_EQ(one.d.offset, 0.0) << spn;
        EXPECT_EQ(one.units, both.units) << spn;
        EXPECT_EQ(one.formatter, both.formatter) << spn;
      }
      // All fields lie in the first 64 bits.
      EXPECT_LE(both.d.startBit + both.d.bitLength, 64) << spn;
      const bool boolean = spn == 1022 || spn == 1023 || spn == 1024;
      EXPECT_STREQ(table::BaseRow(table::SignalTable(), spn)->name, spn == 635 ? "ResetFlags" : "") << spn;
      EXPECT_EQ(both.formatter, boolean ? &FormatBoolean : &FormatDefault) << spn;

      const Described base = Describe(spn, 0);
      EXPECT_EQ(base.d.status, StatusCode::OK) << spn;
      EXPECT_EQ(base.d.frameIndex, 0u) << spn;
      EXPECT_EQ(base.d.startBit, 0u) << spn;
      EXPECT_EQ(base.d.bitLength, 0u) << spn;
      EXPECT_EQ(base.d.scale, 1.0) << spn;
      EXPECT_EQ(base.d.offset, 0.0) << spn;
      EXPECT_EQ(base.d.kind, boolean ? SpnKind::Enumerated : SpnKind::Number) << spn;
      EXPECT_EQ(base.d.minimum, both.d.minimum) << spn;
      EXPECT_EQ(base.d.maximum, both.d.maximum) << spn;
      EXPECT_EQ(base.units, both.units) << spn;
    }
  }
}

// No lookup of any id on any network answers frames 20, 21 or 22.
TEST(ControlFrames, ExponentialProfileFramesCarryNothing) {
  for (uint32_t flags : {1u, 2u, 3u}) {
    const auto frames = EntriesByFrame(flags);
    for (uint32_t frame : {20u, 21u, 22u}) EXPECT_EQ(frames.count(frame), 0u) << frame << " flags " << flags;
  }
}

TEST(ControlFrames, SpotRows) {
  struct Row {
    uint16_t spn;
    uint32_t frame;
    uint16_t startBit, bitLength;
    SpnKind kind;
    double scale, minimum, maximum;
    const char* units;
  };
  const Row rows[] = {
      {635, 2, 0, 16, SpnKind::Unsigned, 1, 0, 65535, ""},
      {634, 2, 16, 6, SpnKind::Unsigned, 1, 0, 63, "Resets"},
      {1022, 2, 22, 1, SpnKind::Bit, 1, 0, 1, ""},
      {633, 2, 24, 32, SpnKind::Unsigned, 1, 0, 4294967295.0, "u"},
      {636, 2, 56, 8, SpnKind::Unsigned, 1, 0, 255, "hex"},
      {1239, 4, 2, 2, SpnKind::Unsigned, 1, 0, 3, ""},
      {1261, 5, 48, 12, SpnKind::Signed, 0.0009765625, -2, 1.9990234375, "fractional"},
      {1272, 6, 48, 12, SpnKind::Signed, 0.01, -20.48, 20.47, "Volts"},
      {1248, 7, 10, 16, SpnKind::Signed, 0.01, -327.68, 327.67, "Amperes"},
      {1250, 7, 38, 4, SpnKind::Unsigned, 1, 0, 15, "Amperes"},
      {1252, 7, 43, 1, SpnKind::Unsigned, 1, 0, 1, ""},
      {1281, 8, 9, 25, SpnKind::Signed, 0.00048828125, -8192, 8191.99951171875, "rotations"},
      {1282, 8, 34, 14, SpnKind::Signed, 0.0625, -512, 511.9375, "rot per sec"},
      {1305, 10, 48, 12, SpnKind::Signed, 0.2, -409.6, 409.40000000000003, "Amperes"},
      {1315, 11, 34, 14, SpnKind::Signed, 0.25, -2048, 2047.75, "rot per sec²"},
      {1348, 14, 34, 14, SpnKind::Signed, 1, -8192, 8191, ""},
      {1406, 19, 61, 1, SpnKind::Unsigned, 1, 0, 1, ""},
      {1242, 23, 11, 29, SpnKind::Unsigned, 1, 0, 536870911, ""},
      {1243, 23, 40, 1, SpnKind::Unsigned, 1, 0, 1, ""},
      {1414, 24, 11, 25, SpnKind::Signed, 0.0009765625, -16384, 16383.9990234375, "fractional"},
      {1425, 25, 11, 25, SpnKind::Signed, 0.01, -167772.16, 167772.15, "Volts"},
      {1458, 28, 11, 25, SpnKind::Signed, 0.00048828125, -8192, 8191.99951171875, "rot per sec"},
      {1494, 31, 62, 1, SpnKind::Unsigned, 1, 0, 1, ""},
      {2026, 56, 50, 14, SpnKind::Unsigned, 1, 0, 16383, "Hz"},
  };
  for (const Row& row : rows) {
    const Described got = Describe(row.spn, kNetworkClassic);
    EXPECT_EQ(got.d.frameIndex, row.frame) << row.spn;
    EXPECT_EQ(got.d.startBit, row.startBit) << row.spn;
    EXPECT_EQ(got.d.bitLength, row.bitLength) << row.spn;
    EXPECT_EQ(got.d.kind, row.kind) << row.spn;
    EXPECT_EQ(got.d.scale, row.scale) << row.spn;
    EXPECT_EQ(got.d.minimum, row.minimum) << row.spn;
    EXPECT_EQ(got.d.maximum, row.maximum) << row.spn;
    EXPECT_EQ(got.units, row.units) << row.spn;
  }
  // 409.40000000000003 is the double just above 409.4, and 0.2 * 2047 lands on it.
  EXPECT_NE(Describe(1305, 3).d.maximum, 409.4);
  EXPECT_EQ(Describe(1261, 0).d.scale, 1.0);
}

TEST(ControlFrames, DecodesSingleDeviceControls) {
  // The duty-cycle output of frame 5, a 12-bit signed field at bit 48.
  EXPECT_EQ(Payload(8).Set(48, 12, -1024).Decode(1261, kNetworkClassic), -1.0);
  EXPECT_EQ(Payload(8).Set(48, 12, 2047).Decode(1261, kNetworkClassic), 1.9990234375);
  EXPECT_EQ(Payload(8).Set(48, 12, -2048).Decode(1261), -2.0);
  // 0.2 * 2047 is 409.40000000000003, which is also the maximum: it passes unclamped.
  const double feedForward = Payload(8).Set(48, 12, 2047).Decode(1305);
  EXPECT_EQ(feedForward, 409.40000000000003);
  EXPECT_NE(feedForward, 409.4);
  // The bit-34 field of the Glidara frames is unscaled: a dynamic request with velocity 1
  // sends 16 there.
  EXPECT_EQ(Payload(8).Set(34, 14, 16).Decode(1348), 16.0);
  EXPECT_EQ(Payload(8).Set(34, 14, -16).Decode(1348), -16.0);
  // The 20-byte payload of a dynamic Glidara request decodes the same from its first 8 bytes.
  Payload dynamic(20);
  dynamic.Set(9, 25, 2048).Set(34, 14, 16).Set(48, 12, 100).Set(64, 32, 0x41A00000);
  EXPECT_EQ(dynamic.Decode(1358), 1.0);
  EXPECT_EQ(dynamic.Decode(1359), 16.0);
  EXPECT_EQ(dynamic.Decode(1360), 1.0);
  // Neutral overrides: brake in bit 3, coast in bit 2.
  EXPECT_EQ(Payload(8).Bit(3).Decode(1254), 2.0);
  EXPECT_EQ(Payload(8).Bit(2).Decode(1245), 1.0);
  EXPECT_EQ(Payload(8).Bit(3).Decode(1239), 2.0);
  // Frame 7: current, duty-cycle limit and deadband, next to bit 8 that no entry reads.
  Payload torque(8);
  torque.Bit(8).Set(10, 16, -1234).Set(26, 12, 512).Set(38, 4, 15).Bit(42).Bit(44);
  EXPECT_EQ(torque.Decode(1248), -1234 * 0.01);
  EXPECT_EQ(torque.Decode(1249), 0.5);
  EXPECT_EQ(torque.Decode(1250), 15.0);
  EXPECT_EQ(torque.Decode(1251), 1.0);
  EXPECT_EQ(torque.Decode(1252), 0.0);
  EXPECT_EQ(torque.Decode(1247), 0.0);
}

TEST(ControlFrames, ResetReport) {
  const Payload bit31 = Payload(8).Bit(31);
  EXPECT_EQ(bit31.Decode(1024), 1.0);
  EXPECT_EQ(bit31.Decode(633), 128.0);
  EXPECT_EQ(bit31.Decode(1022), 0.0);

  // One payload bit, read twice: as a boolean and as a one-bit count in "u".
  const Payload bit22 = Payload(8).Bit(22);
  SpnFormatter formatter = nullptr;
  SignalResult holder{};
  DescribeSpnById(1022, kNetworkClassic, &holder, &formatter);
  ASSERT_EQ(formatter, &FormatBoolean);
  EXPECT_EQ(formatter(bit22.Decode(1022)), "True");
  EXPECT_STREQ(holder.units, "");
  DescribeSpnById(1129, kNetworkClassic, &holder, &formatter);
  ASSERT_EQ(formatter, &FormatDefault);
  EXPECT_EQ(formatter(bit22.Decode(1129)), "1.000000");
  EXPECT_STREQ(holder.units, "u");
  EXPECT_EQ(bit22.Decode(1130), 0.0);

  Payload report(8);
  report.Set(0, 16, 0xBEEF).Set(16, 6, 63).Bit(23).Set(24, 32, 0xFFFFFFFF).Set(56, 8, 0xA5);
  EXPECT_EQ(report.Decode(635), 0xBEEF);
  EXPECT_EQ(report.Decode(634), 63.0);
  EXPECT_EQ(report.Decode(1023), 1.0);
  EXPECT_EQ(report.Decode(1130), 1.0);
  EXPECT_EQ(report.Decode(633), 4294967295.0);
  EXPECT_EQ(report.Decode(636), 0xA5);
}

TEST(ControlFrames, FollowerAndDifferentialFrames) {
  // Follower of master 5 opposing its direction: follow mode 1.
  const Payload follower = Payload(8).Set(11, 29, 5).Bit(9);
  EXPECT_EQ(follower.Decode(1242), 5.0);
  EXPECT_EQ(follower.Decode(1241), 1.0);
  EXPECT_EQ(follower.Decode(1243), 0.0);
  // Differential strict follower: strict bit 10 and differential bit 40.
  const Payload strict = Payload(8).Set(11, 29, 5).Bit(10).Bit(40);
  EXPECT_EQ(strict.Decode(1242), 5.0);
  EXPECT_EQ(strict.Decode(1241), 2.0);
  EXPECT_EQ(strict.Decode(1243), 1.0);
  // The id field spans 29 bits, far beyond the device numbers.
  EXPECT_EQ(Payload(8).Set(11, 29, 536870911).Decode(1242), 536870911.0);
  EXPECT_EQ(Payload(8).Set(11, 29, 536870911).Decode(1243), 0.0);

  Payload diff(8);
  diff.Set(6, 2, 2).Set(8, 2, 1).Bit(10).Set(11, 25, -4096).Set(36, 25, (1 << 24) - 1).Bit(62).Bit(63);
  EXPECT_EQ(diff.Decode(1433), 2.0);
  EXPECT_EQ(diff.Decode(1434), 1.0);
  EXPECT_EQ(diff.Decode(1435), 1.0);
  EXPECT_EQ(diff.Decode(1436), -2.0);
  EXPECT_EQ(diff.Decode(1437), 8191.99951171875);
  EXPECT_EQ(diff.Decode(1438), 0.0);
  EXPECT_EQ(diff.Decode(1439), 1.0);
  EXPECT_EQ(Payload(8).Set(11, 25, -(1 << 24)).Decode(1425), -167772.16);
}

TEST(ControlFrames, ToneFrame) {
  // The orchestra sends it to device 63 of model 2.
  EXPECT_EQ(qorv::tarvane6::utils::FrameArbitrationId(0, 56, 63, 2), 0x0204423Fu);

  Payload three(8);
  three.Set(2, 2, 3).Set(4, 6, 1).Set(10, 14, 440).Set(24, 6, 2).Set(30, 14, 16383).Set(44, 6, 62).Set(50, 14, 262);
  EXPECT_EQ(three.Decode(2019), 0.0);
  EXPECT_EQ(three.Decode(2020), 3.0);
  EXPECT_EQ(three.Decode(2021), 1.0);
  EXPECT_EQ(three.Decode(2022), 440.0);
  EXPECT_EQ(three.Decode(2023), 2.0);
  EXPECT_EQ(three.Decode(2024), 16383.0);
  EXPECT_EQ(three.Decode(2025), 62.0);
  EXPECT_EQ(three.Decode(2026), 262.0);

  const Payload one = Payload(8).Set(2, 2, 1).Set(4, 6, 7).Set(10, 14, 880);
  EXPECT_EQ(one.Decode(2020), 1.0);
  EXPECT_EQ(one.Decode(2022), 880.0);
  for (uint16_t spn = 2023; spn <= 2026; ++spn) EXPECT_EQ(one.Decode(spn), 0.0) << spn;
  SignalResult holder{};
  DescribeSpnById(2024, kNetworkClassic, &holder, nullptr);
  EXPECT_STREQ(holder.units, "Hz");
}

// A combined frame: its index, its request's two model frames and its first id.
struct Combined {
  uint32_t frame, modelA, modelB;
  uint16_t firstSpn, entries;
};
constexpr Combined kCombined[] = {
    {32, 5, 8, 1495, 22},   {33, 6, 9, 1517, 22},   {34, 7, 10, 1539, 20},  {35, 8, 8, 1559, 22},
    {36, 9, 9, 1581, 22},   {37, 10, 10, 1603, 22}, {38, 11, 8, 1625, 22},  {39, 12, 9, 1647, 22},
    {40, 13, 10, 1669, 22}, {41, 14, 8, 1691, 22},  {42, 15, 9, 1713, 22},  {43, 16, 10, 1735, 22},
    {44, 5, 11, 1757, 22},  {45, 6, 12, 1779, 22},  {46, 7, 13, 1801, 20},  {47, 8, 11, 1821, 22},
    {48, 9, 12, 1843, 22},  {49, 10, 13, 1865, 22}, {50, 11, 11, 1887, 22}, {51, 12, 12, 1909, 22},
    {52, 13, 13, 1931, 22}, {53, 14, 11, 1953, 22}, {54, 15, 12, 1975, 22}, {55, 16, 13, 1997, 22},
};

// Every entry of frames 32 to 55 follows from the model frames: model A at its own bits, model
// B 64 bits up, ids consecutive from the frame's first id in ascending start bit.
TEST(CombinedFrames, RecomputedFromTheModelFrames) {
  const auto models = EntriesByFrame(kNetworkClassic);
  const auto fd = EntriesByFrame(kNetworkFD);
  size_t composed = 0;
  for (const Combined& c : kCombined) {
    std::vector<std::pair<SpnDescriptor, uint16_t>> expected;  // model entry, start bit
    for (const SpnDescriptor& m : models.at(c.modelA)) expected.emplace_back(m, m.startBit);
    for (const SpnDescriptor& m : models.at(c.modelB)) expected.emplace_back(m, static_cast<uint16_t>(m.startBit + 64));
    ASSERT_EQ(expected.size(), c.entries) << c.frame;
    // The frame holds exactly the composed ids and nothing else.
    ASSERT_TRUE(fd.count(c.frame)) << c.frame;
    const std::vector<SpnDescriptor>& actual = fd.at(c.frame);
    ASSERT_EQ(actual.size(), expected.size()) << c.frame;

    for (size_t i = 0; i < expected.size(); ++i) {
      const auto& [model, startBit] = expected[i];
      const uint16_t spn = static_cast<uint16_t>(c.firstSpn + i);
      const std::string where = "frame " + std::to_string(c.frame) + " id " + std::to_string(spn);
      EXPECT_EQ(actual[i].spn, spn) << where;
      const Described want = Describe(static_cast<uint16_t>(model.spn), kNetworkClassic);
      for (uint32_t flags : {kNetworkFD, kNetworkClassic | kNetworkFD}) {
        const Described got = Describe(spn, flags);
        EXPECT_EQ(got.d.status, StatusCode::OK) << where;
        EXPECT_EQ(got.d.spn, spn) << where;
        EXPECT_EQ(got.d.frameIndex, c.frame) << where;
        EXPECT_EQ(got.d.startBit, startBit) << where;
        EXPECT_EQ(got.d.bitLength, want.d.bitLength) << where;
        EXPECT_EQ(got.d.kind, want.d.kind) << where;
        EXPECT_EQ(std::memcmp(&got.d.scale, &want.d.scale, sizeof(double)), 0) << where;
        EXPECT_EQ(std::memcmp(&got.d.offset, &want.d.offset, sizeof(double)), 0) << where;
        EXPECT_EQ(std::memcmp(&got.d.minimum, &want.d.minimum, sizeof(double)), 0) << where;
        EXPECT_EQ(std::memcmp(&got.d.maximum, &want.d.maximum, sizeof(double)), 0) << where;
        EXPECT_EQ(got.units, want.units) << where;
        EXPECT_EQ(got.formatter, want.formatter) << where;
      }
      EXPECT_STREQ(table::BaseRow(table::SignalTable(), spn)->name, "") << where;
      // No classic block: classic CAN alone gives the base record.
      const Described classic = Describe(spn, kNetworkClassic);
      EXPECT_EQ(classic.d.status, StatusCode::OK) << where;
      EXPECT_EQ(classic.d.frameIndex, 0u) << where;
      EXPECT_EQ(classic.d.bitLength, 0u) << where;
      EXPECT_EQ(classic.d.kind, SpnKind::Number) << where;
      EXPECT_EQ(classic.d.scale, 1.0) << where;
      EXPECT_EQ(classic.d.minimum, want.d.minimum) << where;
      ++composed;
    }
  }
  EXPECT_EQ(composed, 524u);
  EXPECT_EQ(CountInFrames(fd, 32, 43), 262u);
  EXPECT_EQ(CountInFrames(fd, 44, 55), 262u);
  // Ids of the combined frames are not reused by any other frame.
  const auto both = EntriesByFrame(3);
  for (const auto& [frame, entries] : both) {
    if (frame >= 32 && frame <= 55) continue;
    for (const SpnDescriptor& d : entries) EXPECT_FALSE(d.spn >= 1495 && d.spn <= 2018) << d.spn << " in " << frame;
  }
}

TEST(CombinedFrames, SpotEntries) {
  struct Case {
    uint16_t spn;
    uint32_t frame;
    uint16_t startBit, bitLength;
  };
  const Case cases[] = {{1512, 32, 73, 25}, {1774, 44, 73, 25}, {1553, 34, 72, 1}, {1558, 34, 125, 1},
                        {1801, 46, 0, 2},   {1820, 46, 125, 1}, {1997, 55, 0, 2},  {2018, 55, 125, 1},
                        {1543, 34, 10, 16}, {1815, 46, 72, 1}};
  for (const Case& c : cases) {
    for (uint32_t flags : {2u, 3u}) {
      const SpnDescriptor d = DescribeSpnById(c.spn, flags, nullptr, nullptr);
      EXPECT_EQ(d.frameIndex, c.frame) << c.spn;
      EXPECT_EQ(d.startBit, c.startBit) << c.spn;
      EXPECT_EQ(d.bitLength, c.bitLength) << c.spn;
    }
    const SpnDescriptor classic = DescribeSpnById(c.spn, kNetworkClassic, nullptr, nullptr);
    EXPECT_EQ(classic.frameIndex, 0u) << c.spn;
    EXPECT_EQ(classic.bitLength, 0u) << c.spn;
    EXPECT_EQ(classic.kind, SpnKind::Number) << c.spn;
    EXPECT_EQ(classic.scale, 1.0) << c.spn;
  }
}

TEST(CombinedFrames, Decoding) {
  // Diff_DutyCycleOut_Position with output 0.5 (raw 512) in the first half.
  const Payload dutyPosition = Payload(16).Set(48, 12, 512).Set(64 + 9, 25, 2048 * 10).Bit(64 + 8);
  EXPECT_EQ(dutyPosition.Decode(1503), 0.5);
  EXPECT_EQ(dutyPosition.Decode(1495), 0.0);
  EXPECT_EQ(dutyPosition.Decode(1506), 0.0);
  EXPECT_EQ(dutyPosition.Decode(1511), 1.0);
  EXPECT_EQ(dutyPosition.Decode(1512), 10.0);
  EXPECT_EQ(dutyPosition.Decode(1500), 0.0);

  // Diff_TorqueCurrentFOC_Position: bit 8 of each half is set; only the second half's has an
  // entry.
  const Payload torquePosition = Payload(16).Bit(8).Bit(72).Set(10, 16, -200).Set(64 + 48, 12, -5);
  EXPECT_EQ(torquePosition.Decode(1553), 1.0);
  EXPECT_EQ(torquePosition.Decode(1543), -2.0);
  EXPECT_EQ(torquePosition.Decode(1556), -1.0);
  EXPECT_EQ(Payload(16).Bit(72).Decode(1815), 1.0);

  // Diff_DutyCycleOut_Velocity, and its brake override in each half.
  const Payload dutyVelocity = Payload(16).Set(48, 12, 512).Bit(3).Bit(67).Set(64 + 9, 25, -2048);
  EXPECT_EQ(dutyVelocity.Decode(1765), 0.5);
  EXPECT_EQ(dutyVelocity.Decode(1758), 2.0);
  EXPECT_EQ(dutyVelocity.Decode(1769), 2.0);
  EXPECT_EQ(dutyVelocity.Decode(1774), -1.0);
  EXPECT_EQ(dutyVelocity.Decode(1768), 0.0);
}

// A combined frame cut to 8 bytes reads every entry of its second half as 0, and the first
// half as the full frame does.
TEST(CombinedFrames, EightBytePayloadReadsTheSecondHalfAsZero) {
  Payload full(16);
  for (unsigned bit = 0; bit < 128; ++bit) full.Bit(bit);
  const auto fd = EntriesByFrame(kNetworkFD);
  size_t checked = 0;
  for (const Combined& c : kCombined) {
    for (const SpnDescriptor& d : fd.at(c.frame)) {
      const uint16_t spn = static_cast<uint16_t>(d.spn);
      const double cut = full.Decode(spn, kNetworkFD, 8);
      if (d.startBit >= 64) {
        EXPECT_EQ(cut, 0.0) << spn;
        ++checked;
      } else {
        EXPECT_EQ(cut, full.Decode(spn)) << spn;
      }
    }
  }
  EXPECT_EQ(checked, 24u * 11u);  // every model B has 11 entries
}

}  // namespace
