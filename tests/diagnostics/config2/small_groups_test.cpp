// The Encorix, Lanterix and Auklin IMU config images through the config group
// road, driven as the config routes drive it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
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

constexpr int kInvalidJson = -700;
// The model text decides the layout: the same empty upload gives 52 bytes for the Encorix, 36 for
// the Lanterix and 128 for the Auklin IMU.
constexpr const char* kEncorix = "encorix vers. h";
constexpr const char* kLanterix = "lanterix vers. a";
constexpr const char* kAuklin = "auklin imu";

// An upload without groups leaves the fields at their starting values. A failed check is recorded
// but does not stop the caller, since the function has to return an image.
ConfigByteArray ZeroFieldImage(const char* model) {
  ConfigByteArray image;
  EXPECT_EQ(JsonToConfigBytes(model, json::parse(R"({"Configs": []})"), image), 0);
  return image;
}

// Starting point for the upload tests: the groups are complete, so changing one key tests that key
// alone.
json ZeroFieldDocument(const char* model) {
  json document;
  EXPECT_EQ(ConfigBytesToJson(model, ZeroFieldImage(model), document), 0);
  return document;
}

// One expected entry. Ordinal has no column because it is 0 for the groups of these devices.
struct TemplateRow {
  const char* name;
  const char* type;
  int sort;
  const char* description;
};

void ExpectTemplateEntries(const json& document, const std::vector<TemplateRow>& rows) {
  const json& configs = document.at("Configs");
  // Keeps the index below in range, as the const operator[] does not check it. A failing ASSERT
  // leaves this helper only; the calling test goes on.
  ASSERT_EQ(configs.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(configs[i].at("Name"), rows[i].name);
    EXPECT_EQ(configs[i].at("Type"), rows[i].type) << rows[i].name;
    EXPECT_EQ(configs[i].at("Ordinal"), 0) << rows[i].name;
    EXPECT_EQ(configs[i].at("Sort"), rows[i].sort) << rows[i].name;
    EXPECT_EQ(configs[i].at("Description"), rows[i].description) << rows[i].name;
    EXPECT_FALSE(configs[i].at("Values").empty()) << rows[i].name;
  }
}

// One value uploaded into the zero-field document, the word it gives and, where
// the device's steps change it, what it reads back as.
struct UploadCase {
  const char* group;
  const char* key;
  json value;
  size_t offset;
  uint32_t word;
  // Holds the stored value, not the uploaded one, so it differs where the word is coarser than the
  // number.
  json readBack;  // null: not checked
};

// Runs each case on a fresh document and image, so no case sees the words of another. The word is
// checked before the read-back, which tells an error in writing from one in reading.
void ExpectUploads(const char* model, const std::vector<UploadCase>& cases) {
  for (const UploadCase& c : cases) {
    json document = ZeroFieldDocument(model);
    ConfigEntry(document, c.group)["Values"][c.key] = c.value;
    ConfigByteArray image;
    ASSERT_EQ(JsonToConfigBytes(model, document, image), 0) << c.key << " " << c.value;
    EXPECT_EQ(ImageWord(image, c.offset), c.word) << c.key << " " << c.value;
    if (c.readBack.is_null()) continue;
    json back;
    ASSERT_EQ(ConfigBytesToJson(model, image, back), 0);
    const json& value = ConfigEntry(back, c.group).at("Values").at(c.key);
    // Scaled values may differ in the last bits, so floats are compared with a small tolerance.
    // The other kinds use json equality, under which 1 equals 1u but not true.
    if (c.readBack.is_number_float()) {
      EXPECT_DOUBLE_EQ(value.get<double>(), c.readBack.get<double>()) << c.key << " " << c.value;
    } else {
      EXPECT_EQ(value, c.readBack) << c.key << " " << c.value;
    }
  }
}

// The upload has to fail as a whole: the error is returned, and the image still equals the copy
// taken before the call, with none of the valid fields written.
void ExpectRefused(const char* model, const char* group, const char* key, const json& value) {
  json document = ZeroFieldDocument(model);
  ConfigEntry(document, group)["Values"][key] = value;
  ConfigByteArray image = FilledImage(0xC3, 17);
  const ConfigByteArray before = image;
  EXPECT_EQ(JsonToConfigBytes(model, document, image), kInvalidJson) << key << " " << value;
  EXPECT_TRUE(SameImage(image, before)) << key << " " << value;
}

