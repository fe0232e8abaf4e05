/*
 * Holds one prefix code as bit strings parsed at compile time and turns it at run time into the
 * two forms that coding needs. BuildVeskCodeTables drives this: it spreads each code into the
 * static encode table, registers that table under its version, then builds the decode tree from
 * the same array, so both directions share one source. The getters neither build nor lock, so the
 * build has to come first; until then the encode lookup gives null and the tree map is empty. A
 * changed bit string changes how existing bodies of that version decode.
 */
#include "logger/vesk_code_tables.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

namespace qorv::tarvane::platform::can {
namespace {

// A code as written below: its bits first bit first, spaces only group them.
consteval VeskCode C(std::string_view text) {
  VeskCode code;
  for (const char c : text) {
    if (c == ' ') continue;
    // Each character shifts the earlier bits up, so the first one ends in bit length - 1: "0101
    // 10" gives bits 22 and length 6. Leading zeros survive only through the length.
    code.bits = static_cast<uint16_t>(code.bits << 1 | (c == '1' ? 1 : 0));
    ++code.length;
  }
  return code;
}

// Code version 0: the bytes 0x00 to 0xFF, then the end symbol.
constexpr std::array<VeskCode, kVeskSymbolCount> kCodesVersion0 = {{
    /* 00 */ C("1"), C("0101 10"), C("0101 1101"), C("0110 0011 1"),
    /* 04 */ C("0111 1"), C("0011 1001 0"), C("0010 0101 0"), C("0001 0001 1"),
    /* 08 */ C("0101 1110 1"), C("0110 0010 11"), C("0101 1111 01"), C("0101 0010 10"),
    /* 0C */ C("0111 0100 01"), C("0100 1011 11"), C("0100 0110 11"), C("0100 1010 10"),
    /* 10 */ C("0001 0010 0"), C("0011 1010 11"), C("0101 0011 00"), C("0110 000"),
    /* 14 */ C("0111 011"), C("0100 1111 01"), C("0011 0111 10"), C("0011 0111 00"),
    /* 18 */ C("0111 0101 11"), C("0011 0110 01"), C("0011 0110 00"), C("0011 0011 11"),
    /* 1C */ C("0100 1101 10"), C("0011 0010 11"), C("0011 0010 10"), C("0011 0011 01"),
    /* 20 */ C("0100 1001 0"), C("0011 0011 00"), C("0010 0111 00"), C("0010 0111 01"),
    /* 24 */ C("0100 1010 00"), C("0010 0110 10"), C("0010 0111 11"), C("0111 0100 00"),
    /* 28 */ C("0110 0010 10"), C("0010 0101 10"), C("0010 0100 00"), C("0010 0011 11"),
    /* 2C */ C("0100 0110 10"), C("0010 0010 10"), C("0001 1111 11"), C("0010 0001 10"),
    /* 30 */ C("0101 0001 10"), C("0001 1101 11"), C("0001 1011 00"), C("0001 1100 10"),
    /* 34 */ C("0100 0001 00"), C("0001 1100 11"), C("0001 1100 00"), C("0001 1001 11"),
    /* 38 */ C("0101 1100 00"), C("0001 0111 01"), C("0001 1010 11"), C("0001 1000 00"),
    /* 3C */ C("0011 1111 01"), C("0001 0101 00"), C("0001 0101 01"), C("0010 0011 10"),
    /* 40 */ C("0100 1110"), C("0010 0110 01"), C("0111 00"), C("0001 1111 10"),
    /* 44 */ C("0100 0010 01"), C("0001 1110 01"), C("0010 0000 11"), C("0110 01"),
    /* 48 */ C("0100 1111 00"), C("0010 0000 10"), C("0001 1110 11"), C("0001 1110 00"),
    /* 4C */ C("0100 0000 01"), C("0001 1111 00"), C("0010 0010 01"), C("0001 1011 11"),
    /* 50 */ C("0100 1101 11"), C("0001 1101 01"), C("0001 1101 00"), C("0001 1101 10"),
    /* 54 */ C("0100 0101 01"), C("0001 1010 10"), C("0001 1001 01"), C("0001 1000 10"),
    /* 58 */ C("0100 1101 00"), C("0001 1001 00"), C("0001 1000 11"), C("0001 1000 01"),
    /* 5C */ C("0100 0000 00"), C("0001 0111 00"), C("0001 0101 11"), C("0010 0001 01"),
    /* 60 */ C("0011 1010 0"), C("0001 0011 00"), C("0110 1"), C("0101 0010 11"),
    /* 64 */ C("0011 1101 00"), C("0000 1001 00"), C("0000 1001 10"), C("0000 1100 10"),
    /* 68 */ C("0100 1000 01"), C("0000 1000 10"), C("0000 1010 01"), C("0101 0001 11"),
    /* 6C */ C("0011 1101 01"), C("0000 1011 11"), C("0000 1101 00"), C("0000 1000 01"),
    /* 70 */ C("0100 1000 10"), C("0001 1110 10"), C("0000 0011 01"), C("0000 1011 00"),
    /* 74 */ C("0011 1110 11"), C("0000 1101 01"), C("0000 1011 01"), C("0000 1000 00"),
    /* 78 */ C("0100 1001 11"), C("0000 0011 001"), C("0000 0011 10"), C("0000 1001 01"),
    /* 7C */ C("0100 0010 00"), C("0000 1000 11"), C("0000 1010 10"), C("0101 0011 01"),
    /* 80 */ C("0000 000"), C("0100 1011 0"), C("0100 0111 0"), C("0100 0101 1"),
    /* 84 */ C("0101 0001 0"), C("0100 0100 0"), C("0100 0011 1"), C("0100 0100 1"),
    /* 88 */ C("0101 1100 1"), C("0100 0011 0"), C("0100 0001 1"), C("0100 0010 1"),
    /* 8C */ C("0101 0000 0"), C("0100 0000 1"), C("0011 1111 1"), C("0100 0111 1"),
    /* 90 */ C("0100 1001 10"), C("0000 1110 01"), C("0000 1011 10"), C("0000 1010 00"),
    /* 94 */ C("0011 1101 10"), C("0000 0011 11"), C("0000 1100 01"), C("0000 1010 11"),
    /* 98 */ C("0100 1000 11"), C("0000 1001 11"), C("0000 1100 11"), C("0000 1100 00"),
    /* 9C */ C("0011 1110 00"), C("0000 1101 10"), C("0000 1101 11"), C("0001 1011 01"),
    /* A0 */ C("0001 0111 1"), C("0001 0101 10"), C("0000 1110 00"), C("0000 1110 10"),
    /* A4 */ C("0011 1110 01"), C("0000 1111 11"), C("0000 1111 00"), C("0000 1110 11"),
    /* A8 */ C("0100 1011 10"), C("0000 1111 10"), C("0001 0011 10"), C("0000 1111 01"),
    /* AC */ C("0011 1101 11"), C("0001 0001 00"), C("0001 0000 00"), C("0001 0100 00"),
    /* B0 */ C("0100 1010 01"), C("0001 0010 10"), C("0001 0001 01"), C("0001 0000 01"),
    /* B4 */ C("0011 1110 10"), C("0001 0000 11"), C("0001 0000 10"), C("0001 0010 11"),
    /* B8 */ C("0100 1101 01"), C("0001 0011 01"), C("0001 0011 11"), C("0001 0100 11"),
    /* BC */ C("0011 1111 00"), C("0001 0100 01"), C("0001 0100 10"), C("0010 0101 11"),
    /* C0 */ C("0100 1100"), C("0011 000"), C("0000 011"), C("0010 100"),
    /* C4 */ C("0011 010"), C("0010 101"), C("0010 110"), C("0001 1011 10"),
    /* C8 */ C("0101 1100 01"), C("0001 1010 00"), C("0001 1001 10"), C("0001 1010 01"),
    /* CC */ C("0100 0001 01"), C("0010 111"), C("0001 1100 01"), C("0001 1111 01"),
    /* D0 */ C("0101 0000 11"), C("0010 0000 00"), C("0010 0000 01"), C("0010 0001 00"),
    /* D4 */ C("0100 0101 00"), C("0010 0001 11"), C("0010 0010 00"), C("0010 0010 11"),
    /* D8 */ C("0101 1111 00"), C("0010 0011 01"), C("0010 0011 00"), C("0010 0100 01"),
    /* DC */ C("0100 1000 00"), C("0010 0100 10"), C("0010 0100 11"), C("0011 0111 11"),
    /* E0 */ C("0100 0110 0"), C("0011 1001 11"), C("0010 0110 00"), C("0010 0110 11"),
    /* E4 */ C("0100 1010 11"), C("0010 0111 10"), C("0011 0010 00"), C("0011 0010 01"),
    /* E8 */ C("0111 0101 10"), C("0011 0011 10"), C("0011 0110 10"), C("0011 0110 11"),
    /* EC */ C("0101 0000 10"), C("0011 0111 01"), C("0011 1001 10"), C("0011 1010 10"),
    /* F0 */ C("0111 0101 0"), C("0101 0011 1"), C("0100 1111 1"), C("0101 0010 0"),
    /* F4 */ C("0110 0011 0"), C("0101 1110 0"), C("0101 1111 1"), C("0110 0010 0"),
    /* F8 */ C("0011 1000"), C("0111 0100 1"), C("0000 0010"), C("0001 0110"),
    /* FC */ C("0011 1011"), C("0011 1100"), C("0000 010"), C("0101 01"),
    /* end */ C("0000 0011 000"),
}};

// Never torn down (trivially destructible), so that a log session closed
// during unload still finds its table.
VeskEncodeTable g_encodeVersion0;
// Constant-initialised to null pointers before any load-time initialiser runs, so no later
// constructor can wipe what an early BuildVeskCodeTables call has registered.
VeskEncodeTables g_encodeTables;

// The map needs a run-time constructor, so it is a local static made on first use: a load-time
// initialiser can then fill it whatever order the source files are initialised in.
VeskDecodeTrees& DecodeTrees() {
  static VeskDecodeTrees trees;
  return trees;
}

// Maps an array position to its symbol: 0 to 255 stand for themselves, and the last position, 256,
// becomes -1.
int16_t SymbolAt(size_t index) { return static_cast<int16_t>(index == 256 ? kVeskSymbolEnd : index); }

// The tree of a complete prefix code, built from its leaves upwards: at each
// depth from the longest code up, the nodes of that depth (leaves of codes of
// that length and the inner nodes made one level down) pair up by their bit
// paths into the inner nodes of the depth above.
std::shared_ptr<VeskTree::node> BuildTree(const std::array<VeskCode, kVeskSymbolCount>& codes) {
  struct Pending {
    uint16_t path;  // the node's bits from the root
    std::shared_ptr<VeskTree::node> node;
  };
  // The nodes whose paths are `depth` bits long. It stays empty until the depth reaches the
  // longest code, 11 bits in version 0.
  std::vector<Pending> level;
  // Ends after depth 1, whose nodes pair up into the root at depth 0.
  for (uint8_t depth = kVeskMaxCodeBits; depth > 0; --depth) {
    for (size_t i = 0; i < codes.size(); ++i) {
      // Joins the inner nodes carried up from the depth below. In a prefix code no leaf shares a
      // path with one of them, so the paths in a level are unique.
      if (codes[i].length == depth) level.push_back({codes[i].bits, VeskTree::MakeLeaf(SymbolAt(i))});
    }
    // Siblings differ only in their last bit, so sorting puts them side by side, which the pairing
    // below relies on. Without it the leaves just appended would lie apart from their inner-node
    // siblings.
    std::sort(level.begin(), level.end(), [](const Pending& a, const Pending& b) { return a.path < b.path; });
    std::vector<Pending> above;
    for (size_t i = 0; i < level.size(); ++i) {
      // Dropping the last bit gives the parent's path, and that bit picks the child slot. At depth
      // 11 the end symbol has path 24 and byte 0x79 path 25: both give parent 12, with the end
      // symbol as child 0 and 0x79 as child 1.
      const uint16_t parentPath = level[i].path >> 1;
      std::array<std::shared_ptr<VeskTree::node>, 2> children;
      children[level[i].path & 1] = std::move(level[i].node);
      // Takes the sibling in the same step, so that the loop does not give it a parent of its own.
      // A node without a sibling leaves the other slot empty.
      if (i + 1 < level.size() && (level[i + 1].path >> 1) == parentPath) {
        ++i;
        children[level[i].path & 1] = std::move(level[i].node);
      }
      // Made only once both slots are settled, because MakeInner also sets the children's parent
      // pointers.
      above.push_back({parentPath, VeskTree::MakeInner(std::move(children))});
    }
    level = std::move(above);
  }
  // One node is left, the root with path 0, unless no code had a length from 1 to 16; then the
  // result is null.
  return level.size() == 1 ? std::move(level.front().node) : nullptr;
}

}  // namespace

// Stores a code in the unpacked form that Find hands out. A symbol outside -1 to 255 is ignored,
// and a code of length 0 removes the symbol's entry.
void VeskEncodeTable::Set(int16_t symbol, VeskCode code) {
  if (symbol < kVeskSymbolEnd || symbol > 255) return;
  // Shifted by one so that the end symbol, -1, lands at index 0 and byte 255 at index 256.
  Entry& entry = entries_[static_cast<size_t>(symbol + 1)];
  // Cleared first, so a shorter code leaves no bits of a longer one behind, and a code that is too
  // long leaves the symbol without any.
  entry = Entry{};
  if (code.length > kVeskMaxCodeBits) return;
  entry.length = code.length;
  // Reads from the top bit down: bits 22 with length 6 is stored as 0, 1, 0, 1, 1, 0.
  for (uint8_t i = 0; i < code.length; ++i) entry.bits[i] = (code.bits >> (code.length - 1 - i)) & 1;
}

void BuildVeskCodeTables() {
  static std::once_flag once;
  // Concurrent callers wait here until the first has finished. If the build throws, the flag stays
  // unset and the next call runs it again, which only overwrites entries with the same values.
  std::call_once(once, [] {
    for (size_t i = 0; i < kCodesVersion0.size(); ++i) g_encodeVersion0.Set(SymbolAt(i), kCodesVersion0[i]);
    // Stores only the address, so the table must have static storage. It is registered after it is
    // filled.
    g_encodeTables.Insert(kVeskCodeVersion, &g_encodeVersion0);
    DecodeTrees()[kVeskCodeVersion] = BuildTree(kCodesVersion0);
  });
}

// Unlike the trees, this object is usable at any point of loading or unloading, though it has no
// tables before the build.
const VeskEncodeTables& GetVeskEncodeTables() { return g_encodeTables; }

// Gives a reference to the map itself, so it must not be read while the build is still inserting.
const VeskDecodeTrees& GetVeskDecodeTrees() { return DecodeTrees(); }

}  // namespace qorv::tarvane::platform::can
