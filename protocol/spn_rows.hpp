// Rows of the signal descriptor table, and the index by signal id built from them.
//
// The table is plain data: .def files under protocol/signal_rows/, each a list of rows, all
// included in one place, the row list of protocol/spn_table.cpp. The 10124-slot index by
// signal id is computed from that list at compile time. Adding a frame's signals means writing
// its rows into a .def file and adding one #include line to that list. Rows may come in any
// order and from any file; one table per frame in ascending start bit reads best.
//
// A network block of an entry: one row per row of a frame table, in its column order, with
// the frame index in front:
//
//   TARVANE_SPN(frame, id, "Name", network, startBit, bits, kind, scale, offset, minimum, maximum, "units", formatter)
//
//   frame      frame index, 2 to 318
//   id         signal id, 0 to 10123
//   "Name"     the signal's name; "" when it has none
//   network    both | classic | FD
//   startBit   payload bit of the field's least significant bit (payload bit n is bit n % 8 of byte n / 8)
//   bits       field width: signed 2 to 32, unsigned 1 to 48, float32 31 or 32, bit 1; startBit + bits <= 512
//   kind       signed | unsigned | float32 | bit
//   scale, offset, minimum, maximum
//              decimal numbers in the shortest form that reads back as the same double
//              (0.00392156862745098, 409.40000000000003); DBL_MAX and -DBL_MAX for the largest
//              finite double and its negative
//   "units"    the units text byte for byte ("℃", " cells"); "" for none; one of protocol/spn_units.def
//   formatter  default, or a formatter's function name such as FormatBoolean (protocol/spn_formatters.def)
//
//   TARVANE_SPN(69, 2028, "MotorVoltage", FD, 2, 13, signed, 0.01, 0, -40.96, 40.95, "V", default)
//
// An entry valid on both networks has one row with network both. An entry with a classic and
// a CAN FD block has two rows, one in its classic frame (classic) and one in its CAN FD frame
// (FD), which repeat the same name, minimum, maximum, units and formatter and agree in kind,
// bits, scale and offset. An entry with a CAN FD block only has one FD row.
//
// An entry that no frame carries (Signal id, Name, Units, Minimum, Maximum, Formatter):
//
//   TARVANE_SPN_UNFRAMED(id, "Name", "units", minimum, maximum, formatter)
//   TARVANE_SPN_UNFRAMED(2160, "StatorCurrentLimit", "A", 0, 800, default)
//
// A range of ids is written as one row per id. The base kind (number, or enumerated for a
// formatter other than default) follows from the formatter and is not written.
//
// The build stops on a row that breaks these rules (the message names the rule, the note
// "in constexpr expansion of MakeSpnRow(...)" the row), and on two rows of one id that do
// not form one of the shapes above ("the comparison reduces to" shows the id).
#pragma once

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "protocol/spn_descriptor.hpp"

