// The read-back match of "Configs" documents: groups and values paired by
// position, empty groups left out, values compared by the read-back kind.
#include "configs/config_readback_match.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace qorv::tarvane::config2 {
namespace {

using nlohmann::json;

// A document of one group holding one value.
json OneValue(const json& value) {
  // json::array keeps the group list an array, while the brace lists of string-keyed pairs inside
  // it become objects.
  return {{"Configs", json::array({{{"Name", "G"}, {"Values", {{"v", value}}}}})}};
}

// The kind of the read-back value picks the rule, so swapping the two sides can change the answer:
// 100.0 read back takes an uploaded 99.0, but an integer 100 does not.
TEST(ConfigJsonMatches, ComparesByTheReadBackKind) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    json readBack;
    json uploaded;
    bool match;
  };
  // A float read back accepts a difference of 1.0 and refuses 1.5. An integer read back cuts the
  // uploaded fraction first, so 100.9 becomes 100 and -2.9 becomes -2. An uploaded true counts as
  // 1 for both. Strings ignore case, a boolean takes only a boolean, and null, objects and arrays
  // do not match even their equals.
  const Case cases[] = {
      {100.0, 100.9, true},
      {100.0, 99.0, true},
      {100.0, 101.5, false},
      {100.0, 100, true},
      {100.0, true, false},
      {1.0, true, true},
      {100.0, "100", false},
      {100.0, nullptr, false},
      {nan, nan, false},
      {1.0, nan, false},
      {json(100), 100.9, true},
      {json(100), 99.0, false},
      {json(100), 101.5, false},
      {json(100), 100, true},
      {json(100), json(std::uint32_t{100}), true},
      {json(std::uint32_t{100}), 100.9, true},
      {json(std::uint32_t{100}), 99.9, false},
      {json(-2), -2.9, true},
      {json(1), true, true},
      {json(0), true, false},
      {json(100), nan, false},
      {json(100), "100", false},
      {"Abc", "aBC", true},
      {"Abc", "Abd", false},
      {"Abc", "Abcd", false},
      {"1", 1, false},
      {true, true, true},
      {true, 1, false},
      {false, true, false},
      {false, 0.0, false},
      {nullptr, nullptr, false},
      {json::object({{"a", 1}}), json::object({{"a", 1}}), false},
      {json::array({1}), json::array({1}), false},
  };
  // Both sides get the same group and value name, so only the value can decide the result.
  for (const Case& c : cases) {
    EXPECT_EQ(ConfigJsonMatches(OneValue(c.readBack), OneValue(c.uploaded)), c.match)
        << c.readBack.dump() << " against " << c.uploaded.dump();
  }
}

TEST(ConfigJsonMatches, PairsNonEmptyGroupsAndValuesByPosition) {
  const json readBack = {{"Configs", json::array({{{"Name", "A"}, {"Values", {{"x", 1}, {"y", 2.0}}}},
                                                  {{"Name", "Empty"}, {"Values", json::object()}},
                                                  {{"Name", "B"}, {"Values", {{"z", "On"}}}}})}};
  // Other names, empty groups elsewhere: the values still pair up.
  const json renamed = {{"Configs", json::array({{{"Name", "Nothing"}, {"Values", nullptr}},
                                                 {{"Name", "P"}, {"Values", {{"p", 1}, {"q", 2.5}}}},
                                                 {{"Name", "Q"}, {"Values", {{"r", "on"}}}},
                                                 {{"Name", "Gone"}}})}};
  // The copies show that leaving out empty groups does not alter either argument.
  const json before = readBack;
  const json uploadedBefore = renamed;
  // A pairs with P and B with Q once the empty groups are skipped. 2.0 against 2.5 is within the
  // float tolerance, and "On" equals "on" without regard to case.
  EXPECT_TRUE(ConfigJsonMatches(readBack, renamed));
  EXPECT_EQ(readBack, before);
  EXPECT_EQ(renamed, uploadedBefore);

  // One more group with a value has no partner, whichever side holds it.
  json extraGroup = renamed;
  extraGroup["Configs"].push_back({{"Name", "More"}, {"Values", {{"m", 1}}}});
  EXPECT_FALSE(ConfigJsonMatches(readBack, extraGroup));
  EXPECT_FALSE(ConfigJsonMatches(extraGroup, readBack));

  // Index 1 is P, because the empty group "Nothing" sits at 0. The key "s" sorts after "p" and
  // "q", so those two still pair and only the count differs.
  json extraValue = renamed;
  extraValue["Configs"][1]["Values"]["s"] = 3;
  EXPECT_FALSE(ConfigJsonMatches(readBack, extraValue));
  EXPECT_FALSE(ConfigJsonMatches(extraValue, readBack));

  // Indexes 0 and 2 are the groups with values, so A with two values now faces B with one.
  json swapped = readBack;
  std::swap(swapped["Configs"][0], swapped["Configs"][2]);
  EXPECT_FALSE(ConfigJsonMatches(readBack, swapped));
}

TEST(ConfigJsonMatches, EmptyDocumentsAndBadShapes) {
  const json allEmpty = {{"Configs", json::array({{{"Values", nullptr}}, {{"Values", json::array()}}, json::object()})}};
  EXPECT_TRUE(ConfigJsonMatches(allEmpty, {{"Configs", json::array()}}));
  // A missing "Configs" counts as no groups, and so equals a document whose groups are all empty.
  EXPECT_TRUE(ConfigJsonMatches(json::object(), allEmpty));
  EXPECT_FALSE(ConfigJsonMatches(json::array(), allEmpty));
  EXPECT_FALSE(ConfigJsonMatches(allEmpty, "Configs"));
  // A group that is not an object fails the match even between identical documents.
  EXPECT_FALSE(ConfigJsonMatches({{"Configs", json::array({5})}}, {{"Configs", json::array({5})}}));
  EXPECT_FALSE(ConfigJsonMatches(OneValue(1), json::object()));
}

// A group goes when its "Values" is missing, null or an empty container. The number 0 is not
// empty, so that group stays, as does an array holding one element.
TEST(DropEmptyConfigGroups, RemovesGroupsWithoutValues) {
  json configs = json::array({{{"Values", nullptr}},
                              {{"Values", json::object()}},
                              {{"Name", "no values"}},
                              {{"Values", json::array()}},
                              {{"Name", "a"}, {"Values", {{"k", 1}}}},
                              {{"Values", json::array({0})}},
                              {{"Values", 0}}});
  DropEmptyConfigGroups(configs);
  EXPECT_EQ(configs, json::array({{{"Name", "a"}, {"Values", {{"k", 1}}}},
                                  {{"Values", json::array({0})}},
                                  {{"Values", 0}}}));

  // A group that is not an object ends the walk.
  json stops = json::array({{{"Values", nullptr}}, 5, {{"Values", nullptr}}});
  // The null group before the 5 is already gone when the walk ends, and the one after it stays.
  DropEmptyConfigGroups(stops);
  EXPECT_EQ(stops, json::array({5, {{"Values", nullptr}}}));

  // An object of groups is filtered as an array is, and the surviving member keeps its key.
  json byName = {{"a", {{"Values", json::object()}}}, {"b", {{"Values", {{"k", 1}}}}}};
  DropEmptyConfigGroups(byName);
  EXPECT_EQ(byName, json({{"b", {{"Values", {{"k", 1}}}}}}));

  for (json other : {json(), json(5), json("text")}) {
    const json before = other;
    DropEmptyConfigGroups(other);
    EXPECT_EQ(other, before);
  }
}

}  // namespace
}  // namespace qorv::tarvane::config2
