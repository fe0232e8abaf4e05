// The built-in config description documents: their groups, entries, keys and
// the JSON kinds of their values, as the schema conversions read them.
#include "diagnostics/configdocs/config_schema_documents.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace qorv::tarvane::diagnostics::config2 {
namespace {

using nlohmann::json;
using value_t = json::value_t;

// Compares the built-in config description documents with a table of expected shapes. One
// parameterized suite runs per document: it walks groups and entries, checks exact key sets and
// JSON kinds, and gathers marker counts and ids to compare with the table at the end. Further
// tests compare the two Auklin documents position by position and pin selected texts and whole
// entries. The documents come from accessor functions returning const references, so a test that
// has to remove keys works on copies.
struct GroupShape {
  std::string name;
  size_t entries;
  std::string type = "";
  int64_t sort = 0;
};

// Expected shape of one document. The three marker counts must add up to the entries of its
// groups, as for Encorix: 1 + 2 + 2 = 5 = 2 + 3.
struct DocumentCase {
  const char* name;
  // A function pointer rather than a stored reference lets a test call the accessor twice and
  // compare the addresses it gets.
  const json& (*document)();
  // Listed in document order, since groups are matched by index and not by name.
  std::vector<GroupShape> groups;
  size_t booleans, integers, floats;
  int64_t lowestId, highestId;
  bool markersOne;  // markers true, 1 and 1.0 (else false, 0 and 0.0)
};

// Test names say the document, not the bytes of its case.
void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }

// Shared by both Auklin rows. It must stand before kDocuments, because objects of one source file
// are initialized in the order of their definitions and the rows copy it.
const std::vector<GroupShape> kAuklinGroups = {
    {"Feature Enable/Disable", 3}, {"Mounting Orientation", 3}, {"Gyro Sensitivities", 3}, {"Custom Params", 2}};

const DocumentCase kDocuments[] = {
    {"Drakmor",
     &GetDrakmorConfigDescription,
     {{"Motor Output", 6},
      {"Current Limits", 6},
      {"Slot 0", 9},
      {"Slot 1", 9},
      {"Slot 2", 9},
      {"Voltage", 3},
      {"Torque Current", 3},
      {"Feedback", 6},
      {"Differential Sensors", 3},
      {"Differential Constants", 3},
      {"Open Loop Ramps", 3},
      {"Closed Loop Ramps", 3},
      {"Closed Loop General", 1},
      {"Hardware Limit Switch", 12},
      {"Software Limit Switch", 4},
      {"Glidara", 5},
      {"Custom Params", 2},
      {"Audio", 3}},
     13, 20, 57, 822, 2420, false},
    {"Encorix", &GetEncorixConfigDescription, {{"Custom Params", 2}, {"Magnet Configs", 3}}, 1, 2, 2, 822, 2709,
     true},
    {"Bms",
     &GetBmsConfigDescription,
     {{"Local BMS Settings", 5},
      {"Master Pack Settings", 9},
      {"Master Electrical Current", 6, "", 1},
      {"Voltage Settings", 3, "GeneralType", 2},
      {"Temperature", 4, "GeneralType", 3}},
     5, 22, 0, 256, 285, false},
    {"AuklinA", &GetBuiltinDescriptionA, kAuklinGroups, 3, 2, 6, 800, 832, true},
    {"AuklinB", &GetBuiltinDescriptionB, kAuklinGroups, 3, 2, 6, 822, 966, true},
    {"SkarnEv",
     &GetSkarnEvConfigSchema,
     {{"SinCos Sensor", 6}, {"Encorix Throttle", 9}, {"Motor Output", 1}, {"General", 1}, {"Fault Detection", 6}},
     5, 2, 16, 1052, 2157, false},
};

