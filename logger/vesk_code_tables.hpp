// The prefix code of vesk file bodies, per code version in two forms: the
// encode table (symbol -> code bits) of the writers and the decode tree of the
// reader. Symbols are the byte values 0 to 255 and the end symbol -1.
//
// BuildVeskCodeTables fills both maps once, at load; they are read-only
// afterwards. The encode tables live in storage that is never torn down, so a
// log file can still be closed during unload; a reader keeps its tree alive
// through the shared owners it holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace qorv {

// A tree whose nodes own up to N children; a node without children is a leaf.
template <class T, size_t N>
struct nary_tree {
  struct node {
    T value{};                                        // the symbol at a leaf, 0 at an inner node
    std::array<std::shared_ptr<node>, N> children{};  // empty where there is no child
    node* parent = nullptr;                           // null at the root

    bool IsLeaf() const {
      for (const auto& child : children) {
        if (child) return false;
      }
      return true;
    }
  };

  static std::shared_ptr<node> MakeLeaf(T value) {
    auto leaf = std::make_shared<node>();
    leaf->value = value;
    return leaf;
  }

  // An inner node over the given children, which it becomes the parent of.
  static std::shared_ptr<node> MakeInner(std::array<std::shared_ptr<node>, N> children) {
    auto inner = std::make_shared<node>();
    inner->children = std::move(children);
    for (const auto& child : inner->children) {
      if (child) child->parent = inner.get();
    }
    return inner;
  }

  // Unlinks the children from `parent` and releases them.
  static void Destroy(node& parent) {
    for (auto& child : parent.children) {
      if (child) child->parent = nullptr;
      child.reset();
    }
  }
};

}  // namespace qorv

namespace qorv::tarvane::platform::can {

inline constexpr uint8_t kVeskCodeVersion = 0;
inline constexpr int16_t kVeskSymbolEnd = -1;
// The 256 byte values and the end symbol.
inline constexpr size_t kVeskSymbolCount = 257;
// The longest code an encode table can hold.
inline constexpr size_t kVeskMaxCodeBits = 16;

// One code: `length` bits, the first of them in bit length - 1 of `bits`.
struct VeskCode {
  uint16_t bits = 0;
  uint8_t length = 0;
};

// The code bits of every symbol, one byte (0 or 1) per bit, first bit first.
class VeskEncodeTable {
 public:
  struct Entry {
    uint8_t length = 0;  // 0: the symbol has no code
    std::array<uint8_t, kVeskMaxCodeBits> bits{};
  };

  // The symbol's code, or null when it has none (or is no symbol at all).
  const Entry* Find(int16_t symbol) const {
    if (symbol < kVeskSymbolEnd || symbol > 255) return nullptr;
    const Entry& entry = entries_[static_cast<size_t>(symbol + 1)];
    return entry.length != 0 ? &entry : nullptr;
  }
  void Set(int16_t symbol, VeskCode code);
  void Remove(int16_t symbol) { Set(symbol, VeskCode{}); }

 private:
  std::array<Entry, kVeskSymbolCount> entries_{};
};

// Code version -> encode table. Trivially destructible: it outlives every log session.
class VeskEncodeTables {
 public:
  // The table of a code version, or null.
  const VeskEncodeTable* Find(uint8_t version) const { return byVersion_[version]; }
  void Insert(uint8_t version, const VeskEncodeTable* table) { byVersion_[version] = table; }

 private:
  std::array<const VeskEncodeTable*, 256> byVersion_{};
};

using VeskTree = nary_tree<short, 2>;
// Code version -> root of its decode tree: code bit 0 leads to child 0, bit 1 to child 1.
using VeskDecodeTrees = std::unordered_map<uint8_t, std::shared_ptr<VeskTree::node>>;

// Builds both maps with their entries for version 0 (once; later calls do nothing).
// A load-time initialiser of the library; a program without the library's
// initialisers calls it itself before it writes or reads a vesk body.
void BuildVeskCodeTables();

const VeskEncodeTables& GetVeskEncodeTables();
const VeskDecodeTrees& GetVeskDecodeTrees();

}  // namespace qorv::tarvane::platform::can
