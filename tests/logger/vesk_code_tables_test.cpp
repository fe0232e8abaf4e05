// The prefix code of vesk bodies: the encode table and the decode tree of
// code version 0 hold the same complete code, bit for bit as specified.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "logger/vesk_code_tables.hpp"

namespace {

using namespace qorv::tarvane::platform::can;

// Checks that the encode table and the decode tree for kVeskCodeVersion describe one complete
// prefix code. The suite builds the shared tables once, then each test looks up its table and root
// again through the global getters. The tests count code lengths, compare sample codes, walk each
// code through the tree, and match every 11-bit pattern against the table. The last test builds a
// second time and compares addresses.
class VeskCodeTables : public ::testing::Test {
 protected:
  // A test program runs no load-time initialisers: it builds the tables itself.
  static void SetUpTestSuite() { BuildVeskCodeTables(); }

  // A fatal failure here makes gtest skip the test body, so the tests use both pointers without
  // checking them.
  void SetUp() override {
    table_ = GetVeskEncodeTables().Find(kVeskCodeVersion);
    ASSERT_NE(table_, nullptr);
    const auto found = GetVeskDecodeTrees().find(kVeskCodeVersion);
    ASSERT_NE(found, GetVeskDecodeTrees().end());
    root_ = found->second.get();
    ASSERT_NE(root_, nullptr);
  }

  // Each element of bits holds one bit, the first one sent down the tree at index 0, so the text
  // reads in walking order.
  static std::string CodeText(const VeskEncodeTable::Entry& code) {
    std::string text;
    for (uint8_t i = 0; i < code.length; ++i) text += code.bits[i] != 0 ? '1' : '0';
    return text;
  }

  // Both pointers are borrowed: the global tables own what they point to.
  const VeskEncodeTable* table_ = nullptr;
  const VeskTree::node* root_ = nullptr;
};

TEST_F(VeskCodeTables, Version0Has257CodesWithTheSpecifiedLengthsAndAKraftSumOfOne) {
  std::map<int, int> histogram;
  uint32_t kraft = 0;  // in units of 2^-11
  for (int symbol = kVeskSymbolEnd; symbol <= 255; ++symbol) {
    const VeskEncodeTable::Entry* code = table_->Find(static_cast<int16_t>(symbol));
    ASSERT_NE(code, nullptr) << symbol;
    ++histogram[code->length];
    // A code of length n covers 2^(11-n) of the 2048 patterns: length 1 adds 1024, length 11 adds
    // 1. A length above 11 would make the shift count negative.
    kraft += 1u << (11 - code->length);
  }
  EXPECT_EQ(histogram, (std::map<int, int>{{1, 1}, {5, 2}, {6, 4}, {7, 11}, {8, 8}, {9, 34}, {10, 195}, {11, 2}}));
  EXPECT_EQ(kraft, 2048u);
  // 256 and -2 lie just outside the two ends of the symbol range.
  EXPECT_EQ(table_->Find(256), nullptr);
  EXPECT_EQ(table_->Find(-2), nullptr);
}

TEST_F(VeskCodeTables, SpotCodesMatchTheTable) {
  const struct {
    int16_t symbol;
    const char* code;
  } cases[] = {
      {0x00, "1"},          {0x80, "0000000"},     {0xFF, "010101"},      {kVeskSymbolEnd, "00000011000"},
      {0x01, "010110"},     {0x79, "00000011001"}, {0x42, "011100"},      {0xC0, "01001100"},
      {0x13, "0110000"},    {0xFA, "00000010"},    {0x5F, "0010000101"},  {0xF0, "011101010"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    const VeskEncodeTable::Entry* code = table_->Find(c.symbol);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(CodeText(*code), c.code);
  }
}

TEST_F(VeskCodeTables, EveryCodeWalksToItsOwnLeafAndTheTreeIsComplete) {
  for (int symbol = kVeskSymbolEnd; symbol <= 255; ++symbol) {
    SCOPED_TRACE(symbol);
    const VeskEncodeTable::Entry& code = *table_->Find(static_cast<int16_t>(symbol));
    const VeskTree::node* node = root_;
    for (uint8_t i = 0; i < code.length; ++i) {
      // Reaching a leaf with bits still to read means that leaf's code is a prefix of this one.
      ASSERT_FALSE(node->IsLeaf()) << "a shorter code is a prefix at bit " << int{i};
      const VeskTree::node* child = node->children[code.bits[i]].get();
      ASSERT_NE(child, nullptr);
      EXPECT_EQ(child->parent, node);
      node = child;
    }
    EXPECT_TRUE(node->IsLeaf());
    EXPECT_EQ(node->value, symbol);
  }

  // 257 leaves under 256 inner nodes, each with both children.
  int leaves = 0;
  int inner = 0;
  std::vector<const VeskTree::node*> pending{root_};
  while (!pending.empty()) {
    const VeskTree::node* node = pending.back();
    pending.pop_back();
    if (node->IsLeaf()) {
      ++leaves;
      continue;
    }
    ++inner;
    // These must be fatal, since a null child pushed here would be dereferenced when popped.
    ASSERT_NE(node->children[0], nullptr);
    ASSERT_NE(node->children[1], nullptr);
    pending.push_back(node->children[0].get());
    pending.push_back(node->children[1].get());
  }
  EXPECT_EQ(leaves, 257);
  EXPECT_EQ(inner, 256);
  EXPECT_EQ(root_->parent, nullptr);
}

TEST_F(VeskCodeTables, EveryElevenBitPatternStartsWithExactlyOneCode) {
  for (uint32_t pattern = 0; pattern < 2048; ++pattern) {
    int matches = 0;
    for (int symbol = kVeskSymbolEnd; symbol <= 255; ++symbol) {
      const VeskEncodeTable::Entry& code = *table_->Find(static_cast<int16_t>(symbol));
      bool prefix = true;
      // Code bit 0 is compared with pattern bit 10, the highest. Pattern 24 is 00000011000, so it
      // matches kVeskSymbolEnd, while every pattern from 1024 up matches the one-bit code of 0x00.
      for (uint8_t i = 0; i < code.length && prefix; ++i) prefix = code.bits[i] == ((pattern >> (10 - i)) & 1);
      matches += prefix ? 1 : 0;
    }
    EXPECT_EQ(matches, 1) << pattern;
  }
}

TEST_F(VeskCodeTables, OnlyCodeVersion0Exists) {
  EXPECT_EQ(GetVeskEncodeTables().Find(1), nullptr);
  EXPECT_EQ(GetVeskDecodeTrees().count(1), 0u);
  BuildVeskCodeTables();  // a second build changes nothing
  // Comparing addresses shows that pointers taken before the second build still refer to the
  // current table and tree.
  EXPECT_EQ(GetVeskEncodeTables().Find(kVeskCodeVersion), table_);
  EXPECT_EQ(GetVeskDecodeTrees().at(kVeskCodeVersion).get(), root_);
}

}  // namespace
