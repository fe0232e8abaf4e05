// The Drakmor's previous config image through the config group road, driven as
// the config routes drive it: a config document in, an image out, and back.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/config_group_choice.hpp"
#include "tests/support/config_images.hpp"

namespace {

using nlohmann::json;
using qorv::tarvane::diagnostics::config2::ConfigByteArray;
using qorv::tarvane::diagnostics::config2::ConfigBytesToJson;
using qorv::tarvane::diagnostics::config2::JsonToConfigBytes;
using qorv::tarvane::testing::ConfigEntry;
using qorv::tarvane::testing::FilledImage;
using qorv::tarvane::testing::ImageWord;
using qorv::tarvane::testing::SameImage;
using qorv::tarvane::testing::SetImageWord;

// What JsonToConfigBytes returns when a value has the wrong JSON kind or a key of a given group is
// missing; the caller's image must then stay as it was.
constexpr int kInvalidJson = -700;
constexpr size_t kImageSize = 412;
// The model text picks the group set and the image layout for both directions, so an image has to
// be read back with a text that picks the same set.
constexpr const char* kModel = "drakmor vers. c";

// Uploads a document without groups to get the image the conversion starts from. The check is an
// EXPECT because an ASSERT does not compile in a function that returns a value, so a failure is
// recorded and the image is still handed back.
ConfigByteArray ZeroFieldImage() {
  ConfigByteArray image;
  EXPECT_EQ(JsonToConfigBytes(kModel, json::parse(R"({"Configs": []})"), image), 0);
  return image;
}

// Gives the full set of groups and keys. Tests change one key in it instead of writing a group by
// hand, since a group that is present can be refused for a key it lacks.
json ZeroFieldDocument() {
  json document;
  EXPECT_EQ(ConfigBytesToJson(kModel, ZeroFieldImage(), document), 0);
  return document;
}

TEST(DrakmorConfigGroup, EmptyUploadWritesTheZeroFieldImageAndNothingPastIt) {
  // The fill shows both faults: a word the conversion skips stays 0xABABABAB, and a byte written
  // past the image no longer holds 0xAB.
  ConfigByteArray image = FilledImage(0xAB);
  ASSERT_EQ(JsonToConfigBytes(kModel, json::parse(R"({"Configs": []})"), image), 0);
  EXPECT_EQ(image.count, 412);
  EXPECT_EQ(ImageWord(image, 0), 2u);
  // The inverted flags of the controller groups are the only words that are not 0.
  const std::set<size_t> invertedWords = {312, 320, 336, 340};
  for (size_t offset = 4; offset < kImageSize; offset += 4) {
    // A flag stored inverted has the word 1 when it is off, so these four offsets hold 1 although
    // no field was set.
    EXPECT_EQ(ImageWord(image, offset), invertedWords.count(offset) ? 1u : 0u) << "word at " << offset;
  }
  for (size_t at = kImageSize; at < sizeof image.data; ++at) ASSERT_EQ(image.data[at], 0xAB) << "byte " << at;
}

// Compares the document with a fixed table entry by entry, so the order of the groups counts as
// well as their texts, then checks the JSON kind of a few values.
TEST(DrakmorConfigGroup, DocumentHoldsTheEighteenTemplateGroups) {
  struct Row {
    const char* name;
    const char* type;
    int ordinal;
    int sort;
    const char* description;
    std::set<std::string> keys;  // empty: not checked here
  };
  const std::set<std::string> currentLimitKeys = {"Enable", "Current Limit", "Trigger Threshold Current",
                                                  "Trigger Threshold Time"};
  // Rows stand in document order. Sort runs from 0 to 19 without 3 and 4, which makes 18 rows. The
  // four slots share the Type "SlotGroup" and are told apart by Ordinal, 0 to 3. Descriptions are
  // compared as exact text.
  const Row rows[] = {
      {"Motor Output", "MotorOutputGroup", 0, 0, "Group of all configs relating to motor output", {}},
      {"Current Limit - Supply", "SupplyCurrentLimitGroup", 0, 1, "Group of all configs relating to current limit",
       currentLimitKeys},
      {"Current Limit - Stator", "StatorCurrentLimitGroup", 0, 2, "Group of all configs relating to current limit",
       currentLimitKeys},
      {"Voltage Comp", "VoltageCompGroup", 0, 5, "Group of all configs relating to current limit", {}},
      {"Hardware Limit Switches", "HardLimitSwitchGroup", 0, 6,
       "Group of all configs relating to hardware limit switches", {}},
      {"Software Limit Switches", "SoftLimitSwitchGroup", 0, 7,
       "Group of all configs relating to software limit switches", {}},
      {"Glidara", "GlidaraGroup", 0, 8, "Group of all configs relating to PID 1", {}},
      {"Motion Profile", "MotionProfileGroup", 0, 9, "Group of all configs relating to software limit switches", {}},
      {"Closed Loop", "ClosedLoopGroup", 0, 10, "Group of all configs relating to slot 0", {}},
      {"Slot 0", "SlotGroup", 0, 11, "Group of all configs relating to slot 0", {}},
      {"Slot 1", "SlotGroup", 1, 12, "Group of all configs relating to slot 1", {}},
      {"Slot 2", "SlotGroup", 2, 13, "Group of all configs relating to slot 2", {}},
      {"Slot 3", "SlotGroup", 3, 14, "Group of all configs relating to slot 3", {}},
      {"Remote Sensor", "RemoteSensorGroup", 0, 15, "Remote Filters", {}},
      {"Home Sensor", "HomeSensorGroup", 0, 16, "Group of all configs relating to software limit switches",
       {"Clear Pos On Forward Limit", "Clear Pos On Reverse Limit"}},
      {"Advanced Sensor and Meas", "AdvancedSensorMeas", 0, 17,
       "Group of configs relating to advanced sensor features and filters", {}},
      {"Custom Params", "CustomParams", 0, 18, "These are arbitrary values not used by the firmware.",
       {"Custom Param 0", "Custom Param 1"}},
      {"Integrated Sensor", "IntegratedSensor", 0, 19, "Configures how the integrated sensor is processed.",
       {"Absolute Sensor Range", "Sensor Initialization Strategy", "Sensor Offset (deg)"}},
  };
  // A text holding "quellis" takes the Drakmor's groups as well.
  for (const char* model : {"quellis", kModel}) {
    SCOPED_TRACE(model);
    json document;
    ASSERT_EQ(ConfigBytesToJson(model, ZeroFieldImage(), document), 0);
    const json& configs = document.at("Configs");
    // This must stop the test on a mismatch: the const operator[] below does not check its index
    // and would read past a shorter array.
    ASSERT_EQ(configs.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
      const json& entry = configs[i];
      const Row& row = rows[i];
      EXPECT_EQ(entry.at("Name"), row.name);
      EXPECT_EQ(entry.at("Type"), row.type) << row.name;
      EXPECT_EQ(entry.at("Ordinal"), row.ordinal) << row.name;
      EXPECT_EQ(entry.at("Sort"), row.sort) << row.name;
      EXPECT_EQ(entry.at("Description"), row.description) << row.name;
      EXPECT_FALSE(entry.at("Values").empty()) << row.name;
      if (row.keys.empty()) continue;
      // A set ignores key order, and comparing whole sets catches an additional key as well as a
      // missing one.
      std::set<std::string> keys;
      for (const auto& [key, value] : entry.at("Values").items()) keys.insert(key);
      EXPECT_EQ(keys, row.keys) << row.name;
    }
  }
  // Each value in its field's JSON kind.
  json document = ZeroFieldDocument();
  const json& supply = ConfigEntry(document, "Current Limit - Supply").at("Values");
  EXPECT_TRUE(supply.at("Enable").is_boolean());
  EXPECT_TRUE(supply.at("Trigger Threshold Time").is_number_float());
  const json& custom = ConfigEntry(document, "Custom Params").at("Values");
  // is_number_integer is true for unsigned numbers too, so a signed field needs the second check.
  EXPECT_TRUE(custom.at("Custom Param 0").is_number_integer() && !custom.at("Custom Param 0").is_number_unsigned());
  EXPECT_TRUE(ConfigEntry(document, "Integrated Sensor").at("Values").at("Sensor Offset (deg)").is_number_float());
}

// Uploads one group on its own and follows its values to their words and back. Fractions are cut,
// not rounded: 40.7 is stored as 40, and 0.0015 s is 1.5 ms, stored as 1 and read back as 0.001 s.
TEST(DrakmorConfigGroup, SupplyCurrentLimitTakesItsWordsAndReadsBackInDeviceSteps) {
  const json upload = json::parse(R"({"Configs": [{"Name": "Current Limit - Supply",
      "Type": "SupplyCurrentLimitGroup", "Ordinal": 0, "Values": {"Enable": true, "Current Limit": 40.7,
      "Trigger Threshold Current": 60.0, "Trigger Threshold Time": 0.0015}}]})");
  ConfigByteArray image;
  ASSERT_EQ(JsonToConfigBytes(kModel, upload, image), 0);
  EXPECT_EQ(ImageWord(image, 356), 1u);
  EXPECT_EQ(ImageWord(image, 120), 40u);
  EXPECT_EQ(ImageWord(image, 112), 60u);
  EXPECT_EQ(ImageWord(image, 116), 1u);
  // These are the stator's four words. The upload names the supply group alone, so they have to
  // keep their zeros.
  for (size_t offset = 360; offset <= 372; offset += 4) EXPECT_EQ(ImageWord(image, offset), 0u) << offset;

  json document;
  ASSERT_EQ(ConfigBytesToJson(kModel, image, document), 0);
  const json& back = ConfigEntry(document, "Current Limit - Supply").at("Values");
  EXPECT_EQ(back.at("Enable"), true);
  EXPECT_DOUBLE_EQ(back.at("Current Limit").get<double>(), 40.0);
  EXPECT_DOUBLE_EQ(back.at("Trigger Threshold Current").get<double>(), 60.0);
  EXPECT_DOUBLE_EQ(back.at("Trigger Threshold Time").get<double>(), 0.001);
}

