// The config description table: its totals, spot rows, and the rows that follow
// from others (shared configs, the three gain slots, the second PWM group).
#include "configs/config_description_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qorv::tarvane6::configdesc {
namespace {

// For a double, lowest() is the most negative finite value, while min() would be the smallest
// positive one. A row without limits of its own holds this pair, and the tests compare both
// exactly.
constexpr double kLowest = std::numeric_limits<double>::lowest();
constexpr double kHighest = std::numeric_limits<double>::max();

// Whatever is not one of the three plain type names counts as an enum. A misspelt plain type in
// the table therefore lands among the enums and fails there, for want of enum values and of the
// "Value" suffix.
bool IsEnumType(const std::string& type) { return type != "double" && type != "Boolean" && type != "Integer"; }

// Gives the first group of that name, or null. The pointer leads into the vector passed in, so it
// is good only while that vector lives unchanged.
const ConfigGroupDesc* FindGroup(const std::vector<ConfigGroupDesc>& groups, const std::string& name) {
  const auto it = std::find_if(groups.begin(), groups.end(), [&](const ConfigGroupDesc& g) { return g.Name == name; });
  return it == groups.end() ? nullptr : &*it;
}

// Stops at the first row with the id. That is enough because the totals test holds ids unique
// within one model. Like FindGroup, it points into the caller's vector and gives null when nothing
// matches.
const ConfigDesc* FindConfig(const std::vector<ConfigGroupDesc>& groups, uint16_t signalId) {
  for (const ConfigGroupDesc& group : groups) {
    for (const ConfigDesc& config : group.Configs) {
      if (config.SignalId == signalId) return &config;
    }
  }
  return nullptr;
}

// Each test gets a fixture of its own and so a newly built table. It is const, so pointers taken
// into it stay good for the whole test body.
class ConfigDescriptionTableTest : public ::testing::Test {
 protected:
  const ConfigDescriptionMap table = ConfigDescriptionTable();
};

TEST_F(ConfigDescriptionTableTest, HoldsSevenModelsWithTheirTotals) {
  struct Totals {
    const char* key;
    size_t groups, configs, enumValues;
  };
  // The rows stand in the table's iteration order, since the loop steps through both side by side.
  // A new model has to be entered at its place in that order, and the sums below the loop have to
  // grow with it.
  const Totals expected[] = {
      {"auklin 2", 4, 11, 0}, {"battery management system", 0, 0, 0}, {"drakmor", 18, 90, 57},
      {"encorix", 2, 5, 2},   {"lumetra", 4, 11, 3},                   {"pinnix", 5, 14, 20},
      {"quellis", 18, 93, 72},
  };
  // Must be fatal: the loop dereferences one table entry for each expected row and would run past
  // the end of a shorter table.
  ASSERT_EQ(table.size(), std::size(expected));
  auto entry = table.begin();
  size_t allConfigs = 0, allEnumValues = 0;
  std::set<uint16_t> distinct;
  for (const Totals& row : expected) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(entry->first, row.key);
    const std::vector<ConfigGroupDesc>& groups = entry->second;
    size_t configs = 0, enumValues = 0;
    // Starts anew for each model, because an id may return in another model but not within the
    // same one. The set for the whole table is kept apart from it.
    std::set<uint16_t> ids;
    for (const ConfigGroupDesc& group : groups) {
      for (const ConfigDesc& config : group.Configs) {
        ++configs;
        enumValues += config.EnumValues.size();
        EXPECT_TRUE(ids.insert(config.SignalId).second) << "signal id twice: " << config.SignalId;
        distinct.insert(config.SignalId);
      }
    }
    EXPECT_EQ(groups.size(), row.groups);
    EXPECT_EQ(configs, row.configs);
    EXPECT_EQ(enumValues, row.enumValues);
    allConfigs += configs;
    allEnumValues += enumValues;
    ++entry;
  }
  EXPECT_EQ(allConfigs, 224u);
  // Of the 224 rows, 95 repeat an id that another model already has, which leaves 129 different
  // ones.
  EXPECT_EQ(distinct.size(), 129u);
  EXPECT_EQ(allEnumValues, 154u);
}