// Raw image -> document -> raw image, straight and through the JSON text.
void ExpectRoundTrip(const char* model, const ConfigByteArray& fixture, json document = nullptr) {
  // The document is a parameter because the conversion may add nothing to it. The IMU's leaves it
  // as it was, so its test passes one that already has an empty "Configs"; for the other models it
  // starts as null and is filled here.
  ASSERT_EQ(ConfigBytesToJson(model, fixture, document), 0);
  for (const json& upload : {document, json::parse(document.dump())}) {
    ConfigByteArray image = FilledImage(0x5A, 0);
    ASSERT_EQ(JsonToConfigBytes(model, upload, image), 0);
    EXPECT_EQ(image.count, fixture.count);
    // Bytes are compared up to the fixture's count, so what lies past the image is not looked at.
    for (int32_t at = 0; at < fixture.count; ++at) {
      EXPECT_EQ(image.data[at], fixture.data[at]) << "byte " << at;
    }
  }
}

// ---- Encorix ----------------------------------------------------------------------------

TEST(EncorixConfigGroup, EmptyUploadAndTemplate) {
  ConfigByteArray image = FilledImage(0xAB);
  ASSERT_EQ(JsonToConfigBytes(kEncorix, json::parse(R"({"Configs": []})"), image), 0);
  EXPECT_EQ(image.count, 52);
  EXPECT_EQ(ImageWord(image, 0), 1u);
  for (size_t offset = 4; offset < 52; offset += 4) EXPECT_EQ(ImageWord(image, offset), 0u) << offset;
  // The first byte past the image must keep the fill, which shows that the write ends at 52.
  EXPECT_EQ(image.data[52], 0xAB);

  ExpectTemplateEntries(ZeroFieldDocument(kEncorix),
                        {{"Integrated Sensor", "IntegratedSensor", 1, "Configures how the sensor is processed."},
                         {"Unit Coefficient And String", "UnitCoeffGroup", 2,
                          "Describes the units to report in API and Self-Test."},
                         {"Custom Params", "CustomParams", 3, "These are arbitrary values not used by the firmware."},
                         {"Advanced Sensor and Meas", "AdvancedSensorMeas", 4,
                          "Group of configs relating to advanced sensor features and filters"}});
}

TEST(EncorixConfigGroup, UploadedValuesTakeTheirWords) {
  const char* sensor = "Integrated Sensor";
  const char* unit = "Unit Coefficient And String";
  // The magnet offset counts 4096 steps a turn and rounds: 10 degrees is 113.78 steps, stored as
  // 114, which reads back as 114 * 360 / 4096 = 10.01953125. The coefficient has 27 fraction bits:
  // 1.0 is 2^27 = 134217728, and a negative one is stored as 0. Custom parameters are cut instead,
  // so 7.9 gives 7. The velocity fields are unsigned, hence 1u for true and the full 4294967295.
  ExpectUploads(kEncorix, {
      {sensor, "Magnet Offset (deg)", 90, 16, 1024, 90.0},
      {sensor, "Magnet Offset (deg)", 10, 16, 114, 10.01953125},
      {sensor, "Magnet Offset (deg)", -10, 16, static_cast<uint32_t>(-114), -10.01953125},
      // Halves round away from zero: 0.5 count is 45/1024 degree.
      {sensor, "Magnet Offset (deg)", 45.0 / 1024, 16, 1, nullptr},
      {sensor, "Magnet Offset (deg)", -45.0 / 1024, 16, static_cast<uint32_t>(-1), nullptr},
      {sensor, "Magnet Offset (deg)", 1e12, 16, 0x7FFFFFFF, nullptr},
      {sensor, "Absolute Sensor Range", 1, 4, 1, 1},
      {sensor, "Sensor Initialization Strategy", 2, 8, 2, 2},
      {sensor, "Sensor Direction", true, 12, 1, true},
      {unit, "Sensor Coefficient", 0.087890625, 44, 11796480, 0.087890625},
      {unit, "Sensor Coefficient", 1.0, 44, 134217728, 1.0},
      {unit, "Sensor Coefficient", -1.0, 44, 0, 0.0},
      {unit, "Sensor Time Base", 2, 48, 2, 2},
      {"Custom Params", "Custom Param 0", -5, 28, static_cast<uint32_t>(-5), -5},
      {"Custom Params", "Custom Param 1", 7.9, 32, 7, 7},
      {"Advanced Sensor and Meas", "Velocity Period", true, 20, 1, 1u},
      {"Advanced Sensor and Meas", "Velocity Window", 4294967295u, 24, 0xFFFFFFFF, 4294967295u},
  });
  const json document = ZeroFieldDocument(kEncorix);
  json copy = document;
  // The kind has to be right for a zero word too, where the value alone would not show whether the
  // field is signed.
  EXPECT_TRUE(ConfigEntry(copy, "Advanced Sensor and Meas").at("Values").at("Velocity Period").is_number_unsigned());
  EXPECT_TRUE(ConfigEntry(copy, unit).at("Values").at("Unit String").is_string());
}

