/*
 * Looks up signal descriptions by id and checks the record, the units text and the formatter that
 * come back. The first tests query the built-in table, through the C functions and the C++ ones,
 * and then sweep all ids for rules that must hold whatever rows exist. A small table built at
 * compile time follows, with entries shaped to show how the network flags choose between classic
 * and FD placements, how a selector value picks one signal of a group, and how a frame leads to
 * its time stamp. The last test feeds contradictory rows to the index builder. Markers put into
 * the outputs beforehand tell a field that was left alone from one that was written.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/spn_descriptor.hpp"
#include "protocol/spn_rows.hpp"
#include "signals/signal_texts.hpp"
#include "tarvane/signals.h"

using namespace qorv::tarvane6::signals;
using qorv::tarvane::StatusCode;

namespace {

// The marker works by address as well as by content: comparing the units pointer with this array
// shows that the pointer itself was never replaced. It has static storage, so a holder may keep it
// for as long as needed.
constexpr char kSentinel[] = "untouched";
// Only its address matters. A slot that still holds it after a lookup was not written.
std::string NotAFormatter(double) { return "slot as it was"; }

// The braces zero the other members first, which the later check for an unchanged units key of 0
// depends on. Each case takes a fresh holder so that a text left by one lookup cannot pass for the
// result of the next.
SignalResult Holder() {
  SignalResult holder{};
  holder.units = kSentinel;
  return holder;
}

// States what a record looks like when the entry exists but no frame placement applies: no
// position, a neutral scale of 1 and offset of 0, and status OK. The limits differ by signal, so
// callers check those themselves.
void ExpectBaseOnly(const SpnDescriptor& d, uint16_t spn, SpnKind kind) {
  EXPECT_EQ(d.spn, spn);
  EXPECT_EQ(d.frameIndex, 0u);
  EXPECT_EQ(d.startBit, 0u);
  EXPECT_EQ(d.bitLength, 0u);
  EXPECT_EQ(d.kind, kind);
  EXPECT_EQ(d.scale, 1.0);
  EXPECT_EQ(d.offset, 0.0);
  EXPECT_EQ(d.status, StatusCode::OK);
}

// The C functions report a status and write units either into a result holder or into a caller's
// buffer. The checks cover which outputs are written when the id is unknown, and which null
// pointers are accepted.
TEST(SignalQueries, RetsAndUnitsThroughTheCFace) {
  SignalResult h = Holder();
  EXPECT_EQ(c_qorv_tarvane6_get_rets(10124, 3, &h), StatusCode::SignalLookupFailed);
  // A failed lookup still replaces the text, so a caller who ignores the status sees empty units
  // and not those of an earlier signal.
  EXPECT_STREQ(h.units, "");
  h = Holder();
  EXPECT_EQ(c_qorv_tarvane6_get_rets(2891, 3, &h), StatusCode::SignalLookupFailed);
  EXPECT_STREQ(h.units, "");
  // An id is its low 16 bits: 65536 + 2160 is 2160.
  EXPECT_EQ(c_qorv_tarvane6_get_rets(65536 + 2160, 3, nullptr), 0);
  // The flags do not change the answer here, because the entry has no frame placement to choose.
  // Even 0, which names no network, finds the units.
  for (uint32_t flags : {0u, 1u, 2u, 3u}) {
    h = Holder();
    EXPECT_EQ(c_qorv_tarvane6_get_rets(2160, flags, &h), 0) << flags;
    EXPECT_STREQ(h.units, "A");
    EXPECT_EQ(h.unitsKey, 0u);  // only the units text is set
  }
  EXPECT_EQ(c_qorv_tarvane6_get_rets(2160, 3, nullptr), 0);

  char buf[16];
  EXPECT_EQ(c_qorv_tarvane6_get_signal_unit(2160, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "A");
  // Filling the buffer leaves it without a terminator, so the empty text read afterwards can only
  // come from the call.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(c_qorv_tarvane6_get_signal_unit(5000, buf, sizeof buf), StatusCode::SignalLookupFailed);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(c_qorv_tarvane6_get_signal_unit(-1, buf, sizeof buf), StatusCode::SignalLookupFailed);
  // Two bytes hold one character and the terminator. The text is cut to fit and the call still
  // reports success, so a caller cannot learn of the cut from the status.
  EXPECT_EQ(c_qorv_tarvane6_get_signal_unit(828, buf, 2), 0);
  EXPECT_STREQ(buf, "r");
  std::memset(buf, 'x', sizeof buf);
  // With a size of 0 there is no room even for a terminator. The call succeeds and must leave the
  // buffer alone.
  EXPECT_EQ(c_qorv_tarvane6_get_signal_unit(828, buf, 0), 0);
  EXPECT_EQ(buf[0], 'x');
  // A null buffer with a size above 0 is an error, in contrast to the null holder accepted above.
  EXPECT_EQ(c_qorv_tarvane6_get_signal_unit(828, nullptr, 16), StatusCode::InvalidParamValue);
}

TEST(SignalTable, UnframedEntryForEveryNetwork) {
  for (uint32_t flags : {0u, 1u, 2u, 3u}) {
    SignalResult h = Holder();
    SpnFormatter slot = &NotAFormatter;
    const SpnDescriptor d = DescribeSpnById(2160, flags, &h, &slot);
    ExpectBaseOnly(d, 2160, SpnKind::Number);
    EXPECT_EQ(d.minimum, 0.0);
    EXPECT_EQ(d.maximum, 800.0);
    // The record carries the caller's own pointer, so the holder has to live as long as the record
    // is used to reach the units.
    EXPECT_EQ(d.unitsHolder, &h);
    EXPECT_STREQ(h.units, "A");
    EXPECT_EQ(slot, &FormatDefault);
  }
  SignalResult h = Holder();
  SpnFormatter slot = nullptr;
  ExpectBaseOnly(DescribeSpnById(10003, 3, &h, &slot), 10003, SpnKind::Enumerated);
  EXPECT_EQ(slot, &FormatBoolean);

  // Without a holder nothing is handed out, and the record is still complete.
  slot = &NotAFormatter;
  // The slot passed in is valid, yet it stays as it was: a null holder turns off the formatter
  // output along with the units. A caller who wants the formatter must therefore pass a holder
  // too.
  const SpnDescriptor d = DescribeSpnById(822, 2, nullptr, &slot);
  ExpectBaseOnly(d, 822, SpnKind::Enumerated);
  EXPECT_EQ(d.minimum, -32768.0);
  EXPECT_EQ(d.maximum, 32767.0);
  EXPECT_EQ(d.unitsHolder, nullptr);
  EXPECT_EQ(slot, &NotAFormatter);
}

// A missing entry gives an all-zero record with a failing status. The holder is still linked and
// its text emptied, but the formatter slot is left as it was, so a caller must test the status
// before using the slot.
TEST(SignalTable, IdsWithoutEntry) {
  for (uint16_t spn : {uint16_t{749}, uint16_t{2304}, uint16_t{2891}, uint16_t{5000}, uint16_t{10000}, uint16_t{10124}, uint16_t{65535}}) {
    SignalResult h = Holder();
    SpnFormatter slot = &NotAFormatter;
    const SpnDescriptor d = DescribeSpnById(spn, 3, &h, &slot);
    EXPECT_EQ(d.status, StatusCode::SignalLookupFailed) << spn;
    EXPECT_EQ(d.spn, 0u);
    EXPECT_EQ(d.minimum, 0.0);
    EXPECT_EQ(d.maximum, 0.0);
    // Zero here and 1 for an entry without a frame: with this scale a decoded value would vanish,
    // so the two cases must not be mixed up.
    EXPECT_EQ(d.scale, 0.0);
    EXPECT_EQ(d.frameIndex, 0u);
    EXPECT_EQ(d.unitsHolder, &h);
    EXPECT_STREQ(h.units, "");
    EXPECT_EQ(slot, &NotAFormatter);
    EXPECT_EQ(DescribeSpnById(spn, 3, nullptr, nullptr).status, StatusCode::SignalLookupFailed);
  }
}

TEST(SignalTable, DescriptorQueries) {
  SpnDescriptor out;
  // A number no lookup below returns, so that the reset to 0 after the failed query is visible.
  out.spn = 99;
  EXPECT_EQ(GetSpnDescriptor(2160, 1, nullptr, nullptr), StatusCode::InvalidParamValue);
  EXPECT_EQ(GetSpnDescriptor(2891, 1, &out, nullptr), StatusCode::SignalLookupFailed);
  EXPECT_EQ(out.spn, 0u);
  SignalResult h = Holder();
  EXPECT_EQ(GetSpnDescriptor(2156, 2, &out, &h), 0);
  EXPECT_EQ(out.spn, 2156u);
  // Exact equality is right because both sides come from the same decimal literal and no
  // arithmetic is involved.
  EXPECT_EQ(out.maximum, 0.1);
  EXPECT_STREQ(h.units, "seconds");
  SpnFormatter slot = nullptr;
  EXPECT_EQ(GetSpnDescriptorAndFormatter(2158, 3, &out, &h, &slot), 0);
  EXPECT_EQ(slot, &FormatNeutralMode);
  EXPECT_EQ(out.kind, SpnKind::Enumerated);
  EXPECT_EQ(GetSpnDescriptorAndFormatter(2158, 3, nullptr, &h, &slot), StatusCode::InvalidParamValue);
}

TEST(SignalTable, UnframedRows) {
  // Every entry without a network block, counted over all ids.
  int unframed = 0, enumerated = 0;
  // A 32-bit counter lets the loop end even if the last id is the largest 16-bit number, where a
  // 16-bit counter would wrap to 0.
  for (uint32_t spn = 0; spn <= kMaxSpn; ++spn) {
    const SpnDescriptor d = DescribeSpnById(static_cast<uint16_t>(spn), 3, nullptr, nullptr);
    // The status is tested first because a missing entry also has frame index 0. The second lookup
    // asks for FD alone, so an entry counts only when neither request finds a frame.
    if (d.status != StatusCode::OK || d.frameIndex != 0 ||
        DescribeSpnById(static_cast<uint16_t>(spn), 2, nullptr, nullptr).frameIndex != 0) {
      continue;
    }
    ++unframed;
    if (d.kind == SpnKind::Enumerated) ++enumerated;
  }
  // The two totals leave 168 plain number entries. They count ids and not rows, so a range row
  // adds one for each id it covers, and adding or removing an unframed row means changing them.
  EXPECT_EQ(unframed, 286);
  EXPECT_EQ(enumerated, 118);

  // A range row stands for each of its ids.
  for (uint16_t spn = 923; spn <= 940; ++spn) {
    SignalResult h = Holder();
    const SpnDescriptor d = DescribeSpnById(spn, 3, &h, nullptr);
    EXPECT_EQ(d.status, StatusCode::OK) << spn;
    EXPECT_EQ(d.minimum, -DBL_MAX);
    EXPECT_EQ(d.maximum, DBL_MAX);
    EXPECT_STREQ(h.units, "");
  }
  // The id just after the range has its own limits, which shows that the range stops at 940.
  EXPECT_EQ(DescribeSpnById(941, 3, nullptr, nullptr).maximum, 3.0);

  // One expected entry. The limits are compared exactly, so they must be written with the same
  // decimal digits as the table.
  struct Row {
    uint16_t spn;
    const char* name;
    const char* units;
    double minimum, maximum;
    SpnFormatter formatter;
  };
  // A name of Invalid Value does not mean a missing entry: id 2 answers with status OK and the
  // unit u. Presence has to be read from the status and never from the name.
  const Row rows[] = {
      {822, "CustomParam0", "", -32768, 32767, &FormatInteger},
      {2131, "kP", "", 0, 3.4e38, &FormatDefault},
      {2139, "kP", "", 0, 3.4e38, &FormatDefault},
      {2184, "ForwardLimitAutosetPositionValue", "rotations", -3.4e38, 3.4e38, &FormatDefault},
      {2411, "Invalid Value", "", -DBL_MAX, DBL_MAX, &FormatDefault},
      {10123, "Invalid Value", "", -DBL_MAX, DBL_MAX, &FormatBoolean},
      {2, "Invalid Value", "u", -DBL_MAX, DBL_MAX, &FormatDefault},
      {1016, "SetPosition", "rotations", -16384, 16383.999755859375, &FormatDefault},
      {1020, "SetYaw", "deg", -368640, 368639.99725341797, &FormatDefault},
      {2202, "GlidaraExpo_kA", "V/rps²", 1e-5, 100, &FormatDefault},
      {2199, "GlidaraAcceleration", "rot per sec²", 0, 9999, &FormatDefault},
      {2174, "FeedbackSensorSource", "", -DBL_MAX, DBL_MAX, &FormatFeedbackSensorSource},
      {967, "Invalid Value", "", -4294967296.0, 4294967295.0, &FormatDefault},
      {2890, "Invalid Value", "adc12", -DBL_MAX, DBL_MAX, &FormatDefault},
      {10120, "ClearStickyFault_5V", "", -DBL_MAX, DBL_MAX, &FormatBoolean},
  };
  for (const Row& row : rows) {
    SignalResult h = Holder();
    SpnFormatter slot = nullptr;
    const SpnDescriptor d = DescribeSpnById(row.spn, 1, &h, &slot);
    EXPECT_EQ(d.status, StatusCode::OK) << row.spn;
    EXPECT_EQ(GetSpnName(row.spn), row.name) << row.spn;
    EXPECT_STREQ(h.units, row.units) << row.spn;
    EXPECT_EQ(d.minimum, row.minimum) << row.spn;
    EXPECT_EQ(d.maximum, row.maximum) << row.spn;
    EXPECT_EQ(slot, row.formatter) << row.spn;
  }
  // 3.4e38 is the double nearest to it, not the largest single.
  EXPECT_NE(DescribeSpnById(2131, 1, nullptr, nullptr).maximum, static_cast<double>(FLT_MAX));
  EXPECT_EQ(GetSpnName(10124), "Invalid Value");
  // The low 16 bits of 70000 are 4464, which falls between the two id ranges in use, so the result
  // is the same whether or not the id is cut.
  EXPECT_EQ(GetSpnName(70000), "Invalid Value");
}

// Invariants of the whole table, whatever rows it holds.
TEST(SignalTable, EveryEntryKeepsTheTableRules) {
  const table::SpnTableView t = table::SignalTable();
  for (uint32_t spn = 0; spn <= kMaxSpn; ++spn) {
    // The index is a direct array by id, so it must have a slot for every number up to the last
    // id.
    const table::SpnSlot slot = t.index->slots[spn];
    if (slot.Base() == table::kNoRow) continue;
    EXPECT_TRUE(spn <= 2890 || spn >= 10001) << spn;
    // No entry has a classic block alone.
    EXPECT_FALSE(slot.Classic() != table::kNoRow && slot.FD() == table::kNoRow) << spn;
    SpnFormatter slotFormatter = nullptr;
    SignalResult h = Holder();
    // Flags of 0 match no network, which yields the base record even for entries with a frame.
    // Otherwise the kind would be that of the placement, such as signed, and the rule about
    // formatter and kind could not be checked.
    const SpnDescriptor base = DescribeSpnById(static_cast<uint16_t>(spn), 0, &h, &slotFormatter);
    EXPECT_EQ(base.frameIndex, 0u) << spn;
    EXPECT_EQ(base.kind, slotFormatter == &FormatDefault ? SpnKind::Number : SpnKind::Enumerated) << spn;
    // The decoder applies the minimum and then the maximum. If the two were crossed, every number
    // would come out as the maximum.
    EXPECT_LE(base.minimum, base.maximum) << spn;
  }
}

// A table of the same row form, with every shape of entry.
constexpr table::SpnRow kTestRows[] = {
    TARVANE_SPN(80, 2049, "PIDDutyCycle_IntegratedAccum", classic, 0, 18, signed, 0.0009765625, 0, -128,
                127.9990234375, "fractional", default)
    TARVANE_SPN(69, 2049, "PIDDutyCycle_IntegratedAccum", FD, 256, 18, signed, 0.0009765625, 0, -128,
                127.9990234375, "fractional", default)
    TARVANE_SPN(69, 2050, "PIDMotorVoltage_IntegratedAccum", FD, 256, 18, signed, 0.01, 0, -1310.72, 1310.71,
                "V", default)
    TARVANE_SPN(80, 2050, "PIDMotorVoltage_IntegratedAccum", classic, 0, 18, signed, 0.01, 0, -1310.72, 1310.71,
                "V", default)
    TARVANE_SPN(80, 2051, "PIDTorqueCurrent_IntegratedAccum", classic, 0, 18, signed, 0.1, 0, -13107.2, 13107.1,
                "A", default)
    TARVANE_SPN(69, 2051, "PIDTorqueCurrent_IntegratedAccum", FD, 256, 18, signed, 0.1, 0, -13107.2, 13107.1,
                "A", default)
    TARVANE_SPN(80, 2055, "ControlMode", classic, 30, 6, unsigned, 1, 0, 0, 63, "", FormatControlMode)
    TARVANE_SPN(69, 2055, "ControlMode", FD, 286, 6, unsigned, 1, 0, 0, 63, "", FormatControlMode)
    TARVANE_SPN(69, 2086, "", FD, 472, 40, unsigned, 0.000256, 0, 0, 281474976.7104, "seconds", default)
    TARVANE_SPN(83, 2086, "", classic, 24, 40, unsigned, 0.000256, 0, 0, 281474976.7104, "seconds", default)
    TARVANE_SPN(69, 2037, "SupplyVoltage", FD, 94, 10, unsigned, 0.025, 4, 4, 29.575, "V", default)
    TARVANE_SPN(2, 1022, "", both, 22, 1, bit, 1, 0, 0, 1, "", FormatBoolean)
    TARVANE_SPN_UNFRAMED(2160, "StatorCurrentLimit", "A", 0, 800, default)
};
// Built at compile time from the rows above. The index stores positions in that array, so it is
// only meaningful together with the same rows in the same order.
constexpr table::SpnIndex kTestIndex = table::BuildSpnIndex(kTestRows);
// Contradictory test rows stop the build here, before any lookup could return a misleading result.
static_assert(kTestIndex.conflictSpn == table::kNoConflict);
// The view keeps the address of the index, which has static storage and so outlives each test that
// uses it.
const table::SpnTableView kTestTable{kTestRows, &kTestIndex};

// Shows the choice between placements. Flag 1 asks for classic, 2 for FD, and 3 allows both, in
// which case the classic placement wins when there is one.
TEST(SignalTable, BlockChosenByNetworkKinds) {
  struct Case {
    uint16_t spn;
    uint32_t flags;
    uint32_t frame;
    uint16_t startBit, bitLength;
    SpnKind kind;
  };
  // Signal 2049 has both placements: flags 3 and 1 give frame 80, flags 2 give frame 69. Signal
  // 2037 has only an FD one, so flags 1 find nothing and flags 3 fall to frame 69. A row marked
  // for both networks, as for 1022, answers either flag. Flags of 4 contain neither known bit and
  // act like 0.
  const Case cases[] = {
      {2049, 3, 80, 0, 18, SpnKind::Signed},       {2049, 1, 80, 0, 18, SpnKind::Signed},
      {2049, 2, 69, 256, 18, SpnKind::Signed},     {2049, 0, 0, 0, 0, SpnKind::Number},
      {2037, 1, 0, 0, 0, SpnKind::Number},         {2037, 2, 69, 94, 10, SpnKind::Unsigned},
      {2037, 3, 69, 94, 10, SpnKind::Unsigned},    {1022, 1, 2, 22, 1, SpnKind::Bit},
      {1022, 2, 2, 22, 1, SpnKind::Bit},           {1022, 0, 0, 0, 0, SpnKind::Enumerated},
      {2055, 4, 0, 0, 0, SpnKind::Enumerated},     {2160, 3, 0, 0, 0, SpnKind::Number},
  };
  for (const Case& c : cases) {
    SignalResult h = Holder();
    const SpnDescriptor d = table::Describe(kTestTable, c.spn, c.flags, &h, nullptr);
    // The status tells whether the entry exists and not whether a placement was found, so callers
    // who need a frame must look at the frame index.
    EXPECT_EQ(d.status, StatusCode::OK);
    EXPECT_EQ(d.frameIndex, c.frame) << c.spn << " flags " << c.flags;
    EXPECT_EQ(d.startBit, c.startBit) << c.spn << " flags " << c.flags;
    EXPECT_EQ(d.bitLength, c.bitLength) << c.spn << " flags " << c.flags;
    EXPECT_EQ(d.kind, c.kind) << c.spn << " flags " << c.flags;
  }
  const SpnDescriptor supply = table::Describe(kTestTable, 2037, 2, nullptr, nullptr);
  EXPECT_EQ(supply.scale, 0.025);
  EXPECT_EQ(supply.offset, 4.0);
  // Asked for classic only, an FD signal loses the scale and offset that belong to its placement
  // but keeps its limits, so the minimum is still 4.
  const SpnDescriptor classicOnly = table::Describe(kTestTable, 2037, 1, nullptr, nullptr);
  EXPECT_EQ(classicOnly.scale, 1.0);
  EXPECT_EQ(classicOnly.offset, 0.0);
  EXPECT_EQ(classicOnly.minimum, 4.0);
}

// The id given names only the group; the selector value decides which member is described. A
// failure here leaves the holder and slot as they were, unlike a lookup by id, which empties the
// units.
TEST(SignalTable, SelectorLookups) {
  SignalResult h = Holder();
  SpnFormatter slot = &NotAFormatter;
  // 13 is VelocityVoltage in the control mode table, so the voltage member 2050 is chosen, which
  // here is also the id asked for.
  SpnDescriptor d = table::DescribeBySelector(kTestTable, 2050, 13, 3, &h, &slot);
  EXPECT_EQ(d.status, StatusCode::OK);
  EXPECT_EQ(d.spn, 2050u);
  EXPECT_EQ(d.scale, 0.01);
  EXPECT_STREQ(h.units, "V");
  EXPECT_EQ(slot, &FormatDefault);
  // 20 is PositionTorqueCurrentFOC, so the answer is 2051 although 2050 was asked for. The scale
  // and units change with it, which is why a caller must use the returned record and not the id it
  // passed.
  d = table::DescribeBySelector(kTestTable, 2050, 20, 2, &h, nullptr);
  EXPECT_EQ(d.spn, 2051u);
  EXPECT_EQ(d.scale, 0.1);
  EXPECT_EQ(d.frameIndex, 69u);
  EXPECT_STREQ(h.units, "A");
  EXPECT_EQ(table::DescribeBySelector(kTestTable, 2049, 4, 1, &h, nullptr).spn, 2049u);

  // No member chosen: the holder keeps its text and the slot its formatter.
  for (uint16_t value : {uint16_t{7}, uint16_t{38}, uint16_t{26}, uint16_t{65535}}) {
    h = Holder();
    slot = &NotAFormatter;
    d = table::DescribeBySelector(kTestTable, 2050, value, 3, &h, &slot);
    EXPECT_EQ(d.status, StatusCode::SignalLookupFailed) << value;
    // The record still points at the holder, but the text in it is the caller's old one and says
    // nothing about this signal.
    EXPECT_EQ(d.unitsHolder, &h);
    EXPECT_EQ(h.units, kSentinel);
    EXPECT_EQ(slot, &NotAFormatter);
  }
  // An id outside the groups, and a member that has no entry (2052 is not in this table).
  h = Holder();
  EXPECT_EQ(table::DescribeBySelector(kTestTable, 2160, 0, 3, &h, nullptr).status, StatusCode::SignalLookupFailed);
  // Value 4 picks 2052 for this group, and that member has no entry. The failure must look the
  // same as when no member is chosen, with the holder untouched.
  EXPECT_EQ(table::DescribeBySelector(kTestTable, 2053, 4, 3, &h, nullptr).status, StatusCode::SignalLookupFailed);
  EXPECT_EQ(h.units, kSentinel);

  // This gives the selector signal itself, so that its value can be read from a frame before a
  // member is chosen. For 2051 it is 2055, placed at bit 30 of frame 80 on a classic network.
  d = table::DescribeSelector(kTestTable, 2051, 1);
  EXPECT_EQ(d.status, StatusCode::OK);
  EXPECT_EQ(d.spn, 2055u);
  EXPECT_EQ(d.frameIndex, 80u);
  EXPECT_EQ(d.startBit, 30u);
  EXPECT_EQ(d.unitsHolder, nullptr);
  // A selector is not a member of its own group, so asking for its selector fails and a chain of
  // lookups ends.
  d = table::DescribeSelector(kTestTable, 2055, 1);
  EXPECT_EQ(d.status, StatusCode::SignalLookupFailed);
  EXPECT_EQ(d.unitsHolder, nullptr);
}

// Checks the two mappings behind the selector lookups without any table: from a member to its
// selector, and from a member and a value to the chosen member.
TEST(SignalTable, SelectorMaps) {
  struct Case {
    uint16_t spn, selector;
  };
  // The pairs sit at the ends of each run of ids, where a wrong bound would show first. The group
  // of 2092 comes in two pieces on either side of its selector.
  const Case selectors[] = {{2049, 2055}, {2054, 2055}, {2065, 2069}, {2068, 2069}, {2072, 2071}, {2080, 2071},
                            {2082, 2084}, {2083, 2084}, {2088, 2092}, {2089, 2092}, {2093, 2092}, {2098, 2092},
                            {2107, 2111}, {2110, 2111}, {2114, 2113}, {2122, 2113}, {2124, 2126}, {2125, 2126}};
  for (const Case& c : selectors) EXPECT_EQ(table::SelectorOf(c.spn), c.selector) << c.spn;
  // The ids just outside the runs, and the selectors themselves, must have no selector.
  for (uint16_t spn : {2048, 2055, 2064, 2069, 2070, 2071, 2081, 2084, 2087, 2090, 2092, 2099, 2106, 2111, 2112,
                       2113, 2123, 2126, 10001}) {
    EXPECT_FALSE(table::SelectorOf(spn).has_value()) << spn;
  }

  struct Choice {
    uint16_t spn, value;
    int member;  // -1: none
  };
  // The same value can mean different things by group. With 2049, value 32 picks 2051, but with
  // 2096 it picks nothing, because differential modes end at 25. Modes such as DutyCycleOut (3)
  // and VoltageOut (11) choose no member. Other groups take small values: with 2072, 1 gives 2073
  // and 3 gives nothing.
  const Choice choices[] = {
      {2049, 4, 2049},  {2051, 34, 2049}, {2050, 12, 2050}, {2049, 36, 2050}, {2049, 20, 2051}, {2049, 32, 2051},
      {2049, 37, 2051}, {2054, 29, 2052}, {2052, 31, 2053}, {2052, 22, 2054}, {2049, 0, -1},    {2049, 3, -1},
      {2049, 7, -1},    {2049, 11, -1},   {2049, 15, -1},   {2049, 19, -1},   {2049, 23, -1},   {2049, 27, -1},
      {2049, 38, -1},   {2066, 0, 2065},  {2065, 1, 2066},  {2065, 2, -1},    {2068, 0, 2067},  {2074, 2, 2074},
      {2072, 1, 2073},  {2072, 3, -1},    {2079, 0, 2078},  {2082, 1, 2083},  {2089, 18, 2088}, {2088, 12, 2088},
      {2088, 20, 2089}, {2088, 28, -1},   {2088, 7, -1},    {2093, 6, 2093},  {2093, 13, 2094}, {2093, 21, 2095},
      {2098, 4, 2096},  {2096, 17, 2097}, {2096, 22, 2098}, {2096, 23, -1},   {2096, 32, -1},   {2108, 0, 2107},
      {2109, 1, 2110},  {2116, 0, 2114},  {2119, 2, 2119},  {2121, 1, 2121},  {2120, 3, -1},    {2125, 0, 2124},
      {2124, 1, 2125},  {2160, 0, -1},
  };
  for (const Choice& c : choices) {
    const auto member = table::SelectedMember(c.spn, c.value);
    if (c.member < 0) {
      EXPECT_FALSE(member.has_value()) << c.spn << " by " << c.value;
    } else {
      // An optional equals a number only when it holds one, so an empty result fails here too.
      EXPECT_EQ(member, c.member) << c.spn << " by " << c.value;
    }
  }
}

TEST(SignalTable, FrameTimestamps) {
  const std::pair<uint32_t, uint16_t> stamps[] = {{69, 2086}, {70, 2127}, {71, 2215},
                                                  {72, 999},  {227, 2408}, {260, 2873}};
  for (const auto& [frame, spn] : stamps) EXPECT_EQ(table::TimestampSignalOf(frame), spn) << frame;
  // Most of these lie beside a listed frame, so a range test in place of exact numbers would be
  // caught.
  for (uint32_t frame : {0u, 68u, 73u, 83u, 88u, 98u, 226u, 261u, 319u}) {
    EXPECT_FALSE(table::TimestampSignalOf(frame).has_value()) << frame;
  }
  // Two steps are joined here: frame 69 leads to signal 2086, and the flags then choose its FD
  // placement, 40 bits from bit 472.
  SpnDescriptor d = table::DescribeFrameTimestamp(kTestTable, 69, 2);
  EXPECT_EQ(d.status, StatusCode::OK);
  EXPECT_EQ(d.spn, 2086u);
  EXPECT_EQ(d.startBit, 472u);
  EXPECT_EQ(d.bitLength, 40u);
  EXPECT_EQ(d.scale, 0.000256);
  EXPECT_EQ(d.unitsHolder, nullptr);
  // Frame 83 carries 2086 on classic networks, but only the listed frames answer.
  d = table::DescribeFrameTimestamp(kTestTable, 83, 1);
  EXPECT_EQ(d.status, StatusCode::SignalLookupFailed);
  EXPECT_EQ(d.unitsHolder, nullptr);
  // These overloads take no table and query the built-in one; a failed search gives the same
  // status there.
  EXPECT_EQ(DescribeFrameTimestamp(83, 3).status, StatusCode::SignalLookupFailed);
  EXPECT_EQ(DescribeSelector(2160, 3).status, StatusCode::SignalLookupFailed);
}

// The index builder must refuse rows that cannot form one entry. It reports the id and a reason in
// its result, so the same function can guard a table at compile time and be tested here at run
// time.
TEST(SignalTable, RowsThatFormNoEntryAreReported) {
  struct Case {
    const char* what;
    // The order counts as part of the case: contradictions are given with the odd row first in
    // some and last in others.
    std::vector<table::SpnRow> rows;
  };
  // One row each: the row macros end in a comma, as list elements.
  constexpr table::SpnRow kRows[] = {
      TARVANE_SPN(80, 2049, "", classic, 0, 18, signed, 0.5, 0, -1, 1, "", default)
      TARVANE_SPN(69, 2049, "", FD, 256, 18, signed, 0.5, 0, -1, 1, "", default)
      TARVANE_SPN(2, 2049, "", both, 0, 18, signed, 0.5, 0, -1, 1, "", default)
      TARVANE_SPN_UNFRAMED(2049, "", "", -1, 1, default)
      TARVANE_SPN(69, 2049, "", FD, 256, 18, signed, 0.25, 0, -1, 1, "", default)
      TARVANE_SPN(69, 2049, "", FD, 256, 18, signed, 0.5, 0, -1, 1, "V", default)
      TARVANE_SPN(69, 2049, "Named", FD, 256, 18, signed, 0.5, 0, -1, 1, "", default)
      TARVANE_SPN(80, 2049, "", FD, 256, 18, signed, 0.5, 0, -1, 1, "", default)
      TARVANE_SPN(69, 2049, "", FD, 256, 18, unsigned, 0.5, 0, -1, 1, "", default)
  };
  // The names bind to the rows by position and their number must equal the row count. A row
  // inserted in the middle shifts the later names without a compile error if a name is added at
  // the wrong place.
  const auto& [classic80, fd69, both2, unframed, otherScale, otherUnits, otherName, sameFrame, otherKind] = kRows;
  // In the first case the two FD rows are separated by a classic one, so comparing only neighbours
  // would miss the repeat. In the cases for scale, units, name and kind, the classic and FD rows
  // differ in that one property besides their placement, such as 0.5 against 0.25.
  const Case cases[] = {
      {"two FD rows", {fd69, classic80, fd69}},
      {"both and classic", {both2, classic80}},
      {"both and FD", {both2, fd69}},
      {"unframed and FD", {unframed, fd69}},
      {"unframed twice", {unframed, unframed}},
      {"other scale", {classic80, otherScale}},
      {"other units", {classic80, otherUnits}},
      {"other name", {otherName, classic80}},
      {"same frame", {classic80, sameFrame}},
      {"other kind", {otherKind, classic80}},
  };
  for (const Case& c : cases) {
    const table::SpnIndex index = table::BuildSpnIndex(c.rows);
    EXPECT_EQ(index.conflictSpn, 2049u) << c.what;
    EXPECT_NE(index.conflict, nullptr) << c.what;
  }
  // The vector is gone after this statement. The slots read below hold row numbers, so they remain
  // usable.
  const table::SpnIndex good = table::BuildSpnIndex(std::vector<table::SpnRow>{fd69, classic80});
  EXPECT_EQ(good.conflictSpn, table::kNoConflict);
  // Row numbers + 1: the classic block for classic CAN and for both kinds.
  EXPECT_EQ(good.slots[2049].Base(), 1);
  // The FD row comes first and the classic row second, so classic is number 2. Flags of 3 also
  // give 2, which shows that the preference for classic does not depend on row order.
  EXPECT_EQ(good.slots[2049].BlockFor(1), 2);
  EXPECT_EQ(good.slots[2049].BlockFor(2), 1);
  EXPECT_EQ(good.slots[2049].BlockFor(3), 2);
  EXPECT_EQ(good.slots[2049].BlockFor(4), table::kNoRow);
}

}  // namespace