TEST_F(ConfigDescriptionTableTest, EveryRowKeepsTheRulesOfItsType) {
  // These are signal names, of enum rows that are excused from the unlimited range. The set after
  // it holds type names instead, so the two are looked up with different fields.
  const std::set<std::string> rangedEnums = {"Config_AdvancedHallSupport", "Config_MotorType",
                                             "Config_BrushedMotorWiring"};
  const std::set<std::string> emptyComments = {"NeutralModeValue", "ForwardLimitTypeValue", "ReverseLimitTypeValue"};
  for (const auto& [key, groups] : table) {
    for (const ConfigGroupDesc& group : groups) {
      for (const ConfigDesc& config : group.Configs) {
        SCOPED_TRACE(key + " / " + config.SignalName);
        // A fresh table describes a device nobody has configured yet, so each current value starts
        // out as the default.
        EXPECT_EQ(config.Value, config.DefaultValue);
        // Compares two truth values and so works both ways: an enum row without values fails, and
        // so does a plain row that has some.
        EXPECT_EQ(config.EnumValues.empty(), !IsEnumType(config.Type));
        if (IsEnumType(config.Type)) {
          EXPECT_TRUE(config.Type.ends_with("Value"));
          EXPECT_EQ(config.Units, "");
        }
        if (config.Type == "Boolean" || config.Type == "Integer") {
          EXPECT_EQ(config.Units, "");
        }
        // Doubles and integers are left out because they may carry real limits, as the integer row
        // 2708 does with 1 to 1000000.
        if (config.Type == "Boolean" || (IsEnumType(config.Type) && !rangedEnums.contains(config.SignalName))) {
          EXPECT_EQ(config.MinValue, kLowest);
          EXPECT_EQ(config.MaxValue, kHighest);
        }
        for (const ConfigEnumValueDesc& value : config.EnumValues) {
          // Also works both ways: the three listed types must have no comments on their values,
          // and the values of other enums must have one.
          EXPECT_EQ(value.Comment.empty(), emptyComments.contains(config.Type)) << value.Name;
        }
      }
    }
  }
}

TEST_F(ConfigDescriptionTableTest, SharedConfigsHaveOneRowInEveryModel) {
  // Every signal id has the same row wherever it occurs.
  std::map<uint16_t, std::pair<std::string, const ConfigDesc*>> first;
  std::map<uint16_t, std::set<std::string>> models;
  for (const auto& [key, groups] : table) {
    for (const ConfigGroupDesc& group : groups) {
      for (const ConfigDesc& config : group.Configs) {
        models[config.SignalId].insert(key);
        // try_emplace leaves an existing entry alone, so the first row met for an id stays the
        // reference for all later ones. The key is kept beside it to name both models when they
        // differ.
        const auto [seen, inserted] = first.try_emplace(config.SignalId, key, &config);
        if (!inserted) {
          EXPECT_EQ(config, *seen->second.second) << key << " and " << seen->second.first;
        }
      }
    }
  }
  const std::set<std::string> sensorsAndMotors = {"auklin 2", "drakmor", "encorix", "lumetra", "pinnix", "quellis"};
  // operator[] makes an empty set for an unknown id, so a lost row shows up as a failed
  // comparison.
  EXPECT_EQ(models[2709], (std::set<std::string>{"encorix", "quellis"}));
  EXPECT_EQ(models[2708], (std::set<std::string>{"pinnix", "quellis"}));
  EXPECT_EQ(models[822], sensorsAndMotors);
  EXPECT_EQ(models[823], sensorsAndMotors);

  // The two motor controllers share 16 identical groups, in the same order.
  const auto& drakmor = table.at("drakmor");
  const auto& quellis = table.at("quellis");
  std::vector<std::string> drakmorShared, quellisShared;
  for (const ConfigGroupDesc& group : drakmor) {
    // Each controller has 18 groups, two of them without an identical twin in the other, which
    // leaves the 16 compared here.
    if (group.Name == "Torque Current" || group.Name == "Feedback") continue;
    drakmorShared.push_back(group.Name);
    const ConfigGroupDesc* twin = FindGroup(quellis, group.Name);
    ASSERT_NE(twin, nullptr) << group.Name;
    EXPECT_EQ(group, *twin);
  }
  for (const ConfigGroupDesc& group : quellis) {
    if (group.Name != "External Feedback" && group.Name != "Commutation") quellisShared.push_back(group.Name);
  }
  EXPECT_EQ(drakmorShared.size(), 16u);
  // The loop above finds twins by name wherever they stand; only this comparison of the two name
  // lists checks their order.
  EXPECT_EQ(drakmorShared, quellisShared);
  EXPECT_EQ(FindGroup(quellis, "Torque Current"), nullptr);
  EXPECT_EQ(FindGroup(drakmor, "Commutation"), nullptr);
  EXPECT_EQ(quellis[3].Name, "External Feedback");
  EXPECT_EQ(quellis[14].Name, "Commutation");
}