TEST(DrakmorConfigGroup, UploadedValuesTakeTheirWords) {
  struct Case {
    const char* group;
    const char* key;
    json value;
    size_t offset;
    uint32_t word;
  };
  // Fractions are cut toward zero: -10.6 gives -10, which is 0xFFFFFFF6, and 2.9 gives 2. Trigger
  // times are stored in milliseconds, so 0.25 s gives 250, while 1e7 s would be 1e10 ms, more than
  // 32 bits hold, and ends at 0xFFFFFFFF. "kP" has 22 fraction bits, so 1.0 is 2^22 = 4194304, and
  // its offset is the start of slot 2, 136 + 36 * 2 = 208.
  const Case cases[] = {
      {"Integrated Sensor", "Sensor Offset (deg)", -10.6, 408, 0xFFFFFFF6},
      {"Integrated Sensor", "Absolute Sensor Range", 1, 400, 1},
      {"Integrated Sensor", "Sensor Initialization Strategy", -3, 404, 0xFFFFFFFD},
      {"Custom Params", "Custom Param 0", true, 392, 1},
      {"Custom Params", "Custom Param 0", 2.9, 392, 2},
      {"Custom Params", "Custom Param 1", -2000000000, 396, static_cast<uint32_t>(-2000000000)},
      {"Current Limit - Stator", "Enable", true, 372, 1},
      {"Current Limit - Stator", "Trigger Threshold Current", 80.9, 360, 80},
      {"Current Limit - Stator", "Trigger Threshold Time", 0.25, 364, 250},
      {"Current Limit - Stator", "Current Limit", 120, 368, 120},
      // Without a quadrature index the key is not read and its word stays 0.
      {"Home Sensor", "Clear Pos On Quad Index", true, 332, 0},
      {"Home Sensor", "Clear Pos On Reverse Limit", true, 328, 1},
      {"Slot 2", "kP", 1.0, 208, 4194304},
      {"Glidara", "Curve Strength", 5, 352, 5},
      // Out of the word's range: saturated at the range it is read back in.
      {"Current Limit - Supply", "Trigger Threshold Time", -1.0, 116, 0},
      {"Current Limit - Supply", "Trigger Threshold Time", 1e7, 116, 0xFFFFFFFF},
      {"Integrated Sensor", "Sensor Offset (deg)", 1e10, 408, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    json document = ZeroFieldDocument();
    // operator[] adds a key that is absent, which is how "Clear Pos On Quad Index" gets into a
    // Home Sensor group whose template does not carry it.
    ConfigEntry(document, c.group)["Values"][c.key] = c.value;
    ConfigByteArray image;
    ASSERT_EQ(JsonToConfigBytes(kModel, document, image), 0) << c.key;
    EXPECT_EQ(ImageWord(image, c.offset), c.word) << c.group << " " << c.key << " " << c.value;
    // Bytes 376 to 391 lie between the stator's Enable and the first custom parameter, and stay 0
    // whatever is uploaded here.
    for (size_t at = 376; at < 392; ++at) ASSERT_EQ(image.data[at], 0) << "byte " << at;
  }
  json document = ZeroFieldDocument();
  ConfigEntry(document, "Integrated Sensor")["Values"]["Sensor Offset (deg)"] = -10.6;
  ConfigByteArray image;
  ASSERT_EQ(JsonToConfigBytes(kModel, document, image), 0);
  json back;
  ASSERT_EQ(ConfigBytesToJson(kModel, image, back), 0);
  EXPECT_DOUBLE_EQ(ConfigEntry(back, "Integrated Sensor").at("Values").at("Sensor Offset (deg)").get<double>(), -10.0);
}

// An entry whose Type the Drakmor does not know is no error: the call returns 0, and the image
// equals the one from an upload without groups.
TEST(DrakmorConfigGroup, OlderControllersCurrentLimitIsSkipped) {
  const json upload = json::parse(R"({"Configs": [{"Name": "Current Limit", "Type": "CurrentLimitGroup",
      "Ordinal": 0, "Values": {"Peak Current Limit": 5, "Peak Current Duration": 6,
      "Continuous Current Limit": 7}}]})");
  ConfigByteArray image;
  ASSERT_EQ(JsonToConfigBytes(kModel, upload, image), 0);
  EXPECT_TRUE(SameImage(image, ZeroFieldImage()));
}