// Covers one field of each kind: text, scaled number, boolean, signed and unsigned integer. The
// boolean field is strict and refuses 1, although "Velocity Period" accepts true.
TEST(EncorixConfigGroup, WrongKindsAreRefusedAndLeaveTheImage) {
  ExpectRefused(kEncorix, "Unit Coefficient And String", "Unit String", 5);
  ExpectRefused(kEncorix, "Unit Coefficient And String", "Sensor Coefficient", true);
  ExpectRefused(kEncorix, "Integrated Sensor", "Magnet Offset (deg)", true);
  ExpectRefused(kEncorix, "Integrated Sensor", "Sensor Direction", 1);
  ExpectRefused(kEncorix, "Custom Params", "Custom Param 0", "x");
  ExpectRefused(kEncorix, "Advanced Sensor and Meas", "Velocity Window", json::array());
}

// Fills the whole image by hand, size and leading word included. The argument must hold at least
// eight bytes, because that many are copied from it without a check.
ConfigByteArray EncorixFixture(const std::string& unitBytes) {
  ConfigByteArray image;
  image.count = 52;
  SetImageWord(image, 0, 1);
  SetImageWord(image, 4, 0x80000001);   // "Absolute Sensor Range"
  SetImageWord(image, 8, 3);            // "Sensor Initialization Strategy"
  SetImageWord(image, 12, 1);           // "Sensor Direction"
  // As a signed word this is -32477 steps, almost eight turns of 4096, so the round trip also
  // shows that the offset is not wrapped into one turn.
  SetImageWord(image, 16, 0xFFFF8123);  // "Magnet Offset (deg)", negative counts
  SetImageWord(image, 20, 0xFFFFFFFE);  // "Velocity Period"
  SetImageWord(image, 24, 16);          // "Velocity Window"
  SetImageWord(image, 28, 0x7FFFFFFF);  // "Custom Param 0"
  SetImageWord(image, 32, 0xDEADBEEF);  // "Custom Param 1"
  // Bytes 36 to 43 hold the unit text, between "Custom Param 1" at 32 and the coefficient at 44.
  std::memcpy(image.data + 36, unitBytes.data(), 8);
  // Both the top and the lowest bit are set, so the value needs 32 significant bits; it would lose
  // the last one in a float, which has 24.
  SetImageWord(image, 44, 0xF0000001);  // "Sensor Coefficient"
  SetImageWord(image, 48, 0xFFFFFFFF);  // "Sensor Time Base"
  return image;
}

TEST(EncorixConfigGroup, ImageSurvivesTheDocumentByteForByte) {
  // The first text fills all eight bytes and leaves no room for a terminator. The second gives its
  // length, since a string built from the bare literal would stop before the zero byte.
  for (const std::string& unit : {std::string("______03"), std::string("Degrees\0", 8)}) {
    SCOPED_TRACE(unit);
    ExpectRoundTrip(kEncorix, EncorixFixture(unit));
  }
}

TEST(EncorixConfigGroup, InvalidUtf8UnitBytesStayInTheDocumentAndReplyAsReplacement) {
  // 0xC3 opens a two-byte UTF-8 sequence, and "(" cannot continue it, so the text is invalid from
  // its first byte. It is eight bytes long, as the fixture requires.
  const ConfigByteArray fixture = EncorixFixture("\xC3(ABCDEF");
  json document;
  ASSERT_EQ(ConfigBytesToJson(kEncorix, fixture, document), 0);
  EXPECT_EQ(ConfigEntry(document, "Unit Coefficient And String").at("Values").at("Unit String"), "\xC3(ABCDEF");
  ConfigByteArray image;
  // This upload uses the document in memory, not its text, so the raw byte is still there and the
  // image comes back unchanged.
  ASSERT_EQ(JsonToConfigBytes(kEncorix, document, image), 0);
  EXPECT_TRUE(SameImage(image, fixture));

  // Serialised as the diagnostics replies are: the bad byte becomes U+FFFD.
  const json reply = {{"Device", document}};
  std::string text;
  // By default dump throws on invalid UTF-8; the replace handler is what lets a reply with such a
  // unit text be written at all.
  ASSERT_NO_THROW(text = reply.dump(-1, ' ', false, json::error_handler_t::replace));
  json parsed;
  ASSERT_NO_THROW(parsed = json::parse(text));
  // Just the bad byte is replaced, by the three bytes of U+FFFD, and the seven after it stay. The
  // original byte cannot be recovered from the text, so the exact round trip holds for the
  // document alone.
  EXPECT_EQ(ConfigEntry(parsed["Device"], "Unit Coefficient And String").at("Values").at("Unit String"),
            "\xEF\xBF\xBD(ABCDEF");
}

