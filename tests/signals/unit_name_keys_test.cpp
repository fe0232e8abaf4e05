/*
 * Checks the two unit-name tables and the function that turns a stored key back into its unit
 * name. One test walks both tables pair by pair and feeds each key to the expansion; the other
 * gives the expansion single texts, including near misses and unsupported widths.
 */
#include <gtest/gtest.h>

#include <string>

#include "signals/unit_name_keys.hpp"

using qorv::tarvane6::signals::ExpandUnitKey;
using qorv::tarvane6::signals::kUnitNameKeys4;
using qorv::tarvane6::signals::kUnitNameKeys8;

namespace {

// The tables are constant data, usable at compile time.
static_assert(kUnitNameKeys8[35] == "______18");
static_assert(kUnitNameKeys4[34] == "meter");

TEST(UnitNameKeys, TablesPairEachNameWithItsNumberedKey) {
  // The loop reads up to index 37, so a table of another size must end the test here.
  ASSERT_EQ(kUnitNameKeys4.size(), 38u);
  ASSERT_EQ(kUnitNameKeys8.size(), 38u);
  for (size_t n = 1; n <= 19; ++n) {
    // Names sit at even indices with their key right after: n = 18 gives name 34 and key 35.
    const size_t name = 2 * (n - 1);
    const std::string digits = (n < 10 ? "0" : "") + std::to_string(n);
    EXPECT_EQ(kUnitNameKeys4[name], kUnitNameKeys8[name]) << n;
    EXPECT_EQ(kUnitNameKeys4[name + 1], "__" + digits) << n;
    EXPECT_EQ(kUnitNameKeys8[name + 1], "______" + digits) << n;
    // Every key expands back to the name before it.
    EXPECT_EQ(ExpandUnitKey(kUnitNameKeys4[name + 1], 4), kUnitNameKeys4[name]) << n;
    EXPECT_EQ(ExpandUnitKey(kUnitNameKeys8[name + 1], 8), kUnitNameKeys8[name]) << n;
  }
  // The loop only compares the tables with each other and the expansion; these literals pin actual
  // names to their numbers.
  EXPECT_EQ(kUnitNameKeys4[0], "legacy");
  EXPECT_EQ(kUnitNameKeys4[6], "deg");
  EXPECT_EQ(kUnitNameKeys4[36], "meters");
}

TEST(UnitNameKeys, Expansion) {
  struct Case {
    // A std::string, so that the case with an embedded null keeps all five characters.
    std::string stored;
    int width;
    std::string expected;
  };
  const Case cases[] = {
      {"______18", 8, "meter"},
      {"__19", 4, "meters"},
      {"__04", 4, "deg"},
      {"______04", 8, "deg"},
      {"__01", 4, "legacy"},
      // No key of that width matches: the stored text comes back unchanged.
      {"__18", 8, "__18"},
      {"______18", 4, "______18"},
      {"______20", 8, "______20"},
      {"______00", 8, "______00"},
      {"______1", 8, "______1"},
      {"______180", 8, "______180"},
      {"meter", 8, "meter"},
      {"", 8, ""},
      {"", 4, ""},
      {std::string("__18\0", 5), 4, std::string("__18\0", 5)},
      // Only widths 4 and 8 have keys.
      {"______18", 5, ""},
      {"__18", 5, ""},
      {"meter", 0, ""},
      {"__18", -4, ""},
      {"______18", 16, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpandUnitKey(c.stored, c.width), c.expected) << c.stored << " width " << c.width;
  }
}

}  // namespace