// Puts one bad value into an otherwise complete document per case. Good values that stand before
// the bad one must not reach the image either, so it is compared whole.
TEST(DrakmorConfigGroup, WrongKindsAreRefusedAndLeaveTheImage) {
  struct Case {
    const char* group;
    const char* key;
    json value;  // discarded: the key is left out
  };
  // Strictness depends on the field: Enable refuses the number 1, and "Current Limit" refuses
  // true, though "Custom Param 0" takes true as 1. Leaving a key out of a present group is
  // refused, while leaving out the whole group is not.
  const Case cases[] = {
      {"Current Limit - Supply", "Enable", 1},
      {"Current Limit - Stator", "Current Limit", true},
      {"Custom Params", "Custom Param 0", "x"},
      {"Integrated Sensor", "Sensor Offset (deg)", true},
      {"Integrated Sensor", "Absolute Sensor Range", nullptr},
      {"Current Limit - Supply", "Trigger Threshold Time", json(json::value_t::discarded)},
      {"Custom Params", "Custom Param 1", json(json::value_t::discarded)},
  };
  for (const Case& c : cases) {
    json document = ZeroFieldDocument();
    json& values = ConfigEntry(document, c.group)["Values"];
    // A discarded value marks the absent key, because null is itself one of the wrong kinds
    // tested.
    if (c.value.is_discarded()) {
      values.erase(c.key);
    } else {
      values[c.key] = c.value;
    }
    ConfigByteArray image = FilledImage(0xC3, 17);
    const ConfigByteArray before = image;
    EXPECT_EQ(JsonToConfigBytes(kModel, document, image), kInvalidJson) << c.group << " " << c.key;
    EXPECT_TRUE(SameImage(image, before)) << c.group << " " << c.key;
  }
}