TEST_F(ConfigDescriptionTableTest, SpotRows) {
  const auto& drakmor = table.at("drakmor");
  const ConfigDesc* neutral = FindConfig(drakmor, 2158);
  ASSERT_NE(neutral, nullptr);
  EXPECT_EQ(neutral->SignalName, "Config_NeutralMode");
  EXPECT_EQ(neutral->Name, "Neutral Mode");
  EXPECT_EQ(neutral->Type, "NeutralModeValue");
  EXPECT_EQ(neutral->EnumValues,
            (std::vector<ConfigEnumValueDesc>{{"Coast", 0, ""}, {"Brake", 1, ""}}));

  const ConfigDesc* forwardSource = FindConfig(drakmor, 2186);
  ASSERT_NE(forwardSource, nullptr);
  EXPECT_EQ(forwardSource->Type, "ForwardLimitSourceValue");
  ASSERT_EQ(forwardSource->EnumValues.size(), 8u);
  // Enum values are not positions: the seventh entry has the value 8 and the last one 3. Sorting
  // the list by value would break this.
  EXPECT_EQ(forwardSource->EnumValues[6].Value, 8);
  EXPECT_EQ(forwardSource->EnumValues[7].Value, 3);
  EXPECT_EQ(forwardSource->EnumValues[7].Name, "Disabled");

  const ConfigDesc* timesync = FindConfig(drakmor, 2419);
  ASSERT_NE(timesync, nullptr);
  EXPECT_EQ(timesync->SignalName, "Config_ControlTimesyncFreq");
  EXPECT_EQ(timesync->MinValue, 50.0);
  EXPECT_EQ(timesync->MaxValue, 500.0);
  // The default of 0 lies below the minimum of 50, so a general rule that defaults sit inside
  // their range would not hold.
  EXPECT_EQ(timesync->DefaultValue, 0.0);
  EXPECT_EQ(timesync->Units, "Hz");

  const ConfigDesc* expoKA = FindConfig(drakmor, 2202);
  ASSERT_NE(expoKA, nullptr);
  // The two escaped bytes are the UTF-8 form of a superscript two, written out so that the source
  // file's encoding cannot change them.
  EXPECT_EQ(expoKA->Units, "V/rps\xC2\xB2");
  EXPECT_EQ(expoKA->MinValue, 0.00001);
  EXPECT_EQ(expoKA->DefaultValue, 0.1);
  EXPECT_EQ(expoKA->Ordinal, -1);

  const ConfigDesc* softLimit = FindConfig(drakmor, 2196);
  ASSERT_NE(softLimit, nullptr);
  // These limits lie just inside the range of a float and are not the "no limit" pair of doubles.
  EXPECT_EQ(softLimit->MinValue, -3.4e38);
  EXPECT_EQ(softLimit->MaxValue, 3.4e38);

  const ConfigDesc* hall = FindConfig(table.at("quellis"), 2617);
  ASSERT_NE(hall, nullptr);
  EXPECT_EQ(hall->MaxValue, 1.0);
  const ConfigDesc* motorType = FindConfig(table.at("quellis"), 2618);
  ASSERT_NE(motorType, nullptr);
  std::vector<uint16_t> arrangements;
  for (const ConfigEnumValueDesc& v : motorType->EnumValues) arrangements.push_back(v.Value);
  // The values skip 3 and 4, so the list cannot be rebuilt by counting.
  EXPECT_EQ(arrangements, (std::vector<uint16_t>{0, 1, 2, 5, 6, 7}));

  const ConfigDesc* floatState = FindConfig(table.at("pinnix"), 2695);
  ASSERT_NE(floatState, nullptr);
  ASSERT_EQ(floatState->EnumValues.size(), 4u);
  EXPECT_EQ(floatState->EnumValues[0].Name, "Float Detect");
  EXPECT_EQ(floatState->EnumValues[3].Name, "Bus Keeper");

  const ConfigDesc* edges = FindConfig(table.at("pinnix"), 2708);
  ASSERT_NE(edges, nullptr);
  EXPECT_EQ(edges->Type, "Integer");
  EXPECT_EQ(edges->MinValue, 1.0);
  EXPECT_EQ(edges->MaxValue, 1000000.0);
  EXPECT_EQ(edges->DefaultValue, 4096.0);
}