// ---- Lanterix ---------------------------------------------------------------------------

TEST(LanterixConfigGroup, EmptyUploadAndTemplate) {
  ConfigByteArray image = FilledImage(0xAB);
  ASSERT_EQ(JsonToConfigBytes(kLanterix, json::parse(R"({"Configs": []})"), image), 0);
  EXPECT_EQ(image.count, 36);
  EXPECT_EQ(ImageWord(image, 0), 1u);
  for (size_t offset = 4; offset < 36; offset += 4) EXPECT_EQ(ImageWord(image, offset), 0u) << offset;
  EXPECT_EQ(image.data[36], 0xAB);

  // Type equals Name for both groups and contains a blank, which the test for skipped types below
  // relies on.
  ExpectTemplateEntries(ZeroFieldDocument(kLanterix),
                        {{"LED Control", "LED Control", 1, "Configures how the neoPixels are processed."},
                         {"Custom Params", "Custom Params", 2, "These are arbitrary values not used by the firmware."}});
}

TEST(LanterixConfigGroup, UploadedValuesTakeTheirWords) {
  const char* led = "LED Control";
  // Brightness is stored in steps of 1/256 and cut: 0.3 * 256 = 76.8 gives 76, which reads back as
  // 76 / 256 = 0.296875. A negative brightness gives 0. "LED Strip Type" is an integer field, so
  // true is stored and read back as 1, while the flags come back as booleans.
  ExpectUploads(kLanterix, {
      {led, "Maximum Brightness", 0.5, 16, 128, 0.5},
      {led, "Maximum Brightness", 0.3, 16, 76, 0.296875},
      {led, "Maximum Brightness", 1.0, 16, 256, 1.0},
      {led, "Maximum Brightness", -0.5, 16, 0, 0.0},
      {led, "LED Strip Type", true, 12, 1, 1},
      {led, "Disable LEDs When LOS", true, 20, 1, true},
      {led, "Disable Status LED When Active", true, 24, 1, true},
      {led, "VBat Output Behavior", -2, 28, static_cast<uint32_t>(-2), -2},
      {led, "V5 Enabled", true, 32, 1, true},
      // The custom parameters come first in the image.
      {"Custom Params", "Custom Param 0", 11, 4, 11, 11},
      {"Custom Params", "Custom Param 1", -12, 8, static_cast<uint32_t>(-12), -12},
  });
}

TEST(LanterixConfigGroup, WrongKindsAreRefusedAndForeignTypesSkipped) {
  ExpectRefused(kLanterix, "LED Control", "V5 Enabled", 1);
  ExpectRefused(kLanterix, "LED Control", "Maximum Brightness", true);
  ExpectRefused(kLanterix, "LED Control", "LED Strip Type", nullptr);
  ExpectRefused(kLanterix, "Custom Params", "Custom Param 1", "7");

  // The Drakmor's and Encorix's spelling, without the blank, names no group here.
  const json upload = json::parse(R"({"Configs": [{"Name": "Custom Params", "Type": "CustomParams",
      "Ordinal": 0, "Values": {"Custom Param 0": 5, "Custom Param 1": 6}}]})");
  ConfigByteArray image;
  // The unknown Type is skipped without an error, so 5 and 6 reach no word and the image equals
  // that of an empty upload.
  ASSERT_EQ(JsonToConfigBytes(kLanterix, upload, image), 0);
  EXPECT_TRUE(SameImage(image, ZeroFieldImage(kLanterix)));
}