// A 412-byte image whose every word holds a value its conversion keeps, words of
// one kind distinct, flags both 0 and 1.
ConfigByteArray RoundTripFixture() {
  ConfigByteArray image;
  image.count = kImageSize;
  SetImageWord(image, 0, 2);
  // The factor is odd, so the product modulo 2^32 differs for each word index, and a value that
  // lands at the wrong offset is noticed. Offset 4 gives 0x9E3779B9; offset 8 gives 0x3C6EF372
  // once the cast has dropped the upper bits.
  const auto spread = [](size_t offset) { return static_cast<uint32_t>(0x9E3779B9u * (offset / 4)); };
  // Words copied, or read as whole numbers (some scaled by a power of two).
  for (size_t offset : {4, 8, 12, 16, 48, 52, 56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96, 100, 104, 108, 284, 288,
                        292, 296, 300, 304, 308, 344, 348, 352, 112, 120, 360, 368, 392, 396, 400, 404, 408}) {
    // Offsets 120 and 408 are in this list and get their extreme values below, so this loop has to
    // run first.
    SetImageWord(image, offset, spread(offset));
  }
  // The lowest signed and highest unsigned words would expose a wrong sign or a narrower type on
  // the way.
  SetImageWord(image, 20, 0x80000000);   // "Soft Limit Reverse Value"
  SetImageWord(image, 120, 0xFFFFFFFF);  // supply "Current Limit"
  SetImageWord(image, 408, 0x80000000);  // "Sensor Offset (deg)"
  // Trigger times in milliseconds that come back through seconds unchanged.
  SetImageWord(image, 116, 1500);
  SetImageWord(image, 364, 250);
  // Flags, plain and inverted: both words present. The quadrature index is 0.
  for (size_t offset : {24, 280, 324, 312, 336, 356}) SetImageWord(image, offset, 1);
  // Word 332 must be 0 here: the Home Sensor group has no key for it in the document, so a 1 would
  // not come back.
  for (size_t offset : {28, 316, 328, 320, 340, 372, 332}) SetImageWord(image, offset, 0);
  // Outputs: forward 1 to 1023, reverse -1023 to -1, deadband -1023 to 1023.
  SetImageWord(image, 32, 1023);
  SetImageWord(image, 36, 1);
  SetImageWord(image, 40, static_cast<uint32_t>(-1023));
  SetImageWord(image, 44, static_cast<uint32_t>(-5));
  SetImageWord(image, 132, static_cast<uint32_t>(1000));
  SetImageWord(image, 124, 54);
  SetImageWord(image, 128, 1023);
  for (size_t slot = 0; slot < 4; ++slot) {
    // Nine words a slot: the slots start at 136, 172, 208 and 244, and the last one ends at 280,
    // where a flag follows.
    const size_t base = 136 + 36 * slot;
    for (size_t word = 0; word < 9; ++word) SetImageWord(image, base + 4 * word, spread(base + 4 * word));
    // Replaces the spread value in word 7 of the slot with 1023, 923, 823 or 723, so the slots
    // still differ from one another.
    SetImageWord(image, base + 28, static_cast<uint32_t>(1023 - 100 * slot));  // "Peak Output"
  }
  return image;
}