// Comparing whole key sets catches an extra key as well as a missing one, which looking up the
// expected keys would not.
std::set<std::string> Keys(const json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

class EveryDocument : public ::testing::TestWithParam<DocumentCase> {};

// Checks the outline with ASSERT before walking it, then adds up marker kinds and ids over the
// groups for the totals at the end.
TEST_P(EveryDocument, HasItsGroupsWithExactlyTheirKeysAndKinds) {
  const DocumentCase& c = GetParam();
  const json& document = c.document();
  ASSERT_TRUE(document.is_object());
  EXPECT_EQ(Keys(document), (std::set<std::string>{"Configs"}));
  const json& configs = document.at("Configs");
  ASSERT_TRUE(configs.is_array());
  // Has to be fatal: the loop below uses the same index for configs and c.groups.
  ASSERT_EQ(configs.size(), c.groups.size());

  // Groups carry the key "Description" and entries "Descripion"; the comparison is exact, so a
  // document that changes either spelling fails here.
  const std::set<std::string> groupKeys = {"Name", "Type", "Description", "Ordinal", "Sort", "Definitions"};
  const std::set<std::string> entryKeys = {"Name", "Descripion", "Format", "Number"};
  size_t booleans = 0, integers = 0, floats = 0;
  std::vector<int64_t> ids;
  for (size_t g = 0; g < configs.size(); ++g) {
    const json& group = configs[g];
    const GroupShape& shape = c.groups[g];
    // Adds the group name to failures inside the loop, where the messages would otherwise not tell
    // which group was being checked.
    SCOPED_TRACE(shape.name);
    EXPECT_EQ(Keys(group), groupKeys);
    EXPECT_EQ(group.at("Name"), shape.name);
    EXPECT_EQ(group.at("Type"), shape.type);
    EXPECT_TRUE(group.at("Description").is_string());
    // The kind is checked apart from the value because nlohmann::json treats 0 and 0.0 as equal.
    // It must be the signed kind: json::parse would store a non-negative number as number_unsigned
    // and fail this check.
    EXPECT_EQ(group.at("Ordinal").type(), value_t::number_integer);
    EXPECT_EQ(group.at("Ordinal").get<int64_t>(), 0);
    EXPECT_EQ(group.at("Sort").type(), value_t::number_integer);
    EXPECT_EQ(group.at("Sort").get<int64_t>(), shape.sort);
    ASSERT_TRUE(group.at("Definitions").is_array());
    EXPECT_EQ(group.at("Definitions").size(), shape.entries);
    for (const json& entry : group.at("Definitions")) {
      EXPECT_EQ(Keys(entry), entryKeys) << entry.dump();
      EXPECT_TRUE(entry.at("Name").is_string());
      EXPECT_TRUE(entry.at("Descripion").is_string());
      EXPECT_EQ(entry.at("Number").type(), value_t::number_integer);
      ids.push_back(entry.at("Number").get<int64_t>());
      const json& format = entry.at("Format");
      // The JSON kind of the marker is what tells a boolean, integer or float config apart; its
      // value merely has to be the document's uniform 0 or 1.
      switch (format.type()) {
        case value_t::boolean:
          ++booleans;
          EXPECT_EQ(format.get<bool>(), c.markersOne);
          break;
        case value_t::number_integer:
          ++integers;
          EXPECT_EQ(format.get<int64_t>(), c.markersOne ? 1 : 0);
          break;
        case value_t::number_float:
          ++floats;
          EXPECT_EQ(format.get<double>(), c.markersOne ? 1.0 : 0.0);
          break;
        default:
          // Strings, nulls and unsigned numbers end here, so an entry that no counter includes is
          // still reported with its text.
          ADD_FAILURE() << "marker of kind " << format.type_name() << ": " << entry.dump();
      }
    }
  }
  EXPECT_EQ(booleans, c.booleans);
  EXPECT_EQ(integers, c.integers);
  EXPECT_EQ(floats, c.floats);
  // Every config id once.
  EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(*std::min_element(ids.begin(), ids.end()), c.lowestId);
  EXPECT_EQ(*std::max_element(ids.begin(), ids.end()), c.highestId);
}

TEST_P(EveryDocument, IsOneObjectForTheLibrarysLife) {
  const json& first = GetParam().document();
  // Compares addresses, not contents: an accessor that built a new document per call would fail.
  // Pointers to a document can therefore be kept and compared, as a schema lookup does.
  EXPECT_EQ(&GetParam().document(), &first);
  EXPECT_EQ(GetParam().document(), first);
}

// The case name becomes part of the test name, so it has to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(ConfigSchemaDocuments, EveryDocument, ::testing::ValuesIn(kDocuments),
                         [](const auto& info) { return std::string(info.param.name); });

