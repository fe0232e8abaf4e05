// The templates of the previous config format, chosen by the model text.
#include "configs/default_config_templates.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qorv::tarvane::config2 {
namespace {

using nlohmann::json;

// Starts from a document that already holds a key, so that comparing the result with
// {"Configs":[]} for an unknown model also shows that the call replaces the document instead of
// adding to it.
json Template(const std::string& model) {
  json out = {{"Old", true}};
  DefaultConfigTemplate(out, model);
  return out;
}

// Uses at() for both keys, which throws when one is missing, so a malformed group fails the test
// instead of adding an empty name.
std::vector<std::string> GroupNames(const json& document) {
  std::vector<std::string> names;
  for (const json& group : document.at("Configs")) names.push_back(group.at("Name").get<std::string>());
  return names;
}

TEST(DefaultConfigTemplate, TheModelTextChoosesTheTemplate) {
  struct Case {
    const char* model;
    size_t groups;
    const char* first;
    const char* last;
  };
  // "brisant drakmor" gets brisant's 15 groups and not drakmor's 18, so brisant wins when both
  // words occur. "my encorix" shows that the word may stand anywhere in the text.
  const Case cases[] = {
      {"brisant", 15, "Motor Output", "Advanced Sensor and Meas"},
      {"brisant drakmor", 15, "Motor Output", "Advanced Sensor and Meas"},
      {"drakmor", 18, "Motor Output", "Integrated Sensor"},
      {"quellis", 18, "Motor Output", "Integrated Sensor"},
      {"ombrel", 14, "Motor Output", "Advanced Sensor and Meas"},
      {"my encorix", 4, "Integrated Sensor", "Advanced Sensor and Meas"},
      {"lanterix", 2, "LED Control", "Custom Params"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> names = GroupNames(Template(c.model));
    // Must stop the test on a mismatch: front() and back() below are undefined on an empty vector.
    ASSERT_EQ(names.size(), c.groups) << c.model;
    EXPECT_EQ(names.front(), c.first) << c.model;
    EXPECT_EQ(names.back(), c.last) << c.model;
  }
  // The upper-case name finds no template, so matching depends on case. The "Old" key set by
  // Template must be gone too.
  for (const char* model : {"", "DRAKMOR", "auklin", "battery management system"}) {
    EXPECT_EQ(Template(model), json::parse(R"({"Configs":[]})")) << model;
  }
}

TEST(DefaultConfigTemplate, SpotGroups) {
  const json drakmor = Template("drakmor");
  const json& last = drakmor["Configs"][17];
  EXPECT_EQ(last, json::parse(R"({"Name": "Integrated Sensor", "Type": "IntegratedSensor",
      "Description": "Configures how the integrated sensor is processed.", "Ordinal": 0, "Sort": 19,
      "Values": {}})"));
  EXPECT_EQ(drakmor["Configs"][3].at("Sort"), 5);  // "Voltage Comp" follows the two current limits at 5
  EXPECT_EQ(drakmor["Configs"][12].at("Name"), "Slot 3");
  EXPECT_EQ(drakmor["Configs"][12].at("Ordinal"), 3);

  const json brisant = Template("brisant");
  EXPECT_EQ(brisant["Configs"][12].at("Description"), "Remote Filters");
  EXPECT_EQ(Template("lanterix")["Configs"][0].at("Type"), "LED Control");
  EXPECT_EQ(Template("encorix")["Configs"][0].at("Description"), "Configures how the sensor is processed.");

  for (const char* model : {"brisant", "drakmor", "encorix", "lanterix"}) {
    const json document = Template(model);
    for (const json& group : document.at("Configs")) {
      EXPECT_EQ(group.at("Values"), json::object()) << model << " " << group.at("Name");
      // The six keys are Name, Type, Description, Ordinal, Sort and Values.
      EXPECT_EQ(group.size(), 6u);
    }
  }
}

TEST(DefaultConfigTemplate, OmbrelDefaultsKeepTheirKinds) {
  const json ombrel = Template("ombrel");
  const json& slot2 = ombrel["Configs"][9];
  EXPECT_EQ(slot2.at("Name"), "Slot 2");
  EXPECT_EQ(slot2.at("Ordinal"), 2);
  EXPECT_EQ(slot2.at("Sort"), 10);
  // The kind is checked apart from the value, because the JSON library treats an integer 0 and a
  // float 0.0 as equal when it compares them.
  EXPECT_TRUE(slot2["Values"]["kP"].is_number_float());
  EXPECT_EQ(slot2["Values"].size(), 9u);

  const json& motor = ombrel["Configs"][0]["Values"];
  EXPECT_TRUE(motor["Neutral Mode"].is_number_integer());
  EXPECT_TRUE(motor["Neutral Deadband"].is_number_float());
  const json& hardLimits = ombrel["Configs"][2]["Values"];
  EXPECT_EQ(hardLimits["Limit Forward"], 1);
  EXPECT_TRUE(hardLimits["Limit Forward"].is_number_integer());
  const json& softLimits = ombrel["Configs"][3]["Values"];
  EXPECT_EQ(softLimits["Forward Soft Limit Enable"], false);
  EXPECT_TRUE(softLimits["Soft Limit Forward Value"].is_number_float());

  // Counts by kind over all groups, so that a default that changes its kind shows up even where no
  // single check names it: 84 values less 10 booleans and 39 floats leaves 35 of other kinds.
  size_t values = 0, booleans = 0, floats = 0;
  for (const json& group : ombrel.at("Configs")) {
    for (const json& value : group.at("Values")) {
      ++values;
      booleans += value.is_boolean();
      floats += value.is_number_float();
    }
  }
  EXPECT_EQ(values, 84u);
  EXPECT_EQ(booleans, 10u);
  EXPECT_EQ(floats, 39u);
}

}  // namespace
}  // namespace qorv::tarvane::config2