TEST(DrakmorConfigGroup, ImageSurvivesTheDocumentByteForByte) {
  const ConfigByteArray fixture = RoundTripFixture();
  json document;
  ASSERT_EQ(ConfigBytesToJson(kModel, fixture, document), 0);
  // The second upload has been through JSON text, so its numbers were printed and parsed anew and
  // must still give the same words.
  for (const json& upload : {document, json::parse(document.dump())}) {
    ConfigByteArray image = FilledImage(0x5A, 0);
    ASSERT_EQ(JsonToConfigBytes(kModel, upload, image), 0);
    EXPECT_EQ(image.count, 412);
    for (size_t offset = 0; offset < kImageSize; offset += 4) {
      EXPECT_EQ(ImageWord(image, offset), ImageWord(fixture, offset)) << "word at " << offset;
    }
  }
  // Trigger times the seconds cannot carry exactly (4007 ms reads as 4.007 s,
  // a hair below 4.007) still come back as they were read.
  for (uint32_t ms : {4007u, 1u, 999u, 70001u, 4294967295u}) {
    // An upload cuts parts of a millisecond, so 1.5 ms becomes 1, yet a product that falls just
    // short of 4007 must not be cut to 4006. The values also cover both ends: 1 ms, and 4294967295
    // ms, the most the word can hold.
    ConfigByteArray odd = fixture;
    SetImageWord(odd, 116, ms);
    SetImageWord(odd, 364, ms);
    json oddDocument;
    ASSERT_EQ(ConfigBytesToJson(kModel, odd, oddDocument), 0);
    ConfigByteArray back;
    ASSERT_EQ(JsonToConfigBytes(kModel, json::parse(oddDocument.dump()), back), 0);
    EXPECT_EQ(ImageWord(back, 116), ms);
    EXPECT_EQ(ImageWord(back, 364), ms);
  }
}

}  // namespace
