// Totals of the whole signal table, from one walk over every signal id: entries, their
// shapes, kinds, units texts, names, frames and offsets.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "protocol/spn_descriptor.hpp"
#include "protocol/spn_rows.hpp"
#include "signals/signal_texts.hpp"

using namespace qorv::tarvane6::signals;
using qorv::tarvane::StatusCode;

namespace {

// Every non-empty units text of the table, byte for byte.
const std::set<std::string> kUnitsTexts = {
    "V", "u", "A", "us", "rotations", "adc12", "seconds", "fractional", "frac", "rot per sec", "C", "deg", "adc14",
    "Volts", "Amperes", "mV", "rot per sec²", "rotations per second", "counts", "%", "Vpin", "rpm",
    "fixed pt mA per badc14", "ms", "s", "frac-dc", "Hz", "dps", "ns", "uT", "uadc12", "Counts", "frames",
    "mech_14b", "℃", "adc16", "m", "secs", "'C", "badc12", "badc12 - not used anymore", "bitfield", "dc frac",
    "deg per rotation", "g", "mA per badc12", "rotations per second²", "KOhm", "cycles per min", "events",
    "rad/s elec", "rad/sec", "ratio", "scalar", "sec", "slot", " cells", "C' per second", "Cells", "Celsius",
    "Kohm", "Nm/A", "Ohms", "RPM", "RPM/V", "Raw Units!", "Resets", "V/rps", "V/rps²", "V/s", "VperV", "agc8bit",
    "amps", "b14", "b16", "elec cycle per min", "frac-mi", "hex", "hz", "in", "mech rot", "percent", "rot",
    "rot per sec³", "samples", "ticks", "uA", "uS",
};

// Each entry goes into exactly one of the five block counters and one of the two kind counters.
// The sets collapse duplicates, so their sizes count distinct values.
struct Totals {
  int entries = 0;
  int outOfRange = 0;
  int noBlock = 0, oneBlock = 0, fdOnly = 0, classicAndFd = 0, classicOnly = 0;
  // Filled for entries with separate classic and FD rows. Such a pair may differ in its start bit,
  // which is counted here; differences the walk does not expect go to the next counter.
  int pairsWithOtherStartBit = 0;
  int pairsDifferingOtherwise = 0;
  int enumerated = 0, number = 0;
  int named = 0;
  int namesNotFromTexts = 0;
  std::set<std::string> units;
  std::set<uint32_t> frames, classicFrames, fdFrames;
  std::set<uint32_t> offsetIds;
  std::set<double> offsets;
  int endsBeyond512 = 0;
  int badWidth = 0;
};

// A kind not listed fails, so with badWidth expected at 0 a descriptor that has a block cannot
// report Enumerated as its kind.
bool WidthFits(const SpnDescriptor& d) {
  switch (d.kind) {
    case SpnKind::Signed:
      return d.bitLength >= 2 && d.bitLength <= 32;
    case SpnKind::Unsigned:
      return d.bitLength >= 1 && d.bitLength <= 48;
    case SpnKind::Float32:
      return d.bitLength == 31 || d.bitLength == 32;
    case SpnKind::Bit:
      return d.bitLength == 1;
    default:
      return false;
  }
}

void CountBlock(const SpnDescriptor& d, Totals& t) {
  t.frames.insert(d.frameIndex);
  // The sum is the first bit after the signal and 512 bits are the 64 bytes of a full CAN FD
  // frame: start 480 with 32 bits gives 512 and still fits.
  if (d.startBit + d.bitLength > 512) ++t.endsBeyond512;
  if (!WidthFits(d)) ++t.badWidth;
  if (d.offset != 0.0) {
    // A pair reaches this twice with the same id, and the set keeps it once.
    t.offsetIds.insert(d.spn);
    t.offsets.insert(d.offset);
  }
}

Totals WalkTheTable() {
  Totals t;
  const table::SpnTableView rows = table::SignalTable();
  // The counter is wider than the 16-bit id, so the loop would end even if kMaxSpn were the
  // largest 16-bit value.
  for (uint32_t id = 0; id <= kMaxSpn; ++id) {
    const uint16_t spn = static_cast<uint16_t>(id);
    SignalResult holder{};
    SpnFormatter formatter = nullptr;
    // Network 0 asks for the entry itself; the classic and FD descriptors are asked for further
    // down. The holder starts zeroed, so units that are not filled in read as empty.
    const SpnDescriptor base = DescribeSpnById(spn, 0, &holder, &formatter);
    // Ids without an entry are gaps and enter no total.
    if (base.status != StatusCode::OK) continue;
    ++t.entries;
    if (id > 2890 && (id < 10001 || id > 10123)) ++t.outOfRange;
    (base.kind == SpnKind::Enumerated ? t.enumerated : t.number)++;
    if (holder.units[0] != '\0') t.units.insert(holder.units);

    // The row pointer is used unchecked: an id that answered OK must have a base row.
    const std::string_view name = table::BaseRow(rows, spn)->name;
    if (!name.empty()) {
      ++t.named;
      if (GetSpnName(id) != name) ++t.namesNotFromTexts;
    }

    const SpnDescriptor classic = DescribeSpnById(spn, kNetworkClassic, nullptr, nullptr);
    const SpnDescriptor fd = DescribeSpnById(spn, kNetworkFD, nullptr, nullptr);
    if (classic.frameIndex != 0) t.classicFrames.insert(classic.frameIndex);
    if (fd.frameIndex != 0) t.fdFrames.insert(fd.frameIndex);
    // A frame index of 0 means that the signal has no block on that network.
    if (classic.frameIndex == 0 && fd.frameIndex == 0) {
      ++t.noBlock;
    } else if (classic.frameIndex == 0) {
      ++t.fdOnly;
      CountBlock(fd, t);
    } else if (fd.frameIndex == 0) {
      ++t.classicOnly;
      CountBlock(classic, t);
    } else if (const table::SpnSlot& slot = rows.index->slots[id]; slot.Classic() == slot.FD()) {
      ++t.oneBlock;  // one row, valid on both networks
      CountBlock(classic, t);
    } else {
      ++t.classicAndFd;
      CountBlock(classic, t);
      CountBlock(fd, t);
      if (classic.startBit != fd.startBit) ++t.pairsWithOtherStartBit;
      // The frame index is tested the other way round: the two rows of a pair must lie in
      // different frames but agree in kind, length, scale and offset.
      if (classic.frameIndex == fd.frameIndex || classic.kind != fd.kind || classic.bitLength != fd.bitLength ||
          classic.scale != fd.scale || classic.offset != fd.offset) {
        ++t.pairsDifferingOtherwise;
      }
    }
  }
  return t;
}

TEST(SignalTableTotals, WholeTable) {
  const Totals t = WalkTheTable();

  EXPECT_EQ(t.entries, 2997);
  EXPECT_EQ(t.outOfRange, 0);

  // These five counts add up to the entries: 286 + 1216 + 1308 + 187 + 0 = 2997. So do the two
  // kinds below, 289 + 2708.
  EXPECT_EQ(t.noBlock, 286);
  EXPECT_EQ(t.oneBlock, 1216);
  EXPECT_EQ(t.fdOnly, 1308);
  EXPECT_EQ(t.classicAndFd, 187);
  EXPECT_EQ(t.classicOnly, 0);
  EXPECT_EQ(t.pairsWithOtherStartBit, 141);
  EXPECT_EQ(t.pairsDifferingOtherwise, 0);

  EXPECT_EQ(t.enumerated, 289);
  EXPECT_EQ(t.number, 2708);
  EXPECT_EQ(t.units.size(), 88u);
  EXPECT_EQ(t.units, kUnitsTexts);
  EXPECT_EQ(t.named, 423);
  EXPECT_EQ(t.namesNotFromTexts, 0);

  EXPECT_EQ(t.frames.size(), 236u);
  // EXPECT does not end the test, so an empty set must be kept from being dereferenced. The set is
  // sorted: begin is the lowest index, rbegin the highest.
  if (!t.frames.empty()) {
    EXPECT_GE(*t.frames.begin(), 2u);
    EXPECT_LE(*t.frames.rbegin(), 318u);
  }
  // 161 + 202 exceeds the 236 distinct frames by 127, the number of frames that serve both
  // networks.
  EXPECT_EQ(t.classicFrames.size(), 161u);
  EXPECT_EQ(t.fdFrames.size(), 202u);

  EXPECT_EQ(t.offsetIds, (std::set<uint32_t>{653, 2037, 2212, 2391, 2693}));
  EXPECT_EQ(t.offsets, (std::set<double>{4.0}));
  EXPECT_EQ(t.endsBeyond512, 0);
  EXPECT_EQ(t.badWidth, 0);
}

}  // namespace