namespace qorv::tarvane6::signals::table {

enum class SpnNetwork : uint8_t { None, Both, Classic, FD };

inline constexpr std::string_view kUnitsTexts[] = {
    "",
#define TARVANE_SPN_UNITS(text) text,
#include "protocol/spn_units.def"
#undef TARVANE_SPN_UNITS
};

inline constexpr SpnFormatter kFormatters[] = {
#define TARVANE_SPN_FORMATTER(name) &name,
#include "protocol/spn_formatters.def"
#undef TARVANE_SPN_FORMATTER
};

// One network block of an entry (or the entry alone, network None), with the entry's base part.
struct SpnRow {
  double minimum;
  double maximum;
  double scale;
  double offset;
  const char* name;  // "" when the signal has none
  uint16_t spn;
  uint16_t frameIndex;
  uint16_t startBit;
  uint16_t bitLength;
  SpnNetwork network;
  SpnKind kind;       // the block's kind; the base kind for network None
  SpnKind baseKind;   // Enumerated for a signal with a formatter of its own, else Number
  uint8_t units;      // index into kUnitsTexts
  uint8_t formatter;  // index into kFormatters
};

// Words of the row macros.
inline constexpr SpnNetwork kRowNet_both = SpnNetwork::Both;
inline constexpr SpnNetwork kRowNet_classic = SpnNetwork::Classic;
inline constexpr SpnNetwork kRowNet_FD = SpnNetwork::FD;
inline constexpr SpnKind kRowKind_signed = SpnKind::Signed;
inline constexpr SpnKind kRowKind_unsigned = SpnKind::Unsigned;
inline constexpr SpnKind kRowKind_float32 = SpnKind::Float32;
inline constexpr SpnKind kRowKind_bit = SpnKind::Bit;
enum RowFormatter : uint8_t {
#define TARVANE_SPN_FORMATTER(name) kRowFmt_##name,
#include "protocol/spn_formatters.def"
#undef TARVANE_SPN_FORMATTER
  kRowFmt_default = kRowFmt_FormatDefault,
};

// Reached only while a row is checked at compile time: the build stops here.
void SpnRowError(const char* rule);

consteval uint8_t UnitsIndex(std::string_view text) {
  for (size_t i = 0; i < std::size(kUnitsTexts); ++i) {
    if (kUnitsTexts[i] == text) return static_cast<uint8_t>(i);
  }
  SpnRowError("units text not listed in protocol/spn_units.def");
  return 0;
}

// The row of a TARVANE_SPN or TARVANE_SPN_UNFRAMED line, checked. Numbers come in wide so
// that an id or a bit number out of range is caught rather than cut.
consteval SpnRow MakeSpnRow(uint32_t frame, uint32_t spn, const char* name, SpnNetwork network, uint32_t startBit,
                            uint32_t bits, SpnKind kind, double scale, double offset, double minimum, double maximum,
                            std::string_view units, uint8_t formatter) {
  if (spn > kMaxSpn) SpnRowError("signal id above 10123");
  if (!(minimum <= maximum)) SpnRowError("minimum above maximum");
  if (network != SpnNetwork::None) {
    if (frame < 2 || frame > 318) SpnRowError("frame index outside 2 to 318");
    if (startBit + bits > 512) SpnRowError("field ends beyond bit 512");
    switch (kind) {
      case SpnKind::Signed:
        if (bits < 2 || bits > 32) SpnRowError("signed field not 2 to 32 bits wide");
        break;
      case SpnKind::Unsigned:
        if (bits < 1 || bits > 48) SpnRowError("unsigned field not 1 to 48 bits wide");
        break;
      case SpnKind::Float32:
        if (bits != 31 && bits != 32) SpnRowError("float32 field not 31 or 32 bits wide");
        break;
      case SpnKind::Bit:
        if (bits != 1) SpnRowError("bit field not 1 bit wide");
        break;
      default:
        SpnRowError("block kind not signed, unsigned, float32 or bit");
    }
  }
  SpnRow row{};
  row.minimum = minimum;
  row.maximum = maximum;
  row.scale = scale;
  row.offset = offset;
  row.name = name;
  row.spn = static_cast<uint16_t>(spn);
  row.frameIndex = static_cast<uint16_t>(frame);
  row.startBit = static_cast<uint16_t>(startBit);
  row.bitLength = static_cast<uint16_t>(bits);
  row.network = network;
  row.kind = kind;
  row.baseKind = formatter != 0 ? SpnKind::Enumerated : SpnKind::Number;
  row.units = UnitsIndex(units);
  row.formatter = formatter;
  return row;
}

#define TARVANE_SPN(frame, id, name, network, startBit, bits, kind, scale, offset, minimum, maximum, units,       \
                    formatter)                                                                                  \
  ::qorv::tarvane6::signals::table::MakeSpnRow(                                                                 \
      frame, id, name, ::qorv::tarvane6::signals::table::kRowNet_##network, startBit, bits,                     \
      ::qorv::tarvane6::signals::table::kRowKind_##kind, scale, offset, minimum, maximum, units,                \
      ::qorv::tarvane6::signals::table::kRowFmt_##formatter),

#define TARVANE_SPN_UNFRAMED(id, name, units, minimum, maximum, formatter)                                      \
  ::qorv::tarvane6::signals::table::MakeSpnRow(                                                                 \
      0, id, name, ::qorv::tarvane6::signals::table::SpnNetwork::None, 0, 0,                                    \
      ::qorv::tarvane6::signals::table::kRowFmt_##formatter == 0 ? ::qorv::tarvane6::signals::SpnKind::Number    \
                                                                 : ::qorv::tarvane6::signals::SpnKind::Enumerated, \
      1.0, 0.0, minimum, maximum, units, ::qorv::tarvane6::signals::table::kRowFmt_##formatter),

inline constexpr uint16_t kNoRow = 0;
inline constexpr uint32_t kNoConflict = UINT32_MAX;

// A slot entry: the byte offset of a row in the row list, plus kBaseOnly when the lookup
// takes only the base part from that row and applies no network block; kNoEntry for none.
// As a byte offset the entry leads from the id to the row with no arithmetic in between,
// which is what the status path's per-signal lookup waits on.
inline constexpr uint32_t kBaseOnly = 1;
inline constexpr uint32_t kNoEntry = UINT32_MAX;  // odd: it reads as marked
static_assert(sizeof(SpnRow) % 2 == 0, "row offsets keep their lowest bit for kBaseOnly");
inline constexpr uint32_t EntryOf(size_t row) { return static_cast<uint32_t>(row * sizeof(SpnRow)); }
// The row number + 1 of an entry, kNoRow for none.
inline constexpr uint16_t RowNumberOf(uint32_t entry) {
  return entry == kNoEntry ? kNoRow : static_cast<uint16_t>(entry / sizeof(SpnRow) + 1);
}

// The rows of one signal id, by the network bits of a lookup (flags & 3): for flags 1
// (classic), 2 (CAN FD) and 3 (both: the classic block first) the row of the block that
// applies; for flags 0, and for a choice without a block, a row of the entry marked base-only
// (every row of an entry holds the same base part). One entry per choice keeps the lookup to
// a single read. A slot of kNoEntry is an id without an entry.
struct SpnSlot {
  uint32_t entry[4];

  // The row holding the entry's base part, as row number + 1 (kNoRow for none).
  constexpr uint16_t Base() const { return RowNumberOf(entry[0]); }
  // The block row for `flags`, or kNoRow; only bits 0 and 1 count.
  constexpr uint16_t BlockFor(uint32_t flags) const {
    const uint32_t e = entry[flags & 3];
    return (e & kBaseOnly) == 0 ? RowNumberOf(e) : kNoRow;
  }
  constexpr uint16_t Classic() const { return BlockFor(kNetworkClassic); }
  constexpr uint16_t FD() const { return BlockFor(kNetworkFD); }
};

struct SpnIndex {
  std::array<SpnSlot, kMaxSpn + 1> slots;
  uint32_t conflictSpn = kNoConflict;  // the first id whose rows do not form an entry
  const char* conflict = nullptr;      // why

  // Every slot starts as no entry. Filled here, not by a member initializer of SpnSlot: g++ 12
  // leaves such an initialized array zero at run time once BuildSpnIndex has also been
  // evaluated at compile time in the same file.
  constexpr SpnIndex() { slots.fill(SpnSlot{{kNoEntry, kNoEntry, kNoEntry, kNoEntry}}); }
};

constexpr bool SameBase(const SpnRow& a, const SpnRow& b) {
  return a.minimum == b.minimum && a.maximum == b.maximum && a.units == b.units && a.formatter == b.formatter &&
         std::string_view(a.name) == std::string_view(b.name);
}

constexpr bool SameField(const SpnRow& a, const SpnRow& b) {
  return a.kind == b.kind && a.bitLength == b.bitLength && a.scale == b.scale && a.offset == b.offset;
}

// Why `row` cannot join the rows already in `slot`, or null.
constexpr const char* RowConflict(const SpnSlot& slot, const SpnRow& row) {
  if (slot.Base() == kNoRow) return nullptr;
  if (row.network == SpnNetwork::None) return "a second row for an entry that no frame carries";
  if (slot.Classic() == kNoRow && slot.FD() == kNoRow) return "a frame row for an entry that no frame carries";
  if (row.network == SpnNetwork::Both) return "a row valid on both networks next to another row";
  if (row.network == SpnNetwork::Classic && slot.Classic() != kNoRow) return "two rows valid on classic CAN";
  if (row.network == SpnNetwork::FD && slot.FD() != kNoRow) return "two rows valid on CAN FD";
  return nullptr;
}

// Why a classic row and a CAN FD row do not form one entry, or null.
constexpr const char* PairConflict(const SpnRow& classic, const SpnRow& fd) {
  if (!SameBase(classic, fd)) return "classic and CAN FD rows differ in name, minimum, maximum, units or formatter";
  if (!SameField(classic, fd)) return "classic and CAN FD rows differ in kind, bits, scale or offset";
  if (classic.frameIndex == fd.frameIndex) return "classic and CAN FD rows in one frame";
  return nullptr;
}

// One pass over the rows. Rows of an id that do not form an entry are reported in
// conflictSpn and conflict, and left out.
constexpr SpnIndex BuildSpnIndex(std::span<const SpnRow> rows) {
  SpnIndex index;
  auto fail = [&index](uint32_t spn, const char* why) {
    if (index.conflictSpn == kNoConflict) {
      index.conflictSpn = spn;
      index.conflict = why;
    }
  };
  if (rows.size() >= UINT16_MAX) {
    fail(0, "too many rows");
    return index;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const SpnRow& row = rows[i];
    if (row.spn > kMaxSpn) {
      fail(row.spn, "signal id above 10123");
      continue;
    }
    SpnSlot& slot = index.slots[row.spn];
    if (const char* why = RowConflict(slot, row)) {
      fail(row.spn, why);
      continue;
    }
    const uint32_t block = EntryOf(i);
    const uint32_t baseOnly = block | kBaseOnly;
    if (row.network == SpnNetwork::Classic && slot.FD() != kNoRow) {
      if (const char* why = PairConflict(row, rows[slot.FD() - 1])) {
        fail(row.spn, why);
        continue;
      }
    } else if (row.network == SpnNetwork::FD && slot.Classic() != kNoRow) {
      if (const char* why = PairConflict(rows[slot.Classic() - 1], row)) {
        fail(row.spn, why);
        continue;
      }
    }
    if (slot.Base() == kNoRow) slot.entry[0] = slot.entry[1] = slot.entry[2] = slot.entry[3] = baseOnly;
    switch (row.network) {
      case SpnNetwork::Both:
        slot.entry[1] = slot.entry[2] = slot.entry[3] = block;
        break;
      case SpnNetwork::Classic:
        slot.entry[1] = slot.entry[3] = block;  // with both kinds the classic block wins
        break;
      case SpnNetwork::FD:
        slot.entry[2] = block;
        if (slot.BlockFor(3) == kNoRow) slot.entry[3] = block;
        break;
      case SpnNetwork::None:
        break;
    }
  }
  return index;
}

// A table: its rows and the index built from them.
struct SpnTableView {
  std::span<const SpnRow> rows;
  const SpnIndex* index;

  // The row of a row number + 1.
  const SpnRow& Row(uint16_t rowNumber) const { return rows[rowNumber - 1u]; }
  // The row an unmarked slot entry names: a multiple of the row size, EntryOf.
  const SpnRow& RowOf(uint32_t entry) const {
    return *reinterpret_cast<const SpnRow*>(reinterpret_cast<const char*>(rows.data()) + entry);
  }
};

// The library's table.
SpnTableView SignalTable();

// The lookups of spn_descriptor.hpp on any table. Describe and its parts (EntryFor,
// FrameIndexOf, DescribeEntry) are inline: the status read calls them for every signal.
constexpr SpnDescriptor Failed(SignalResult* holder) {
  SpnDescriptor failed;
  failed.unitsHolder = holder;
  failed.status = qorv::tarvane::StatusCode::SignalLookupFailed;
  return failed;
}

// The row that holds the entry's base part, or null for an id without an entry.
inline const SpnRow* BaseRow(const SpnTableView& table, uint16_t spn) {
  if (spn > kMaxSpn) return nullptr;
  const uint16_t row = table.index->slots[spn].Base();
  return row != kNoRow ? &table.Row(row) : nullptr;
}

// The slot entry of `spn` for the network kinds in `flags`: kNoEntry for an id without one.
inline uint32_t EntryFor(const SpnTableView& table, uint16_t spn, uint32_t flags) {
  return spn <= kMaxSpn ? table.index->slots[spn].entry[flags & 3] : kNoEntry;
}

// The frame that carries the signal of a slot entry: 0 for a signal that no frame carries on
// the networks of the entry, and for none.
inline uint32_t FrameIndexOf(const SpnTableView& table, uint32_t entry) {
  return (entry & kBaseOnly) == 0 ? table.RowOf(entry).frameIndex : 0;
}

// The descriptor of a slot entry (as EntryFor gives it), with the holder and formatter handled
// as by Describe.
inline SpnDescriptor DescribeEntry(const SpnTableView& table, uint32_t entry, SignalResult* holder,
                                   SpnFormatter* formatter) {
  SpnDescriptor d;
  const SpnRow* row;
  // At most one block: both networks, else classic, else CAN FD, as the index has chosen.
  if ((entry & kBaseOnly) == 0) [[likely]] {
    row = &table.RowOf(entry);
    d.frameIndex = row->frameIndex;
    d.kind = row->kind;
    d.startBit = row->startBit;
    d.bitLength = row->bitLength;
    d.scale = row->scale;
    d.offset = row->offset;
  } else if (entry != kNoEntry) {
    row = &table.RowOf(entry - kBaseOnly);
    d.kind = row->baseKind;
    d.scale = 1.0;
    d.offset = 0.0;
  } else {
    if (holder != nullptr) holder->units = "";
    return Failed(holder);
  }
  if (holder != nullptr) {
    holder->units = kUnitsTexts[row->units].data();
    if (formatter != nullptr) *formatter = kFormatters[row->formatter];
  }
  d.spn = row->spn;  // every row of an entry is a row of its id
  d.minimum = row->minimum;
  d.maximum = row->maximum;
  d.unitsHolder = holder;
  d.status = qorv::tarvane::StatusCode::OK;
  return d;
}

inline SpnDescriptor Describe(const SpnTableView& table, uint16_t spn, uint32_t flags, SignalResult* holder,
                              SpnFormatter* formatter) {
  return DescribeEntry(table, EntryFor(table, spn, flags), holder, formatter);
}

SpnDescriptor DescribeSelector(const SpnTableView& table, uint16_t spn, uint32_t flags);
SpnDescriptor DescribeBySelector(const SpnTableView& table, uint16_t spn, uint16_t selectorValue, uint32_t flags,
                                 SignalResult* holder, SpnFormatter* formatter);
SpnDescriptor DescribeFrameTimestamp(const SpnTableView& table, uint32_t frameIndex, uint32_t flags);

// Selector-dependent groups: consecutive member ids sharing one placement, and the selector
// value that chooses each member. Without a member map the value is the member's position.
struct SelectorGroup {
  uint16_t firstMember;
  uint16_t members;
  uint16_t selector;
  std::span<const int8_t> memberOf;  // position chosen by each selector value, -1 for none

  // The id of the member that `selectorValue` chooses, or -1 for none.
  constexpr int32_t MemberFor(uint16_t selectorValue) const {
    int position = -1;
    if (memberOf.empty()) {
      if (selectorValue < members) position = selectorValue;
    } else if (selectorValue < memberOf.size()) {
      position = memberOf[selectorValue];
    }
    return position < 0 ? -1 : firstMember + position;
  }
};

// By ControlMode: duty-cycle, voltage and torque-current modes choose members 0, 1 and 2.
inline constexpr int8_t kByControlMode[] = {
    -1, -1, -1, -1, 0,  0,  0,  -1, 0,  0,  0, -1, 1, 1, 1, -1, 1, 1, 1,  // 0 to 18
    -1, 2,  2,  2,  -1, -1, -1, -1, -1, 0,  0, 1,  1, 2, 0, 0,  1, 1, 2,  // 19 to 37
};
// By DifferentialControlMode, for groups of two: duty-cycle and voltage modes choose 0,
// torque-current modes 1.
inline constexpr int8_t kByDifferentialModeOfTwo[] = {
    -1, -1, -1, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 1, 1, 1,
};
// By DifferentialControlMode, for groups of three.
inline constexpr int8_t kByDifferentialModeOfThree[] = {
    -1, -1, -1, -1, 0, 0, 0, -1, 0, 0, 0, -1, 1, 1, 1, -1, 1, 1, 1, -1, 2, 2, 2,
};

inline constexpr SelectorGroup kSelectorGroups[] = {
    {2049, 3, 2055, kByControlMode},
    {2052, 3, 2055, kByControlMode},
    {2065, 2, 2069, {}},
    {2067, 2, 2069, {}},
    {2072, 3, 2071, {}},
    {2075, 3, 2071, {}},
    {2078, 3, 2071, {}},
    {2082, 2, 2084, {}},
    {2088, 2, 2092, kByDifferentialModeOfTwo},
    {2093, 3, 2092, kByDifferentialModeOfThree},
    {2096, 3, 2092, kByDifferentialModeOfThree},
    {2107, 2, 2111, {}},
    {2109, 2, 2111, {}},
    {2114, 3, 2113, {}},
    {2117, 3, 2113, {}},
    {2120, 3, 2113, {}},
    {2124, 2, 2126, {}},
};

// The selectors of the groups, each once (several groups share one), and for each group the
// index of its selector there: a reader of many groups decodes each selector field once.
inline constexpr size_t kSelectorCount = [] {
  size_t count = 0;
  for (size_t g = 0; g < std::size(kSelectorGroups); ++g) {
    bool seen = false;
    for (size_t h = 0; h < g; ++h) seen = seen || kSelectorGroups[h].selector == kSelectorGroups[g].selector;
    if (!seen) ++count;
  }
  return count;
}();
inline constexpr auto kSelectorOfGroup = [] {
  std::array<uint8_t, std::size(kSelectorGroups)> selectorOf{};
  uint16_t selectors[std::size(kSelectorGroups)] = {};
  size_t count = 0;
  for (size_t g = 0; g < std::size(kSelectorGroups); ++g) {
    size_t s = 0;
    while (s < count && selectors[s] != kSelectorGroups[g].selector) ++s;
    if (s == count) selectors[count++] = kSelectorGroups[g].selector;
    selectorOf[g] = static_cast<uint8_t>(s);
  }
  return selectorOf;
}();

// The members' ids run from kFirstSelectorMember to below kEndOfSelectorMembers;
// kSelectorGroupOfMember holds, for each id in that range, the index of its group in
// kSelectorGroups, or -1, and a last -1 for every id outside the range. The status read asks
// for every signal it reads, so the answer is one clamp and one read, without a branch.
inline constexpr uint16_t kFirstSelectorMember = [] {
  uint16_t first = UINT16_MAX;
  for (const SelectorGroup& group : kSelectorGroups) first = std::min(first, group.firstMember);
  return first;
}();
inline constexpr uint16_t kEndOfSelectorMembers = [] {
  uint16_t end = 0;
  for (const SelectorGroup& group : kSelectorGroups) {
    end = std::max(end, static_cast<uint16_t>(group.firstMember + group.members));
  }
  return end;
}();
inline constexpr auto kSelectorGroupOfMember = [] {
  std::array<int8_t, kEndOfSelectorMembers - kFirstSelectorMember + 1> groupOf{};
  groupOf.fill(-1);
  for (size_t g = 0; g < std::size(kSelectorGroups); ++g) {
    const SelectorGroup& group = kSelectorGroups[g];
    for (uint16_t m = 0; m < group.members; ++m) {
      groupOf[group.firstMember + m - kFirstSelectorMember] = static_cast<int8_t>(g);
    }
  }
  return groupOf;
}();
static_assert(std::size(kSelectorGroups) <= INT8_MAX);

// The index in kSelectorGroups of the group that `spn` is a member of, or -1.
inline int SelectorGroupOf(uint16_t spn) {
  const unsigned outside = kSelectorGroupOfMember.size() - 1;
  return kSelectorGroupOfMember[std::min(static_cast<unsigned>(spn) - kFirstSelectorMember, outside)];
}

// The fixed maps behind the selector and time-stamp lookups.
std::optional<uint16_t> SelectorOf(uint16_t spn);
std::optional<uint16_t> SelectedMember(uint16_t spn, uint16_t selectorValue);
std::optional<uint16_t> TimestampSignalOf(uint32_t frameIndex);

}  // namespace qorv::tarvane6::signals::table