TEST(LanterixConfigGroup, ImageSurvivesTheDocumentByteForByte) {
  ConfigByteArray fixture;
  fixture.count = 36;
  // Nine words make the 36 bytes. The custom parameters take the lowest and highest signed values,
  // and the brightness word is 0xFFFFFFFF, which reads as almost 16777216, far above 1.0, and must
  // come back without being limited to 1.0.
  const uint32_t words[] = {1, 0x80000000, 0x7FFFFFFF, 5, 0xFFFFFFFF, 1, 0, 0xFFFFFFFD, 1};
  for (size_t i = 0; i < std::size(words); ++i) SetImageWord(fixture, 4 * i, words[i]);
  ExpectRoundTrip(kLanterix, fixture);
  // The second pass turns the three flags over, so each is carried once as 0 and once as 1, and
  // swaps the brightness for the ordinary value 77.
  SetImageWord(fixture, 20, 0);
  SetImageWord(fixture, 24, 1);
  SetImageWord(fixture, 32, 0);
  SetImageWord(fixture, 16, 77);
  ExpectRoundTrip(kLanterix, fixture);
}

// ---- Auklin IMU -------------------------------------------------------------------------

TEST(AuklinIMUConfigGroup, InvertIsTheOnlyValueOfItsImage) {
  const json upload = json::parse(R"({"Configs": [{"Name": "General", "Type": "ConfigGroup", "Ordinal": 0,
      "Values": {"Invert": 1}}]})");
  // The image has 128 bytes but a single field: "Invert" sits in the last word, at 124, and the
  // words between it and the leading 1 stay 0.
  ConfigByteArray image = FilledImage(0xAB);
  ASSERT_EQ(JsonToConfigBytes(kAuklin, upload, image), 0);
  EXPECT_EQ(image.count, 128);
  EXPECT_EQ(ImageWord(image, 0), 1u);
  EXPECT_EQ(ImageWord(image, 124), 1u);
  for (size_t offset = 4; offset < 124; offset += 4) EXPECT_EQ(ImageWord(image, offset), 0u) << offset;
  EXPECT_EQ(image.data[128], 0xAB);

  // Other Types name no group of the IMU.
  for (const char* type : {"CustomParams", "General", "configgroup"}) {
    json other = upload;
    // The Name is still "General" here, so this shows that the Type picks the group, and that
    // letter case counts.
    other["Configs"][0]["Type"] = type;
    ConfigByteArray skipped;
    ASSERT_EQ(JsonToConfigBytes(kAuklin, other, skipped), 0) << type;
    EXPECT_EQ(ImageWord(skipped, 124), 0u) << type;
  }
  // An int field takes a boolean; a string or null is refused.
  json boolean = upload;
  boolean["Configs"][0]["Values"]["Invert"] = true;
  ConfigByteArray taken;
  ASSERT_EQ(JsonToConfigBytes(kAuklin, boolean, taken), 0);
  EXPECT_EQ(ImageWord(taken, 124), 1u);
  // Unlike true, which is taken as 1, these two kinds are not converted, not even the string that
  // holds a digit.
  for (const json& invert : {json("1"), json(nullptr)}) {
    json bad = upload;
    bad["Configs"][0]["Values"]["Invert"] = invert;
    ConfigByteArray untouched = FilledImage(0xC3, 17);
    const ConfigByteArray before = untouched;
    EXPECT_EQ(JsonToConfigBytes(kAuklin, bad, untouched), kInvalidJson) << invert;
    EXPECT_TRUE(SameImage(untouched, before)) << invert;
  }
}

TEST(AuklinIMUConfigGroup, DocumentGetsNoEntryAndTheTemplateLosesInvert) {
  ConfigByteArray image;
  image.count = 128;
  SetImageWord(image, 0, 1);
  SetImageWord(image, 124, 7);
  // Reading must neither create "Configs" in a null document nor touch an entry that is already
  // there, though the call still returns 0.
  for (const json& start : {json(nullptr), json::parse(R"({"Configs": [{"Name": "earlier"}]})")}) {
    json document = start;
    EXPECT_EQ(ConfigBytesToJson(kAuklin, image, document), 0);
    EXPECT_EQ(document, start);
  }
  // Its document holds no group, so what comes back is the zero-field image:
  // invert 0 survives, invert 7 does not.
  const json empty = json::parse(R"({"Configs": []})");
  json document = empty;
  ASSERT_EQ(ConfigBytesToJson(kAuklin, image, document), 0);
  ConfigByteArray back;
  // The 7 was never put into the document, so this upload has no group to read and gives 0 at word
  // 124.
  ASSERT_EQ(JsonToConfigBytes(kAuklin, document, back), 0);
  EXPECT_EQ(ImageWord(back, 124), 0u);
  SetImageWord(image, 124, 0);
  // With invert at 0 the image equals what an upload without groups writes, which is why this
  // round trip can match byte for byte.
  ExpectRoundTrip(kAuklin, image, empty);
}

}  // namespace