// The two Auklin 2 documents differ in every entry's number and in nothing else.
TEST(ConfigSchemaDocuments, TheTwoAuklinDocumentsDifferInEveryNumberAlone) {
  const json& a = GetBuiltinDescriptionA();
  const json& b = GetBuiltinDescriptionB();
  ASSERT_EQ(a.at("Configs").size(), b.at("Configs").size());
  size_t entries = 0;
  for (size_t g = 0; g < a["Configs"].size(); ++g) {
    // Copies, because keys are erased below and the documents themselves are const.
    json groupA = a["Configs"][g];
    json groupB = b["Configs"][g];
    // Taken before the erase, which leaves the group's own fields to be compared in one step.
    const json definitionsA = groupA["Definitions"];
    const json definitionsB = groupB["Definitions"];
    groupA.erase("Definitions");
    groupB.erase("Definitions");
    EXPECT_EQ(groupA, groupB);
    ASSERT_EQ(definitionsA.size(), definitionsB.size());
    for (size_t e = 0; e < definitionsA.size(); ++e, ++entries) {
      json entryA = definitionsA[e];
      json entryB = definitionsB[e];
      // Entries are paired by position. Once the differing numbers are erased, the remaining
      // fields must be equal.
      EXPECT_NE(entryA["Number"], entryB["Number"]) << entryA.dump();
      entryA.erase("Number");
      entryB.erase("Number");
      EXPECT_EQ(entryA, entryB);
      // Needed besides the comparison above, which would let 1 pass for 1.0 and so miss a changed
      // config kind.
      EXPECT_EQ(entryA["Format"].type(), entryB["Format"].type());
    }
  }
  // 3 + 3 + 3 + 2 entries; the total shows that the inner loop really ran.
  EXPECT_EQ(entries, 11u);
  // The second document numbers its custom parameters below every other id,
  // yet keeps them last.
  EXPECT_EQ(b["Configs"][3]["Definitions"][0]["Number"], 822);
  EXPECT_EQ(b["Configs"][3]["Definitions"][1]["Number"], 823);
}

// Texts that state a rule, with their quotes and double spaces, and the entry
// names that other reports look up.
TEST(ConfigSchemaDocuments, KeepTheirTextsExactly) {
  struct TextCase {
    const json& (*document)();
    size_t group;
    std::string description;
  };
  // Groups are addressed by index, so 8 is "Differential Sensors" and 10 "Open Loop Ramps" of the
  // Drakmor document. Inserting a group ahead of them shifts these numbers.
  const TextCase texts[] = {
      {&GetDrakmorConfigDescription, 0,
       "These settings are typically always applied.  Note \"Duty Cycle Neutral Deadband\" and \"Neutral Mode\" "
       "are not used during Torque-Current control as this is a unique control method."},
      {&GetDrakmorConfigDescription, 8,
       "Configures the sensors used for differential control.  All differential control requires a remote "
       "Drakmor sensor ID.  If using a Auklin 2 or Encorix, be sure to also configure its remote sensor ID."},
      {&GetDrakmorConfigDescription, 10,
       "These ramps are applied during open-loop operation. Torque settings are applied during torque-based "
       "control modes.  Duty Cycle settings are applied during non-torque-based modes."},
      {&GetEncorixConfigDescription, 1, "Configs related to how to handle the magnet position and interpretation."},
      {&GetBmsConfigDescription, 4, "Group of all configs"},
      {&GetSkarnEvConfigSchema, 3, ""},
  };
  for (const TextCase& t : texts) EXPECT_EQ(t.document()["Configs"][t.group]["Description"], t.description);

  // A dump pins a whole entry at once. The library sorts object keys by name and prints a float
  // with its fraction, so 1.0 here also proves the float kind.
  EXPECT_EQ(GetEncorixConfigDescription()["Configs"][1]["Definitions"][2].dump(),
            R"({"Descripion":"The non-negative discontinuity point of the absolute sensor. The absolute sensor range )"
            R"(will be restricted to [x-1, x).","Format":1.0,"Name":"Sensor Discontinuity Point","Number":2709})");
  EXPECT_EQ(GetDrakmorConfigDescription()["Configs"][0]["Definitions"][0].dump(),
            R"({"Descripion":"","Format":false,"Name":"Inverted","Number":2155})");
  EXPECT_EQ(GetSkarnEvConfigSchema()["Configs"][4]["Definitions"][5].dump(),
            R"({"Descripion":"Maximum Temperature in Celsius","Format":0.0,"Name":"Temperature Maximum","Number":1221})");
  for (const json* document : {&GetBuiltinDescriptionA(), &GetBuiltinDescriptionB()}) {
    const json& features = (*document)["Configs"][0];
    const json& pose = (*document)["Configs"][1];
    EXPECT_EQ(features["Name"], "Feature Enable/Disable");
    EXPECT_EQ(pose["Name"], "Mounting Orientation");
    // A vector and not a set, so the order of the names counts along with their spelling.
    std::vector<std::string> names;
    for (const json* group : {&features, &pose}) {
      for (const json& entry : (*group)["Definitions"]) names.push_back(entry["Name"]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Enable Compass", "Disable Temperature Compensation",
                                               "Disable No Motion Calibration", "Yaw Pose", "Pitch Pose",
                                               "Roll Pose"}));
  }
}

}  // namespace
}  // namespace qorv::tarvane::diagnostics::config2
