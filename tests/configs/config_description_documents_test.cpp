// The config description documents: a device's image and model text into the
// JSON document, an uploaded document back into image bytes, and the check that
// a read-back document shows the uploaded values.
#include "configs/config_description_documents.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/config_images.hpp"

namespace qorv::tarvane6::configdesc {
namespace {

using nlohmann::json;
using qorv::tarvane::testing::ConfigImage;
using qorv::tarvane::testing::UsedBytes;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Group names of a document, in order.
std::vector<std::string> GroupNames(const json& document) {
  std::vector<std::string> names;
  for (const json& group : document) names.push_back(group.at("Name").get<std::string>());
  return names;
}

// The one config of a one-config document.
const json& OnlyConfig(const json& document) {
  // These are EXPECT, not ASSERT, because ASSERT can only be used in a function returning void. An
  // empty array still stops the test, since `at(0)` throws. The result refers into `document`, so
  // a caller that passes a temporary has to copy the config within the same expression.
  EXPECT_EQ(document.size(), 1u);
  EXPECT_EQ(document.at(0).at("Configs").size(), 1u);
  return document.at(0).at("Configs").at(0);
}

// An uploaded or read-back document of one group holding one config per entry.
json Document(const std::vector<std::tuple<uint16_t, std::string, double>>& configs) {
  ConfigGroupDesc group{"Group", "", "", 0, {}};
  for (const auto& [id, type, value] : configs) {
    ConfigDesc config;
    config.SignalId = id;
    config.Type = type;
    config.Value = value;
    // Any type name outside these three counts as an enum type, and in built documents only enum
    // configs carry entries here. One placeholder entry is enough, as the tests look at the type
    // and the value.
    if (type != "double" && type != "Boolean" && type != "Integer") config.EnumValues.push_back({"A", 0, ""});
    group.Configs.push_back(config);
  }
  return json::array({group});
}

// ---- BuildDeviceDescription ---------------------------------------------------------

TEST(BuildDeviceDescription, ReadsTheWholeElementsOfTheUsedLength) {
  // The sentinel shows that an image with no elements still replaces `out` with an empty array
  // instead of leaving it alone.
  json out = "untouched";
  EXPECT_EQ(BuildDeviceDescription("drakmor", ConfigImage({}), out), 0);
  EXPECT_EQ(out, json::array());

  // Custom Param0 = 7 and a second element of the same id, which loses.
  const ConfigByteArray image = ConfigImage({{822, 7}, {822, 9}});
  struct Case {
    int32_t count;
    size_t configs;
  };
  // The header takes 4 bytes and each element 6 (a 2-byte id, a 4-byte value). A count of 9 cuts
  // the first element short and gives nothing; 10 holds exactly one; 16 holds both, so only there
  // does 7 win over the later 9. 4100 lies past the 4096 bytes at which ReadTypedValues stops
  // filling an image, and is still accepted.
  for (const Case c : {Case{9, 0}, Case{10, 1}, Case{16, 1}, Case{4100, 1}}) {
    ConfigByteArray cut = image;
    cut.count = c.count;
    json document;
    EXPECT_EQ(BuildDeviceDescription("drakmor", cut, document), 0) << c.count;
    if (c.configs == 0) {
      EXPECT_EQ(document, json::array()) << c.count;
    } else {
      EXPECT_EQ(OnlyConfig(document).at("Value"), 7.0) << c.count;
    }
  }
}

TEST(BuildDeviceDescription, BadImagesAndUnknownModels) {
  json out = "untouched";
  // 13 is the format byte 0x0D that ReadTypedValues writes, and a wrong format would answer
  // -10028, so the -1002 here comes from the last argument.
  EXPECT_EQ(BuildDeviceDescription("drakmor", ConfigImage({{822, 1}}, 13, 3), out), -1002);
  ConfigByteArray negative = ConfigImage({{822, 1}});
  negative.count = -1;
  // Set again because the call before does not pin what happens to `out`. From here to the last
  // unknown model, each refusal must leave it as it was.
  out = "untouched";
  EXPECT_EQ(BuildDeviceDescription("drakmor", negative, out), -1002);
  EXPECT_EQ(out, "untouched");
  EXPECT_EQ(BuildDeviceDescription("drakmor2", ConfigImage({{822, 1}}), out), -10041);
  EXPECT_EQ(BuildDeviceDescription("", ConfigImage({{822, 1}}), out), -10041);
  EXPECT_EQ(out, "untouched");

  // Another format number still gives the document.
  EXPECT_EQ(BuildDeviceDescription("drakmor", ConfigImage({{822, 1}}, 0x0C), out), -10028);
  EXPECT_EQ(GroupNames(out), std::vector<std::string>{"Custom Params"});

  // A known model that does not list config 822 is no error: the status is 0 and the array is
  // empty, unlike the -10041 of an unknown model.
  EXPECT_EQ(BuildDeviceDescription("battery management system", ConfigImage({{822, 1}}), out), 0);
  EXPECT_EQ(out, json::array());
}

TEST(BuildDeviceDescription, TheModelTextSelectsTheModel) {
  // One config that only drakmor has, one of lumetra, one of quellis.
  const ConfigByteArray image = ConfigImage({{2171, 0}, {2409, 0}, {2705, 0}});
  struct Case {
    const char* text;
    const char* group;  // the model's own group in the document
  };
  // Case does not matter, and the name may stand inside a longer text if a space follows it. When
  // both lumetra and quellis occur, lumetra wins in either order, so the choice goes by precedence
  // and not by position.
  const Case cases[] = {
      {"drakmor", "Feedback"},          {"DRAKMOR", "Feedback"},       {"x drakmor y", "Feedback"},
      {"Drakmor ", "Feedback"},         {"quellis", "External Feedback"}, {"quellis lumetra x", "ToF Params"},
      {"lumetra quellis x", "ToF Params"},
  };
  for (const Case& c : cases) {
    json document;
    ASSERT_EQ(BuildDeviceDescription(c.text, image, document), 0) << c.text;
    EXPECT_EQ(GroupNames(document), std::vector<std::string>{c.group}) << c.text;
  }
  json document;
  // Here the name ends a longer text with no space after it, which is not a match; the bare name
  // matches only as the whole text.
  EXPECT_EQ(BuildDeviceDescription("x drakmor", image, document), -10041);
}

TEST(BuildDeviceDescription, KeepsReportedConfigsInTableOrder) {
  // Elements out of order; 2164 and 2155 are in Motor Output, 2161 in Current Limits.
  json document;
  // 9999 is in no group of the model, so it is dropped without an error. The order comes from the
  // model's table: 2155 is shown before 2164 although the image holds it last.
  ASSERT_EQ(BuildDeviceDescription("drakmor", ConfigImage({{2161, 1}, {2164, 0}, {9999, 0}, {2155, 1}}), document), 0);
  ASSERT_EQ(GroupNames(document), (std::vector<std::string>{"Motor Output", "Current Limits"}));
  const json& motorOutput = document[0].at("Configs");
  // Has to be an ASSERT: `motorOutput` is const, and indexing a const json array past its end is
  // undefined.
  ASSERT_EQ(motorOutput.size(), 2u);
  EXPECT_EQ(motorOutput[0].at("SignalId"), 2155);
  EXPECT_EQ(motorOutput[1].at("SignalId"), 2164);
}

TEST(BuildDeviceDescription, ShowsRawValuesByType) {
  struct Case {
    uint16_t id;
    uint32_t raw;
    const char* dumpedValue;
  };
  // The dump is compared, not the number, because it shows that Value is a floating number for
  // every type ("1.0", not "1") and makes the NaN case checkable. The same kind of raw word reads
  // differently by type: Boolean turns 5 into 1, Integer takes 0xFFFFFFFE as signed -2, and an
  // enum takes 0xFFFFFFFF as unsigned 4294967295.
  const Case cases[] = {
      {2164, std::bit_cast<uint32_t>(0.1f), "0.10000000149011612"},  // double
      {2164, 0xFFC00000u, "null"},                                   // a NaN single dumps as null
      {2161, 5, "1.0"},                                              // Boolean
      {2161, 0, "0.0"},
      {822, 0xFFFFFFFEu, "-2.0"},          // Integer
      {2158, 0xFFFFFFFFu, "4294967295.0"}, // enum
  };
  for (const Case& c : cases) {
    json document;
    ASSERT_EQ(BuildDeviceDescription("drakmor", ConfigImage({{c.id, c.raw}}), document), 0);
    EXPECT_EQ(OnlyConfig(document).at("Value").dump(), c.dumpedValue) << c.id << " raw " << c.raw;
  }
}

TEST(BuildDeviceDescription, DocumentsListKeysInOrderWithTheirJsonKinds) {
  json document;
  ASSERT_EQ(BuildDeviceDescription("drakmor", ConfigImage({{2158, 1}}), document), 0);
  json group = document.at(0);
  // The summary texts are taken out so that the literal below does not depend on their wording.
  group.erase("Summary");
  json& config = group.at("Configs").at(0);
  config.erase("Summary");
  // nlohmann::json keeps object keys sorted, so the dump is stable and can be compared as one
  // string.
  EXPECT_EQ(group.dump(),
            R"({"Configs":[{"DefaultValue":0.0,"EnumValues":[{"Comment":"","Name":"Coast","Value":0},)"
            R"({"Comment":"","Name":"Brake","Value":1}],"MaxValue":1.7976931348623157e+308,)"
            R"("MinValue":-1.7976931348623157e+308,"Name":"Neutral Mode","Ordinal":0,"SignalId":2158,)"
            R"("SignalName":"Config_NeutralMode","Type":"NeutralModeValue","Units":"","Value":1.0}],)"
            R"("Description":"Includes motor invert, neutral mode, and other features related to motor output.",)"
            R"("Name":"Motor Output","Ordinal":-15})");
  // The dump prints signed and unsigned integers alike, so the kinds are checked separately.
  // `is_number_integer` is true for both kinds, hence the second condition.
  EXPECT_TRUE(group.at("Ordinal").is_number_integer() && !group.at("Ordinal").is_number_unsigned());
  EXPECT_TRUE(config.at("SignalId").is_number_unsigned());
  EXPECT_TRUE(config.at("EnumValues").at(0).at("Value").is_number_unsigned());

  // A config without enum values carries an empty array; the records read back.
  json doubles;
  ASSERT_EQ(BuildDeviceDescription("drakmor", ConfigImage({{2164, std::bit_cast<uint32_t>(0.5f)}}), doubles), 0);
  EXPECT_EQ(OnlyConfig(doubles).at("EnumValues"), json::array());
  const auto groups = doubles.get<std::vector<ConfigGroupDesc>>();
  EXPECT_EQ(json(groups), doubles);
}

// ---- ReadTypedValues ----------------------------------------------------------------

TEST(ReadTypedValues, WritesTheHeaderThenEachConfigInDocumentOrder) {
  json document;
  ASSERT_EQ(BuildDeviceDescription("quellis", ConfigImage({{2709, 0x3F000000}, {822, 0xFFFFFFFE}, {2158, 1}}), document),
            0);
  // The bare array from BuildDeviceDescription has to be put under "Device" for upload. The
  // sibling key "Other" is ignored.
  json uploaded = {{"Device", document}, {"Other", 1}};
  ConfigByteArray image;
  ASSERT_EQ(ReadTypedValues("quellis", uploaded, image), 0);
  // Table order: Motor Output (2158), External Feedback (2709), Custom Params (822).
  EXPECT_EQ(UsedBytes(image), (std::vector<uint8_t>{0x0D, 0, 0, 0, 0x6E, 0x08, 1, 0, 0, 0, 0x95, 0x0A, 0, 0, 0, 0x3F,
                                                    0x36, 0x03, 0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(ReadTypedValues, ConvertsValuesByTheUploadedType) {
  struct Case {
    const char* type;
    double value;
    uint32_t raw;
  };
  // The uploaded Type decides the conversion, not the id: 2164 is a double in the drakmor
  // document, yet it is written here as every type. Boolean is truncated and clamped to the
  // unsigned 32-bit range without being reduced to 1, so 5e9 gives 0xFFFFFFFF. Integer truncates
  // toward zero (-2.9 gives -2), clamps to the signed range and turns NaN into 0.
  const Case cases[] = {
      {"double", 0.1, std::bit_cast<uint32_t>(0.1f)},
      {"double", -2.5, std::bit_cast<uint32_t>(-2.5f)},
      {"Boolean", 0.9, 0},
      {"Boolean", 1.7, 1},
      {"Boolean", -1.0, 0},
      {"Boolean", 5e9, 0xFFFFFFFFu},
      {"Integer", -2.9, 0xFFFFFFFEu},
      {"Integer", 1e12, 0x7FFFFFFFu},
      {"Integer", -1e12, 0x80000000u},
      {"Integer", kNaN, 0},
      {"NeutralModeValue", 1.9, 1},
      {"NeutralModeValue", -1.0, 0xFFFFFFFFu},
      {"boolean", 1.0, 1},  // type names compare exactly: this one converts as an enum type
  };
  for (const Case& c : cases) {
    json uploaded = {{"Device", Document({{2164, c.type, c.value}})}};
    ConfigByteArray image;
    ASSERT_EQ(ReadTypedValues("", uploaded, image), 0) << c.type << " " << c.value;
    ASSERT_EQ(image.count, 10);
    uint32_t raw = 0;
    // The value starts at byte 6, after the 4-byte header and the 2-byte id. The copy avoids an
    // unaligned read and takes the bytes in host order, so it expects a little-endian host.
    std::memcpy(&raw, image.data + 6, 4);
    EXPECT_EQ(raw, c.raw) << c.type << " " << c.value;
  }
}

TEST(ReadTypedValues, BadDocumentsLeaveTheImageAsItWas) {
  json config = OnlyConfig(Document({{2164, "double", 1.0}}));
  // Groups are built as raw json because a ConfigGroupDesc could not hold a missing field or one
  // of the wrong kind.
  auto withConfig = [](const json& c) {
    return json{{"Device", json::array({{{"Name", "G"}, {"Summary", ""}, {"Description", ""}, {"Ordinal", 0},
                                         {"Configs", json::array({c})}}})}};
  };
  json noEnumValues = config;
  noEnumValues.erase("EnumValues");
  json booleanValue = config;
  booleanValue["Value"] = true;
  json nullValue = config;  // as a single that is no number shows
  nullValue["Value"] = nullptr;
  json stringId = config;
  stringId["SignalId"] = "2164";
  json numberName = config;
  numberName["Name"] = 1;
  json enumValuesObject = config;
  enumValuesObject["EnumValues"] = json::object();
  json groupWithoutOrdinal = withConfig(config);
  groupWithoutOrdinal["Device"][0].erase("Ordinal");

  struct Case {
    const char* what;
    json uploaded;
    int status;
    // A null here means that the uploaded value must stay as it was.
    json after;  // the uploaded value afterwards
  };
  // Looking up "Device" in an empty object or in null leaves a null "Device" member in the
  // caller's value, so the call can change its input even when it fails. A malformed document
  // answers -700; a well-formed one with no config to write answers -1002.
  const std::vector<Case> cases = {
      {"empty object", json::object(), -700, {{"Device", nullptr}}},
      {"null", nullptr, -700, {{"Device", nullptr}}},
      {"array", json::array({1}), -700, json::array({1})},
      {"Device not an array", {{"Device", 5}}, -700, {{"Device", 5}}},
      {"no EnumValues", withConfig(noEnumValues), -700, withConfig(noEnumValues)},
      {"boolean Value", withConfig(booleanValue), -700, withConfig(booleanValue)},
      {"null Value", withConfig(nullValue), -700, withConfig(nullValue)},
      {"string SignalId", withConfig(stringId), -700, withConfig(stringId)},
      {"number Name", withConfig(numberName), -700, withConfig(numberName)},
      {"object EnumValues", withConfig(enumValuesObject), -700, withConfig(enumValuesObject)},
      {"group without Ordinal", groupWithoutOrdinal, -700, groupWithoutOrdinal},
      {"no configs", {{"Device", json::array({json(ConfigGroupDesc{"G", "", "", 0, {}}),
                                              json(ConfigGroupDesc{"H", "", "", 1, {}})})}}, -1002, {}},
      {"no groups", {{"Device", json::array()}}, -1002, {{"Device", json::array()}}},
  };
  // Copied because ReadTypedValues may modify the uploaded value and `cases` is const.
  for (Case c : cases) {
    // The image starts with an element in it, so a failing call that cleared it or wrote only a
    // header would show.
    ConfigByteArray image = ConfigImage({{1, 2}});
    const std::vector<uint8_t> before = UsedBytes(image);
    const json original = c.uploaded;
    EXPECT_EQ(ReadTypedValues("drakmor", c.uploaded, image), c.status) << c.what;
    EXPECT_EQ(UsedBytes(image), before) << c.what;
    EXPECT_EQ(c.uploaded, c.after.is_null() ? original : c.after) << c.what;
  }
}

TEST(ReadTypedValues, NumbersAndBooleansStandForSixteenBitFields) {
  json config = OnlyConfig(Document({{0, "Integer", 3.0}}));
  struct Case {
    json signalId;
    uint16_t written;
  };
  // Integers keep their low 16 bits: 70000 - 65536 = 4464, and -1 becomes 0xFFFF. Fractions are
  // cut off. A boolean is accepted for these fields, although the test above refuses one for
  // Value.
  const Case cases[] = {{true, 1}, {70000, 4464}, {-1, 0xFFFF}, {2164.9, 2164}, {1e30, 0xFFFF}};
  for (const Case& c : cases) {
    config["SignalId"] = c.signalId;
    config["Ordinal"] = c.signalId;
    json uploaded = {{"Device", json::array({{{"Name", "G"}, {"Summary", ""}, {"Description", ""},
                                               {"Ordinal", c.signalId}, {"Configs", json::array({config})}}})}};
    ConfigByteArray image;
    ASSERT_EQ(ReadTypedValues("", uploaded, image), 0) << c.signalId;
    EXPECT_EQ(image.data[4] | image.data[5] << 8, c.written) << c.signalId;
  }
}

TEST(ReadTypedValues, AnImageKeepsItsFirst4096Bytes) {
  std::vector<std::tuple<uint16_t, std::string, double>> configs;
  // 700 elements would need 4 + 700 * 6 = 4204 bytes, more than an image takes.
  for (uint16_t id = 0; id < 700; ++id) configs.emplace_back(id, "Integer", id);
  json uploaded = {{"Device", Document(configs)}};
  ConfigByteArray image;
  ASSERT_EQ(ReadTypedValues("", uploaded, image), 0);
  // 4 + 682 * 6 is exactly 4096, so ids 0 to 681 fit and the other 18 are dropped while the status
  // stays 0. A caller cannot tell from the status that configs were left out.
  ASSERT_EQ(image.count, 4096);
  // Element 681 is the last whole one: id 681, value 681.
  EXPECT_EQ(std::vector<uint8_t>(image.data + 4090, image.data + 4096),
            (std::vector<uint8_t>{0xA9, 0x02, 0xA9, 0x02, 0, 0}));
}

// ---- VerifyDeviceValues -------------------------------------------------------------

TEST(VerifyDeviceValues, ComparesByTheUploadedType) {
  struct Case {
    const char* type;
    double uploaded;
    double readBack;
    bool match;
  };
  // Doubles match within a tolerance: a difference of 1.0 passes and 1.5 does not, and NaN matches
  // nothing, itself included. For the other types the uploaded value is truncated first, as it is
  // when written, but the read-back value is not: Integer -2.9 matches -2.0, while 5.0 does not
  // match 5.5. For Boolean any non-zero whole part counts as true, so 7.0 matches 1.0.
  const Case cases[] = {
      {"double", 10.0, 10.9, true},
      {"double", 10.0, 11.5, false},
      {"double", 10.0, 9.0, true},
      {"double", kNaN, kNaN, false},
      {"double", 1.0, kNaN, false},
      {"Boolean", 1.0, 0.0, false},
      {"Boolean", 0.9, 0.0, true},
      {"Boolean", 7.0, 1.0, true},
      {"Boolean", 0.0, 1.0, false},
      {"Boolean", kNaN, 0.0, false},
      {"Integer", 5.0, 6.0, false},
      {"Integer", 5.0, 5.0, true},
      {"Integer", -2.9, -2.0, true},
      {"Integer", 5.0, 5.5, false},
      {"NeutralModeValue", 1.0, 0.0, false},
      {"NeutralModeValue", 1.7, 1.0, true},
  };
  for (const Case& c : cases) {
    const json uploaded = {{"Device", Document({{2164, c.type, c.uploaded}})}};
    // Only the uploaded side is wrapped in "Device"; the read-back side is the bare array that
    // BuildDeviceDescription gives.
    EXPECT_EQ(VerifyDeviceValues(uploaded, Document({{2164, c.type, c.readBack}})), c.match)
        << c.type << " " << c.uploaded << " against " << c.readBack;
  }
}

TEST(VerifyDeviceValues, EveryUploadedConfigMustBeReadBack) {
  const json uploaded = {{"Device", Document({{2164, "double", 1.0}, {2155, "Integer", 1.0}})}};
  // Configs are paired by id, so their order may differ, and a read-back config that was not
  // uploaded (id 1) is ignored.
  EXPECT_TRUE(VerifyDeviceValues(uploaded, Document({{2155, "Integer", 1.0}, {2164, "double", 1.0}, {1, "", 0}})));
  EXPECT_FALSE(VerifyDeviceValues(uploaded, Document({{2164, "double", 1.0}})));
  // Every read-back config of the id must match.
  EXPECT_FALSE(VerifyDeviceValues(uploaded, Document({{2164, "double", 1.0}, {2155, "Integer", 1.0},
                                                      {2155, "Integer", 2.0}})));

  const json noConfigs = {{"Device", json::array({json(ConfigGroupDesc{"G", "", "", 0, {}})})}};
  // With nothing uploaded there is nothing to contradict, so the check passes, although
  // ReadTypedValues refuses such a document with -1002. Wrong shapes on either side answer false
  // and do not throw.
  EXPECT_TRUE(VerifyDeviceValues(noConfigs, json::array()));
  EXPECT_FALSE(VerifyDeviceValues(json::object(), json::array()));
  EXPECT_FALSE(VerifyDeviceValues(json::array(), json::array()));
  EXPECT_FALSE(VerifyDeviceValues(noConfigs, json::object()));
  EXPECT_FALSE(VerifyDeviceValues({{"Device", json::array({1})}}, json::array()));
}

TEST(VerifyDeviceValues, AWrittenDocumentMatchesItsReadBack) {
  json document;
  ASSERT_EQ(BuildDeviceDescription("pinnix", ConfigImage({{2708, 4096}, {2695, 3}, {2860, 1}, {2858, 0x3E800000}}), document),
            0);
  json uploaded = {{"Device", document}};
  ConfigByteArray image;
  // The image is filled from the document alone, so the second build can equal the first only if
  // each shown value converts back to a raw word that is shown the same way.
  ASSERT_EQ(ReadTypedValues("pinnix", uploaded, image), 0);
  json readBack;
  ASSERT_EQ(BuildDeviceDescription("pinnix", image, readBack), 0);
  EXPECT_EQ(readBack, document);
  EXPECT_TRUE(VerifyDeviceValues(uploaded, readBack));
}

}  // namespace
}  // namespace qorv::tarvane6::configdesc