TEST_F(ConfigDescriptionTableTest, GroupTextsAndOrdinals) {
  struct Row {
    const char* model;
    const char* name;
    int16_t ordinal;
  };
  const Row rows[] = {
      {"drakmor", "Motor Output", -15}, {"drakmor", "Torque Current", 11}, {"drakmor", "Audio", -1},
      {"drakmor", "Slot2", -13},        {"quellis", "Commutation", 0},     {"auklin 2", "Custom Params", 100},
      {"pinnix", "Custom Params", 100}, {"lumetra", "Fov Params", 0},
  };
  for (const Row& row : rows) {
    const ConfigGroupDesc* group = FindGroup(table.at(row.model), row.name);
    ASSERT_NE(group, nullptr) << row.model << " / " << row.name;
    EXPECT_EQ(group->Ordinal, row.ordinal) << row.name;
  }
  const auto& drakmor = table.at("drakmor");
  const ConfigGroupDesc* glidara = FindGroup(drakmor, "Glidara");
  ASSERT_NE(glidara, nullptr);
  EXPECT_EQ(glidara->Summary, "Configs for Glidara\xC2\xAE.");
  const ConfigGroupDesc* custom = FindGroup(drakmor, "Custom Params");
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->Summary, "Custom Params.");
  EXPECT_EQ(custom->Description, "Custom paramaters that have no real impact on controller.");

  // The second PWM group's texts are the first one's with the other input.
  const auto& pinnix = table.at("pinnix");
  const ConfigGroupDesc* pwm1 = FindGroup(pinnix, "PWM1");
  const ConfigGroupDesc* pwm2 = FindGroup(pinnix, "PWM2");
  ASSERT_NE(pwm1, nullptr);
  ASSERT_NE(pwm2, nullptr);
  std::string summary = pwm1->Summary;
  // 21 is the length of the text replaced. If the first summary lacks it, find gives npos and
  // replace throws, which fails the test.
  summary.replace(summary.find("Signal 1 input (S1IN)"), 21, "Signal 2 input (S2IN)");
  std::string description = pwm1->Description;
  // The search resumes at the same spot, which now reads "S2" and no longer matches, so the loop
  // moves on and ends.
  for (size_t at = description.find("S1"); at != std::string::npos; at = description.find("S1", at)) {
    description[at + 1] = '2';
  }
  EXPECT_EQ(pwm2->Summary, summary);
  EXPECT_EQ(pwm2->Description, description);
}

TEST_F(ConfigDescriptionTableTest, TheGainSlotsFollowSlotZero) {
  const auto& drakmor = table.at("drakmor");
  const ConfigGroupDesc* slot0 = FindGroup(drakmor, "Slot0");
  ASSERT_NE(slot0, nullptr);
  // Fatal, because the loop relies on this layout: rows 0 to 7 are the gains and row 8 is the
  // sign.
  ASSERT_EQ(slot0->Configs.size(), 9u);
  for (int slot = 1; slot <= 2; ++slot) {
    const std::string name = "Slot" + std::to_string(slot);
    const ConfigGroupDesc* group = FindGroup(drakmor, name);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->Configs.size(), slot0->Configs.size());
    for (size_t i = 0; i < slot0->Configs.size(); ++i) {
      // Starts from a copy of the slot 0 row, so any field not adjusted below must be equal in all
      // slots. For slot 2, the row at index 3 expects its id plus 16, and the one at index 8 its
      // id plus 2.
      ConfigDesc expected = slot0->Configs[i];
      // The eight gains move by 8 ids per slot, the static feedforward sign by 1.
      expected.SignalId = static_cast<uint16_t>(expected.SignalId + (i < 8 ? 8 * slot : slot));
      expected.SignalName.replace(0, 5, name);
      expected.Summary = group->Configs[i].Summary;  // free wording, names its slot
      EXPECT_EQ(group->Configs[i], expected) << name << " row " << i;
    }
  }
}

TEST_F(ConfigDescriptionTableTest, EachCallBuildsAFreshTable) {
  ConfigDescriptionMap mine = ConfigDescriptionTable();
  // One edit reaches deep into a nested row and the next removes a whole model. Neither may show
  // in a later call, which is compared with the fixture's table, built before both.
  mine.at("drakmor").front().Configs.front().Value = 42.0;
  mine.erase("pinnix");
  const ConfigDescriptionMap again = ConfigDescriptionTable();
  EXPECT_EQ(again, table);
}

}  // namespace
}  // namespace qorv::tarvane6::configdesc
