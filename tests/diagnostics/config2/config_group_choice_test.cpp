// The config group road of the Brisant and Ombrel controllers, driven the way
// the config routes drive it: a config document in, an image out, and back.
#include "diagnostics/config2/config_group_choice.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/fixed_point.hpp"
#include "diagnostics/config2/motor_controller_group.hpp"

namespace {

using nlohmann::json;
using qorv::tarvane::diagnostics::config2::ConfigByteArray;
using qorv::tarvane::diagnostics::config2::ConfigBytesToJson;
using qorv::tarvane::diagnostics::config2::JsonToConfigBytes;
using qorv::tarvane::diagnostics::config2::MotorControllerGroup;
using qorv::tarvane::diagnostics::config2::MotorOutputGroup;
using qorv::tarvane::diagnostics::config2::RampRawToSeconds;

constexpr int kInvalidJson = -700;
constexpr int kInvalidModel = -135;
// Length in bytes of a Brisant or Ombrel image: 89 words of four bytes, the last one at offset
// 352.
constexpr size_t kImageSize = 356;

// The offset counts bytes, not words. Copying avoids any demand on alignment and reads the word in
// the host's byte order, just as SetWord writes it.
uint32_t Word(const ConfigByteArray& image, size_t offset) {
  uint32_t word = 0;
  std::memcpy(&word, image.data + offset, 4);
  return word;
}

void SetWord(ConfigByteArray& image, size_t offset, uint32_t word) { std::memcpy(image.data + offset, &word, 4); }

// An image whose every byte holds the pattern, with the used length set.
ConfigByteArray Filled(uint8_t pattern, int32_t count = 4096) {
  ConfigByteArray image;
  // The pattern covers the whole buffer whatever count says, so a test can tell bytes that were
  // written from bytes that were left alone.
  std::memset(image.data, pattern, sizeof image.data);
  image.count = count;
  return image;
}

// The whole buffer is compared, also beyond the used length. A conversion that writes past its
// image is therefore noticed even when count is right.
bool SameImage(const ConfigByteArray& a, const ConfigByteArray& b) {
  return a.count == b.count && std::memcmp(a.data, b.data, sizeof a.data) == 0;
}

// The image of an upload with no groups: every field zero.
ConfigByteArray ZeroFieldImage() {
  ConfigByteArray image;
  // EXPECT is used because ASSERT cannot stand in a function that returns a value. The fields are
  // zero but not all the words are: the four inverted flags are stored as 1 when they are false.
  EXPECT_EQ(JsonToConfigBytes("brisant", json::parse(R"({"Configs": []})"), image), 0);
  return image;
}

// An image that is zero apart from its kind word.
ConfigByteArray KindWordOnlyImage() {
  // This relies on a new ConfigByteArray holding zeros. Unlike ZeroFieldImage, it leaves the
  // inverted words at 0, so those flags read as true.
  ConfigByteArray image;
  image.count = kImageSize;
  SetWord(image, 0, 2);
  return image;
}

// The document a controller with every field zero reads as.
json ZeroFieldDocument(const char* model) {
  json document;
  EXPECT_EQ(ConfigBytesToJson(model, ZeroFieldImage(), document), 0);
  return document;
}

// Finds a group by name and returns a reference into the document, so that edits through it change
// the document itself. A missing name fails the test and yields a shared null value, which lets
// the caller go on without a dangling reference.
json& Group(json& document, const std::string& name) {
  for (json& entry : document.at("Configs")) {
    if (entry.at("Name") == name) return entry;
  }
  ADD_FAILURE() << "no group " << name;
  static json none;
  return none;
}

// For these flags the stored word is the opposite of the value in the document: true is written as
// 0 and false as 1.
std::set<std::string> InvertedFlags() {
  return {"Trajectory Interpolation Enable", "Neutral If Missing Remote Sensor Dur Closed Loop",
          "Neutral If Missing Remote Limit Switch", "Neutral If Missing Remote Soft Limit"};
}

TEST(ConfigGroupRoad, EmptyUploadWritesTheZeroFieldImageAndNothingPastIt) {
  // The buffer starts out full of 0xAB, so a word that the conversion forgets, or a byte it writes
  // past the end, can be seen.
  ConfigByteArray image = Filled(0xAB);
  ASSERT_EQ(JsonToConfigBytes("brisant", json::parse(R"({"Configs": []})"), image), 0);
  EXPECT_EQ(image.count, 356);
  EXPECT_EQ(Word(image, 0), 2u);
  // Offsets of the inverted flags' words. An absent group leaves its flags false, which for these
  // four means a stored 1.
  const std::set<size_t> invertedWords = {312, 320, 336, 340};
  for (size_t offset = 4; offset <= 352; offset += 4) {
    EXPECT_EQ(Word(image, offset), invertedWords.count(offset) ? 1u : 0u) << "word at " << offset;
  }
  for (size_t at = kImageSize; at < sizeof image.data; ++at) ASSERT_EQ(image.data[at], 0xAB) << "byte " << at;
}

TEST(ConfigGroupRoad, ZeroImageReadsAsTheOmbrelDocumentWithTheInvertedFlagsSet) {
  json document;
  ASSERT_EQ(ConfigBytesToJson("ombrel", KindWordOnlyImage(), document), 0);
  const json& configs = document.at("Configs");
  ASSERT_EQ(configs.size(), 14u);
  std::vector<int> sorts;
  for (const json& entry : configs) {
    sorts.push_back(entry.at("Sort").get<int>());
    // The Ombrel has no current limits. Its groups keep the sort numbers they have for a Brisant,
    // which leaves the gap at 1 in the list checked below.
    EXPECT_NE(entry.at("Name"), "Current Limit");
    for (const auto& [key, value] : entry.at("Values").items()) {
      if (value.is_boolean()) {
        EXPECT_EQ(value.get<bool>(), InvertedFlags().count(key) == 1) << key;
      } else {
        // JSON numbers compare by value across their kinds, so this one check covers integer and
        // floating-point fields alike.
        EXPECT_EQ(value, 0) << key;
      }
    }
  }
  EXPECT_EQ(sorts, (std::vector<int>{0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  // Group needs a document it may change, hence the copy of the one that configs refers to.
  json copy = document;
  const json& glidara = Group(copy, "Glidara").at("Values");
  ASSERT_TRUE(glidara.contains("Curve Strength"));
  EXPECT_TRUE(glidara.at("Curve Strength").is_number_integer());
  EXPECT_EQ(glidara.at("Curve Strength"), 0);
  // The image of an empty upload holds 1 in the inverted words, so it reads back
  // as all fields zero or false.
  const json zeroFields = ZeroFieldDocument("ombrel");
  for (const json& entry : zeroFields.at("Configs")) {
    for (const auto& [key, value] : entry.at("Values").items()) {
      EXPECT_EQ(value, value.is_boolean() ? json(false) : json(0)) << key;
    }
  }
  // Each field is written in its own JSON kind, whatever the template held.
  EXPECT_EQ(Group(copy, "Closed Loop").at("Values").at("PID 1 Polarity"), false);
  const json& slot = Group(copy, "Slot 1").at("Values");
  EXPECT_TRUE(slot.at("Loop Period Ms").is_number_unsigned());
  EXPECT_TRUE(slot.at("kP").is_number_float());
  const json& output = Group(copy, "Motor Output").at("Values");
  // The library counts unsigned numbers as integers too. The second condition is needed to show
  // that the field was stored as a signed one.
  EXPECT_TRUE(output.at("Neutral Mode").is_number_integer() && !output.at("Neutral Mode").is_number_unsigned());
  EXPECT_TRUE(output.at("Open Loop Ramp").is_number_float());
}

TEST(ConfigGroupRoad, BrisantDocumentHoldsTheFifteenGroupsAfterExistingEntries) {
  struct Row {
    const char* name;
    const char* type;
    int ordinal;
    const char* description;
  };
  const Row rows[] = {
      {"Motor Output", "MotorOutputGroup", 0, "Group of all configs relating to motor output"},
      {"Current Limit", "CurrentLimitGroup", 0, "Group of all configs relating to current limit"},
      {"Voltage Comp", "VoltageCompGroup", 0, "Group of all configs relating to current limit"},
      {"Hardware Limit Switches", "HardLimitSwitchGroup", 0, "Group of all configs relating to hardware limit switches"},
      {"Software Limit Switches", "SoftLimitSwitchGroup", 0, "Group of all configs relating to software limit switches"},
      {"Glidara", "GlidaraGroup", 0, "Group of all configs relating to PID 1"},
      {"Motion Profile", "MotionProfileGroup", 0, "Group of all configs relating to software limit switches"},
      {"Closed Loop", "ClosedLoopGroup", 0, "Group of all configs relating to slot 0"},
      {"Slot 0", "SlotGroup", 0, "Group of all configs relating to slot 0"},
      {"Slot 1", "SlotGroup", 1, "Group of all configs relating to slot 1"},
      {"Slot 2", "SlotGroup", 2, "Group of all configs relating to slot 2"},
      {"Slot 3", "SlotGroup", 3, "Group of all configs relating to slot 3"},
      {"Remote Sensor", "RemoteSensorGroup", 0, "Remote Filters"},
      {"Home Sensor", "HomeSensorGroup", 0, "Group of all configs relating to software limit switches"},
      {"Advanced Sensor and Meas", "AdvancedSensorMeas", 0,
       "Group of configs relating to advanced sensor features and filters"},
  };
  // An entry is already present, to show that the groups are appended and nothing is replaced.
  json document = json::parse(R"({"Configs": [{"Name": "earlier"}]})");
  ASSERT_EQ(ConfigBytesToJson("brisant", ZeroFieldImage(), document), 0);
  const json& configs = document.at("Configs");
  ASSERT_EQ(configs.size(), 16u);
  EXPECT_EQ(configs[0], json::parse(R"({"Name": "earlier"})"));
  for (size_t i = 0; i < std::size(rows); ++i) {
    // Index 0 is the earlier entry, so group i sits at i + 1. Sort still counts from 0, because it
    // follows the order of the groups and not the position in the array.
    const json& entry = configs[i + 1];
    EXPECT_EQ(entry.at("Name"), rows[i].name);
    EXPECT_EQ(entry.at("Type"), rows[i].type) << rows[i].name;
    EXPECT_EQ(entry.at("Ordinal"), rows[i].ordinal) << rows[i].name;
    EXPECT_EQ(entry.at("Sort"), static_cast<int>(i)) << rows[i].name;
    EXPECT_EQ(entry.at("Description"), rows[i].description) << rows[i].name;
    EXPECT_FALSE(entry.at("Values").empty()) << rows[i].name;
  }
}

TEST(ConfigGroupRoad, MotorOutputUploadWritesItsWordsAndReadsBackInDeviceSteps) {
  json document = ZeroFieldDocument("brisant");
  json& values = Group(document, "Motor Output")["Values"];
  values["Neutral Mode"] = 0;
  values["Neutral Deadband"] = 0.04;
  values["Open Loop Ramp"] = 0.5;
  values["Peak Forward Output"] = -0.3;
  values["Peak Reverse Output"] = -0.5;
  values["Nominal Forward Output"] = 1.0;
  values["Nominal Reverse Output"] = 0.5;
  ConfigByteArray image;
  ASSERT_EQ(JsonToConfigBytes("brisant", document, image), 0);
  // 0.04 * 1023 = 40.92, which is rounded to the nearest step, 41.
  EXPECT_EQ(Word(image, 132), 41u);
  // Ramp words run against the time: 0.5 s becomes 20, which reads back as 0.511 s, while 55 reads
  // as 0.186 s.
  EXPECT_EQ(Word(image, 124), 20u);
  // A forward output has no negative range, so -0.3 ends at 0. In the same way the positive
  // nominal reverse output ends at 0 in word 44.
  EXPECT_EQ(Word(image, 32), 0u);
  // -0.5 * 1023 = -511.5, rounded away from zero to -512 and stored in two's complement.
  EXPECT_EQ(Word(image, 40), 0xFFFFFE00u);
  EXPECT_EQ(Word(image, 36), 1023u);
  EXPECT_EQ(Word(image, 44), 0u);

  json readBack;
  ASSERT_EQ(ConfigBytesToJson("brisant", image, readBack), 0);
  const json& back = Group(readBack, "Motor Output").at("Values");
  EXPECT_DOUBLE_EQ(back.at("Open Loop Ramp").get<double>(), 0.511);
  // Reading divides the stored step by 1023, so the value returned is the nearest one the device
  // can hold and not exactly the -0.5 that was uploaded.
  EXPECT_DOUBLE_EQ(back.at("Peak Reverse Output").get<double>(), -512 / 1023.0);
  EXPECT_DOUBLE_EQ(back.at("Neutral Deadband").get<double>(), 41 / 1023.0);
  EXPECT_DOUBLE_EQ(back.at("Nominal Forward Output").get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(back.at("Peak Forward Output").get<double>(), 0.0);

  // The self-test text reads the output limits from the aggregate's fields.
  MotorControllerGroup group;
  ASSERT_EQ(group.FromBytes(image), 0);
  EXPECT_DOUBLE_EQ(group.motorOutput.peakReverseOutput, -512 / 1023.0);
  EXPECT_DOUBLE_EQ(group.motorOutput.nominalForwardOutput, 1.0);
}

TEST(ConfigGroupRoad, SlotEntryChangesOnlyTheSlotItsOrdinalPicks) {
  json document = ZeroFieldDocument("brisant");
  // The entry is copied out and uploaded on its own, so the other groups are absent and have to
  // keep their zero-field words.
  json slot = Group(document, "Slot 2");
  json& values = slot["Values"];
  values["kP"] = 1.0;
  values["kF"] = -0.5;
  values["Peak Output"] = 1.2;
  values["Loop Period Ms"] = 20.9;

  const ConfigByteArray zero = ZeroFieldImage();
  // An ordinal written as a floating-point number is accepted.
  slot["Ordinal"] = 2.0;
  ConfigByteArray image;
  ASSERT_EQ(JsonToConfigBytes("brisant", json{{"Configs", json::array({slot})}}, image), 0);
  for (size_t offset = 4; offset < kImageSize; offset += 4) {
    uint32_t want = Word(zero, offset);
    // Slot 2 starts at 136 + 2 * 36 = 208. kP of 1.0 becomes 4194304, or 2^22, and kF uses the
    // same scale with a sign: -0.5 gives -2097152, which is 0xFFE00000.
    if (offset == 208) want = 4194304;
    if (offset == 220) want = 0xFFE00000;
    // A peak output of 1.2 is limited to 1.0, or 1023 steps, and the period of 20.9 below loses
    // its fraction and becomes 20.
    if (offset == 236) want = 1023;
    if (offset == 240) want = 20;
    EXPECT_EQ(Word(image, offset), want) << "word at " << offset;
  }
  json readBack;
  ASSERT_EQ(ConfigBytesToJson("brisant", image, readBack), 0);
  EXPECT_DOUBLE_EQ(Group(readBack, "Slot 2").at("Values").at("kF").get<double>(), -0.5);
  EXPECT_DOUBLE_EQ(Group(readBack, "Slot 2").at("Values").at("Peak Output").get<double>(), 1.0);

  // An ordinal that names no slot, or is not a number, makes the entry count for nothing: the
  // upload still succeeds. A slot entry with no Ordinal at all is refused instead.
  for (const json& ordinal : {json("2"), json(4), json(-1), json(nullptr)}) {
    slot["Ordinal"] = ordinal;
    ConfigByteArray skipped;
    EXPECT_EQ(JsonToConfigBytes("brisant", json{{"Configs", json::array({slot})}}, skipped), 0) << ordinal;
    EXPECT_TRUE(SameImage(skipped, zero)) << ordinal;
  }
}

TEST(ConfigGroupRoad, UploadedValuesTakeTheirWords) {
  struct Case {
    const char* group;
    const char* key;
    json value;
    size_t offset;
    uint32_t word;
  };
  // The scales can be checked by hand: 12.0 * 256 = 3072 for the voltage and 0.5 * 65536 = 32768
  // for the sensor coefficient. Whole-number fields drop the fraction, so 64.9 gives 64, and a
  // boolean is taken as 1 for the loop period. At the limits, kP 2000 * 2^22 is more than 32 bits
  // hold and stops at 0xFFFFFFFF; kF is signed, and -600 * 2^22 stops at 0x80000000.
  const Case cases[] = {
      {"Voltage Comp", "Voltage Compensation Saturation", 12.0, 48, 3072},
      {"Home Sensor", "Clear Pos On Quad Index", true, 332, 1},
      {"Slot 0", "Loop Period Ms", true, 168, 1},
      {"Remote Sensor", "Neutral If Missing Remote Limit Switch", true, 336, 0},
      {"Hardware Limit Switches", "Limit Reverse Device ID", -3, 92, 0xFFFFFFFD},
      {"Hardware Limit Switches", "Limit Forward", 4294967295u, 8, 0xFFFFFFFF},
      {"Advanced Sensor and Meas", "Velocity Window", 64.9, 56, 64},
      {"Closed Loop", "PID 0 Primary Sensor Coefficient", 0.5, 72, 32768},
      // Values beyond a word saturate at the range the word is read back in.
      {"Motor Output", "Neutral Mode", 1e20, 4, 2147483647},
      {"Current Limit", "Peak Current Limit", -5, 112, 0},
      {"Current Limit", "Peak Current Limit", 1e12, 112, 4294967295u},
      {"Software Limit Switches", "Soft Limit Reverse Value", -1e12, 20, 0x80000000},
      {"Slot 1", "kP", 2000, 172, 0xFFFFFFFF},
      {"Slot 1", "kF", -600, 184, 0x80000000},
      {"Motor Output", "Open Loop Ramp", 1e-12, 124, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh zero-field document, so an earlier value cannot carry over
    // into the word being checked.
    json document = ZeroFieldDocument("brisant");
    Group(document, c.group)["Values"][c.key] = c.value;
    ConfigByteArray image;
    ASSERT_EQ(JsonToConfigBytes("brisant", document, image), 0) << c.key;
    EXPECT_EQ(Word(image, c.offset), c.word) << c.key << " " << c.value;
  }
}

TEST(ConfigGroupRoad, GroupNamedTwiceTakesTheLaterEntry) {
  json document = ZeroFieldDocument("brisant");
  json first = Group(document, "Voltage Comp");
  json second = first;
  first["Values"]["Voltage Compensation Saturation"] = 1.0;
  second["Values"]["Voltage Compensation Saturation"] = 2.0;
  ConfigByteArray image;
  ASSERT_EQ(JsonToConfigBytes("brisant", json{{"Configs", json::array({first, second})}}, image), 0);
  // 2.0 * 256 = 512. The first entry alone would have given 256.
  EXPECT_EQ(Word(image, 48), 512u);
}

// A 356-byte image whose every word holds a value its conversion keeps,
// distinct among the words of one kind and non-zero where it can be.
ConfigByteArray RoundTripFixture(bool currentLimits) {
  ConfigByteArray image;
  image.count = kImageSize;
  SetWord(image, 0, 2);
  // Multiplying the word's index by an odd number modulo 2^32 gives a different result for each
  // index, and zero only for index 0, which is the kind word and is not set this way.
  const auto spread = [](size_t offset) { return static_cast<uint32_t>(0x9E3779B9u * (offset / 4)); };
  // Words copied, or read as whole numbers (some scaled by a power of two).
  for (size_t offset : {4, 8, 12, 16, 48, 52, 56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96, 100, 104, 108, 284, 288,
                        292, 296, 300, 304, 308, 344, 348, 352}) {
    SetWord(image, offset, spread(offset));
  }
  // The smallest signed 32-bit number, to test the edge of that field's range.
  SetWord(image, 20, 0x80000000);  // "Soft Limit Reverse Value"
  // An Ombrel document has no current limits, so such words would come back as 0. The caller asks
  // for them only for a Brisant.
  if (currentLimits) {
    SetWord(image, 112, 0xFFFFFFFF);  // "Peak Current Limit"
    SetWord(image, 116, spread(116));
    SetWord(image, 120, spread(120));
  }
  // Flags, plain and inverted: both words present.
  for (size_t offset : {24, 280, 324, 332, 312, 336}) SetWord(image, offset, 1);
  // Among the inverted flags, 312 and 336 hold 1 and so read false, while 320 and 340 hold 0 and
  // read true. Both kinds of flag are thus seen in both states.
  for (size_t offset : {28, 316, 328, 320, 340}) SetWord(image, offset, 0);
  // Outputs: forward 1 to 1023, reverse -1023 to -1, deadband -1023 to 1023.
  SetWord(image, 32, 1023);
  // The lowest forward step here, opposite the 1023 above. The reverse outputs below must stay
  // negative, because a positive one would be cut to 0 and would not survive.
  SetWord(image, 36, 1);
  SetWord(image, 40, static_cast<uint32_t>(-1));
  SetWord(image, 44, static_cast<uint32_t>(-700));
  SetWord(image, 132, static_cast<uint32_t>(-300));
  // Ramps: 1 to 54, or 1023.
  SetWord(image, 124, currentLimits ? 54 : 1);
  // The ramp words are picked among those that survive the conversion to a time and back.
  SetWord(image, 128, currentLimits ? 1023 : 7);
  for (size_t slot = 0; slot < 4; ++slot) {
    // A slot takes nine words, 36 bytes. The four slots start at 136, 172, 208 and 244, and the
    // last ends where word 280 begins.
    const size_t base = 136 + 36 * slot;
    // Slot 0 carries the largest words, unsigned for kP and signed for kF. They have to pass
    // through a double and return without losing a bit.
    SetWord(image, base + 0, slot == 0 ? 0xFFFFFFFF : spread(base));  // kP
    SetWord(image, base + 4, spread(base + 4));
    SetWord(image, base + 8, spread(base + 8));
    SetWord(image, base + 12, slot == 0 ? 0x7FFFFFFF : spread(base + 12));  // kF, signed
    SetWord(image, base + 16, spread(base + 16));
    SetWord(image, base + 20, spread(base + 20));
    SetWord(image, base + 24, spread(base + 24));
    // Gives 1023, 923, 823 and 723, all within the range to which a peak output is limited.
    SetWord(image, base + 28, static_cast<uint32_t>(1023 - 100 * slot));  // "Peak Output"
    SetWord(image, base + 32, spread(base + 32));
  }
  return image;
}

TEST(ConfigGroupRoad, ImageSurvivesTheDocumentByteForByte) {
  for (const char* model : {"brisant", "ombrel"}) {
    SCOPED_TRACE(model);
    const ConfigByteArray fixture = RoundTripFixture(std::string(model) == "brisant");
    json document;
    ASSERT_EQ(ConfigBytesToJson(model, fixture, document), 0);
    // Straight back, and through the JSON text the route sends.
    for (const json& upload : {document, json::parse(document.dump())}) {
      // Starting from 0x5A and a count of 0 shows that every word and the length come from the
      // upload and not from what the array held before.
      ConfigByteArray image = Filled(0x5A, 0);
      ASSERT_EQ(JsonToConfigBytes(model, upload, image), 0);
      EXPECT_EQ(image.count, 356);
      for (size_t offset = 0; offset < kImageSize; offset += 4) {
        EXPECT_EQ(Word(image, offset), Word(fixture, offset)) << "word at " << offset;
      }
    }
  }
}

// The aggregates and the images their devices hold.
struct Family {
  const char* model;
  // Used length of the image in bytes, which the conversion has to report in count.
  int32_t size;
  // Value of the image's first word. It is not a key for the family, since a Brisant, an Ombrel
  // and a Drakmor share the 2.
  uint32_t kindWord;
};
constexpr Family kFamilies[] = {
    {"brisant", 356, 2}, {"ombrel", 356, 2},   {"drakmor vers. c", 412, 2},
    {"encorix", 52, 1},  {"lanterix", 36, 1}, {"auklin imu", 128, 1},
};

// An image of random words that the family's device can hold: its kind word,
// a Drakmor's quadrature-index word 0 (it has no index), an Encorix's unit
// text of printable characters (ended by a zero byte or by its room).
ConfigByteArray RandomDeviceImage(const Family& family, std::mt19937& random) {
  ConfigByteArray image;
  image.count = family.size;
  SetWord(image, 0, family.kindWord);
  // Nearly all of these words lie outside what a plain conversion would give back unchanged, which
  // is what makes the held image necessary in the test that uses them.
  for (int32_t offset = 4; offset < family.size; offset += 4) SetWord(image, offset, random());
  // Any other value here would have no field in the document to carry it.
  if (std::string_view(family.model).starts_with("drakmor")) SetWord(image, 332, 0);
  if (std::string_view(family.model) == "encorix") {
    // Lengths from 0 to 8 include an empty text and one that fills its room with no zero byte
    // behind it.
    const uint32_t length = random() % 9;
    // 0x20 + 0..94 gives the characters 0x20 to 0x7E. Everything after the text is zeroed, as
    // leftover random bytes there would not be part of the text.
    for (uint32_t i = 0; i < 8; ++i) image.data[36 + i] = i < length ? static_cast<uint8_t>(0x20 + random() % 95) : 0;
  }
  return image;
}

// The first word in which two images differ, as text.
std::string FirstDifference(const ConfigByteArray& got, const ConfigByteArray& want) {
  // The length is compared first, since images of different length are not worth comparing word by
  // word.
  if (got.count != want.count) return "length " + std::to_string(got.count) + ", not " + std::to_string(want.count);
  // Runs over the whole buffer like SameImage, so a difference past the used length is named as
  // well.
  for (size_t offset = 0; offset < sizeof got.data; offset += 4) {
    if (Word(got, offset) != Word(want, offset)) {
      return "word at " + std::to_string(offset) + ": " + std::to_string(Word(got, offset)) + ", not " +
             std::to_string(Word(want, offset));
    }
  }
  return "none";
}

TEST(ConfigGroupRoad, ADocumentSavedUnchangedOverTheDeviceImageLeavesEveryByte) {
  std::mt19937 random(106);  // seeded: a failure repeats
  for (const Family& family : kFamilies) {
    for (int round = 0; round < 100; ++round) {
      // The image the device is taken to hold. It is read into a document and also passed to the
      // save below, which uses it to keep the exact word of each value that was not edited.
      const ConfigByteArray held = RandomDeviceImage(family, random);
      json document;
      ASSERT_EQ(ConfigBytesToJson(family.model, held, document), 0) << family.model;
      // The Auklin IMU's document has no groups (it stays null): a document
      // without groups is what there is to save.
      const json upload = document.is_null() ? json{{"Configs", json::array()}} : json::parse(document.dump());
      // SameImage looks at the whole buffer, so the 0x5A has to be gone beyond the used length
      // too: the save takes over the held image in full, not just the family's words.
      ConfigByteArray image = Filled(0x5A, 0);
      ASSERT_EQ(JsonToConfigBytes(family.model, upload, held, image), 0) << family.model << ": " << upload.dump();
      ASSERT_TRUE(SameImage(image, held)) << family.model << ", image " << round << ": " << FirstDifference(image, held);
    }
  }
}

TEST(ConfigGroupRoad, AnOmbrelSaveKeepsWhatItsDocumentLacksAndEditedValuesTakeTheirConversion) {
  // Current limits are set although the Ombrel's document will not show them. They have to come
  // through the save from the held image.
  ConfigByteArray held = RoundTripFixture(true);
  SetWord(held, 124, 55);  // reads 0.186 s, which converts to 54
  json document;
  ASSERT_EQ(ConfigBytesToJson("ombrel", held, document), 0);
  json& output = Group(document, "Motor Output")["Values"];
  // Confirms the premise: the word 55 reads as exactly this time. Converting the time straight
  // back would give 54 and so change a value nobody edited.
  ASSERT_EQ(output["Open Loop Ramp"], 0.186);
  output["Neutral Deadband"] = 0.04;
  Group(document, "Closed Loop")["Values"]["Closed Loop Ramp"] = 0.5;

  ConfigByteArray image;
  ASSERT_EQ(JsonToConfigBytes("ombrel", document, held, image), 0);
  for (size_t offset = 0; offset < kImageSize; offset += 4) {
    uint32_t want = Word(held, offset);
    // The two edited fields take their converted words, 0.04 as 41 and 0.5 s as 20. All others,
    // among them the ramp word 55 and the current limits, stay as held.
    if (offset == 132) want = 41;
    if (offset == 128) want = 20;
    EXPECT_EQ(Word(image, offset), want) << "word at " << offset;
  }
  // From the values alone the Ombrel's document has nothing for the current
  // limits; the unedited ramp still finds the word that reads as its time.
  ConfigByteArray fromValues;
  // Without the held image the starting words are those of an empty array, so there is nothing to
  // preserve.
  ASSERT_EQ(JsonToConfigBytes("ombrel", document, fromValues), 0);
  EXPECT_EQ(Word(fromValues, 124), 55u);
  for (size_t offset : {112, 116, 120}) EXPECT_EQ(Word(fromValues, offset), 0u) << "word at " << offset;
}

TEST(ConfigGroupRoad, EveryRampWordOfTheDeviceSavesBackReadingTheSameTime) {
  MotorOutputGroup output;
  ConfigByteArray nothingHeld = ZeroFieldImage();
  ConfigByteArray held = ZeroFieldImage();
  // All 65536 values are tried, because rounding to a time goes wrong for single words such as 55
  // and not for whole ranges.
  for (uint32_t word = 0; word <= 0xFFFF; ++word) {
    output.openLoopRamp = RampRawToSeconds(word);
    // ToBytes looks at the word already in the image. Without this reset it would find the result
    // of the previous round there and the case of nothing held would no longer be tested.
    SetWord(nothingHeld, 124, 0);
    output.ToBytes(nothingHeld);
    // The times are compared here and not the words, since a word found from the time alone need
    // only read the same.
    ASSERT_EQ(RampRawToSeconds(Word(nothingHeld, 124)), output.openLoopRamp) << "word " << word;
    SetWord(held, 124, word);
    output.ToBytes(held);
    // With the original word in place it already reads as the wanted time, so it must be kept bit
    // for bit.
    ASSERT_EQ(Word(held, 124), word);
  }
}

TEST(ConfigGroupRoad, BytesPastTheUsedLengthReadAsZero) {
  const ConfigByteArray full = RoundTripFixture(true);
  // An empty, a negative and a partial length. At 100, the word at 92 to 95 is still inside and is
  // read, while the curve strength at 352 is outside and gives 0.
  for (const int32_t count : {0, -5, 100}) {
    ConfigByteArray image = full;
    image.count = count;
    MotorControllerGroup group;
    ASSERT_EQ(group.FromBytes(image), 0);
    EXPECT_EQ(group.glidara.curveStrength, 0) << count;
    EXPECT_EQ(group.hardLimitSwitch.limitReverseDeviceId, count == 100 ? static_cast<int32_t>(Word(full, 92)) : 0)
        << count;
  }
  ConfigByteArray oversized = full;
  // A count larger than the buffer must not lead to reads beyond it. The words inside are read as
  // usual.
  oversized.count = 100000;
  MotorControllerGroup group;
  ASSERT_EQ(group.FromBytes(oversized), 0);
  EXPECT_EQ(group.glidara.curveStrength, static_cast<int32_t>(Word(full, 352)));
}

TEST(ConfigGroupRoad, MalformedUploadIsRefusedAndLeavesTheImage) {
  // Each of these helpers starts from a valid document and spoils one thing, so a refusal can be
  // traced to that single change.
  const auto withValue = [](const char* group, const char* key, json value) {
    json document = ZeroFieldDocument("brisant");
    Group(document, group)["Values"][key] = std::move(value);
    return document;
  };
  const auto without = [](const char* group, const char* key) {
    json document = ZeroFieldDocument("brisant");
    Group(document, group)["Values"].erase(key);
    return document;
  };
  const auto withEntryKey = [](const char* group, const char* key, json value) {
    json document = ZeroFieldDocument("brisant");
    // A discarded value serves as the sign to remove the key, because null has to remain usable as
    // a real value.
    if (value.is_discarded()) {
      Group(document, group).erase(key);
    } else {
      // Sets a key of the entry itself, such as Type or Ordinal, whereas withValue reaches into
      // its Values.
      Group(document, group)[key] = std::move(value);
    }
    return document;
  };
  struct Case {
    const char* what;
    json upload;
  };
  const Case cases[] = {
      {"Type 5", json::parse(R"({"Configs": [{"Type": 5, "Values": {}}]})")},
      {"PID 1 Polarity 0", withValue("Closed Loop", "PID 1 Polarity", 0)},
      {"number for a bool field", withValue("Home Sensor", "Clear Pos On Forward Limit", 1)},
      {"boolean for a double field", withValue("Slot 0", "kP", true)},
      {"string for an int field", withValue("Motor Output", "Neutral Mode", "1")},
      {"string for a double field", withValue("Motor Output", "Open Loop Ramp", "0.5")},
      {"null for a uint field", withValue("Slot 3", "Loop Period Ms", nullptr)},
      {"no Neutral Mode", without("Motor Output", "Neutral Mode")},
      {"no Curve Strength", without("Glidara", "Curve Strength")},
      {"Values not an object", withEntryKey("Voltage Comp", "Values", json::array({12.0}))},
      {"no Values", withEntryKey("Voltage Comp", "Values", json(json::value_t::discarded))},
      {"no Type", withEntryKey("Voltage Comp", "Type", json(json::value_t::discarded))},
      {"slot without Ordinal", withEntryKey("Slot 1", "Ordinal", json(json::value_t::discarded))},
      {"no Configs", json::parse(R"({"Config": []})")},
      {"document not an object", json::parse(R"([{"Configs": []}])")},
      {"Configs a scalar", json::parse(R"({"Configs": 3})")},
      {"entry not an object", json::parse(R"({"Configs": [7]})")},
      {"PID 1 Polarity 0 for an Ombrel", [] {
         json document = ZeroFieldDocument("ombrel");
         Group(document, "Closed Loop")["Values"]["PID 1 Polarity"] = 0;
         return document;
       }()},
  };
  for (const Case& c : cases) {
    // The pattern and the odd length of 17 show whether anything was written before the fault was
    // found. The refused upload must leave both as they were.
    ConfigByteArray image = Filled(0xC3, 17);
    const ConfigByteArray before = image;
    EXPECT_EQ(JsonToConfigBytes("brisant", c.upload, image), kInvalidJson) << c.what;
    EXPECT_TRUE(SameImage(image, before)) << c.what;
  }
}

TEST(ConfigGroupRoad, UnknownTypesAndNullConfigsAreSkipped) {
  const ConfigByteArray zero = ZeroFieldImage();
  // The unknown entry does not even need Values, since its type is looked at first. Null and an
  // empty object count as no groups.
  for (const char* text : {R"({"Configs": [{"Type": "NoSuchGroup"}]})", R"({"Configs": null})",
                           R"({"Configs": {}})"}) {
    ConfigByteArray image;
    EXPECT_EQ(JsonToConfigBytes("ombrel", json::parse(text), image), 0) << text;
    // The zero image was made for a Brisant and is compared with an Ombrel's: with no groups
    // given, both families produce the same bytes.
    EXPECT_TRUE(SameImage(image, zero)) << text;
  }
}

TEST(ConfigGroupRoad, ModelWithoutAnAggregateTouchesNothing) {
  // Names are matched with regard to case and as unbroken text, so "Brisant" and "auk lin" find no
  // family.
  for (const char* model : {"Brisant", "", "gauge unit", "Drakmor vers. C", "auk lin"}) {
    ConfigByteArray image = Filled(0x11, 33);
    const ConfigByteArray before = image;
    // The entry gives the document something to lose, so a conversion that cleared or extended it
    // would be noticed.
    json document = json::parse(R"({"Configs": [1]})");
    const json documentBefore = document;
    EXPECT_EQ(JsonToConfigBytes(model, json::parse(R"({"Configs": []})"), image), kInvalidModel) << model;
    EXPECT_EQ(ConfigBytesToJson(model, before, document), kInvalidModel) << model;
    EXPECT_TRUE(SameImage(image, before)) << model;
    EXPECT_EQ(document, documentBefore) << model;
  }
  // The first family literal decides, and any text holding one is taken.
  json document;
  EXPECT_EQ(ConfigBytesToJson("brisant ombrel", ZeroFieldImage(), document), 0);
  EXPECT_EQ(document.at("Configs").size(), 15u);
  // Groups are appended to what is there. Without this reset the document would end up with 15 +
  // 14 = 29 entries.
  document = nullptr;
  EXPECT_EQ(ConfigBytesToJson("xx ombrel vers. 2", ZeroFieldImage(), document), 0);
  EXPECT_EQ(document.at("Configs").size(), 14u);
}

TEST(ConfigGroupRoad, ChoiceTakesTheFirstFamilyLiteralInTableOrder) {
  struct Case {
    const char* model;
    // The length identifies the choice, except between a Brisant and an Ombrel, which both use
    // 356; the test above separates those by their number of groups.
    int32_t length;  // of the chosen aggregate's image
  };
  const Case cases[] = {
      {"brisant", 356},          {"ombrel", 356},           {"drakmor x ombrel", 412},  {"brisant drakmor", 356},
      {"quellis", 412},          {"quellis ombrel", 412},   {"ombrel encorix", 356},    {"encorix vers. h", 52},
      {"encorix auklin", 52},    {"auklin imu", 128},       {"auklin lanterix", 128},   {"lanterix", 36},
  };
  for (const Case& c : cases) {
    // The count starts at 0, so the length compared below is the one the conversion set.
    ConfigByteArray image = Filled(0x77, 0);
    ASSERT_EQ(JsonToConfigBytes(c.model, json::parse(R"({"Configs": []})"), image), 0) << c.model;
    EXPECT_EQ(image.count, c.length) << c.model;
  }
}

TEST(ConfigGroupRoad, DocumentThatCannotTakeEntriesIsInvalidJson) {
  // A scalar under Configs, an array and a plain text have no place for groups. A null document is
  // different: other tests start from one and it becomes an object.
  for (const char* text : {R"({"Configs": 3})", R"([1, 2])", R"("text")"}) {
    json document = json::parse(text);
    EXPECT_EQ(ConfigBytesToJson("brisant", ZeroFieldImage(), document), kInvalidJson) << text;
  }
}

}  // namespace
