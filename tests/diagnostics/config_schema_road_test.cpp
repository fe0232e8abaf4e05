// The schema road of the config routes: the document chosen by the lower-cased
// model text, a device's element-list image into the "Configs" JSON and an
// upload back into an image, byte for byte.
#include "diagnostics/configdocs/config_schema_road.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/configdocs/config_schema_documents.hpp"
#include "tests/support/config_images.hpp"

namespace qorv::tarvane::diagnostics::config2 {
namespace {

using nlohmann::json;
using qorv::tarvane::testing::ConfigImage;
using qorv::tarvane::testing::UsedBytes;

// Tests the conversion between uploaded JSON and a config image made of a four-byte header and
// six-byte elements, a two-byte id followed by a four-byte value. The model text selects a
// description document; that document links group and entry names to ids and its markers decide
// how a raw value is read. The tests take the choice of document, each direction with its
// refusals, and finally full round trips. Images that will be written start out filled with a
// marker byte, so a refused conversion can be shown to leave them alone.
constexpr const char* kDrakmor = "drakmor vers. c";

// ---- Choosing a document ------------------------------------------------------------

TEST(SelectConfigSchema, TheLastMatchingTestChooses) {
  struct Case {
    const char* description;
    // Compared by address, which works because an accessor returns the same object on every call;
    // null means that no document fits.
    const json* document;
  };
  // Two texts match twice and show that the later test wins: "battery management system encorix"
  // gives the Encorix document and "drakmor skarn ev" the SkarnEv one. "auklin 2" falls back to
  // document A unless "vers. s" follows, and "quellis" shares the Drakmor document.
  const Case cases[] = {
      {"encorix vers. h", &GetEncorixConfigDescription()},
      {"Encorix vers. H", nullptr},  // not lower-cased
      {"auklin 2 vers. s", &GetBuiltinDescriptionB()},
      {"auklin 2 vers. c", &GetBuiltinDescriptionA()},
      {"auklin 2", &GetBuiltinDescriptionA()},
      {"battery management system", &GetBmsConfigDescription()},
      {"battery management system encorix", &GetEncorixConfigDescription()},
      {"drakmor vers. c", &GetDrakmorConfigDescription()},
      {"quellis", &GetDrakmorConfigDescription()},
      {"quellis vers. a", &GetDrakmorConfigDescription()},
      {"skarn ev", &GetSkarnEvConfigSchema()},
      {"drakmor skarn ev", &GetSkarnEvConfigSchema()},
      {"", nullptr},
      {"lumetra vers. a", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SelectConfigSchema(c.description), c.document) << '"' << c.description << '"';
    // The variant flag of the route's call is not looked at.
    EXPECT_EQ(SelectConfigSchema(c.description, true), c.document) << '"' << c.description << '"';
    EXPECT_EQ(SelectConfigSchema(c.description, false), c.document) << '"' << c.description << '"';
  }
}

// ---- JSON to image ------------------------------------------------------------------

// An image filled with a marker byte, so that untouched bytes show.
ConfigByteArray Untouched() {
  // A written image is 4 + 6n bytes long and so has an even count; 77 cannot come from a
  // conversion and shows that the count was left alone as well.
  ConfigByteArray image;
  std::fill(std::begin(image.data), std::end(image.data), uint8_t{0xA5});
  image.count = 77;
  return image;
}

// Looks at the entire array, not just the first count bytes, so a stray write further back is
// noticed too.
bool IsUntouched(const ConfigByteArray& image) {
  return image.count == 77 && std::all_of(std::begin(image.data), std::end(image.data),
                                          [](uint8_t byte) { return byte == 0xA5; });
}

// Gives a group just its name and values. The upload needs no type, ordinal or description, since
// the conversion takes ids and kinds from the document.
json Upload(const std::string& group, json values) {
  return {{"Configs", json::array({{{"Name", group}, {"Values", std::move(values)}}})}};
}

TEST(SchemaJsonToBytes, WritesTheUploadedValuesAsElements) {
  ConfigByteArray image = Untouched();
  ASSERT_EQ(SchemaJsonToBytes(kDrakmor, Upload("Custom Params", {{"Custom Param 0", 5}}), image), StatusCode::OK);
  // Four header bytes, then id and value with the low byte first: 0x36 0x03 is 0x0336 = 822, the
  // id of "Custom Param 0", and 5 fills four bytes. That makes the count 4 + 6 = 10.
  EXPECT_EQ(UsedBytes(image), (std::vector<uint8_t>{0x0D, 0, 0, 0, 0x36, 0x03, 0x05, 0, 0, 0}));
  EXPECT_EQ(image.count, 10);

  // An integer config truncates a floating upload toward zero.
  ASSERT_EQ(SchemaJsonToBytes(kDrakmor, Upload("Custom Params", {{"Custom Param 0", 2.9}}), image), StatusCode::OK);
  // The same image is used again and still holds one element, so a conversion replaces the earlier
  // content and does not append to it.
  EXPECT_EQ(UsedBytes(image), (std::vector<uint8_t>{0x0D, 0, 0, 0, 0x36, 0x03, 0x02, 0, 0, 0}));

  // The same name in another group is another config.
  ASSERT_EQ(SchemaJsonToBytes(kDrakmor, Upload("Differential Sensors", {{"Remote Sensor ID", 3}}), image),
            StatusCode::OK);
  // 0xD6 0x08 is 2262, the id under "Differential Sensors". "Feedback" has an entry of the same
  // name with id 2175, so a lookup by entry name alone could write the wrong config.
  EXPECT_EQ(UsedBytes(image), (std::vector<uint8_t>{0x0D, 0, 0, 0, 0xD6, 0x08, 0x03, 0, 0, 0}));

  // The route's form, flag ignored.
  ConfigByteArray viaRoute = Untouched();
  ASSERT_EQ(SchemaJsonToBytes(kDrakmor, Upload("Differential Sensors", {{"Remote Sensor ID", 3}}), true, viaRoute),
            StatusCode::OK);
  EXPECT_EQ(UsedBytes(viaRoute), UsedBytes(image));
}

TEST(SchemaJsonToBytes, RefusesWhatItCannotWriteAndLeavesTheImage) {
  struct Case {
    const char* what;
    const char* description;
    json upload;
    StatusCode status;
  };
  // A model without a document gives InvalidModel; faults in the upload give InvalidParamValue. An
  // upload in which no name matches is refused and does not become a bare header. The string
  // "true" is not converted to a boolean, and "configs" in lower case does not count as "Configs".
  const Case cases[] = {
      {"no document", "lumetra", Upload("Custom Params", {{"Custom Param 0", 5}}), StatusCode::InvalidModel},
      {"empty description", "", Upload("Custom Params", {{"Custom Param 0", 5}}), StatusCode::InvalidModel},
      {"no name matches", kDrakmor, Upload("Custom Params", {{"Custom Param 9", 5}}),
       StatusCode::InvalidParamValue},
      {"name in another group", kDrakmor, Upload("Audio", {{"Custom Param 0", 5}}), StatusCode::InvalidParamValue},
      {"string for a boolean", kDrakmor, Upload("Motor Output", {{"Inverted", "true"}}),
       StatusCode::InvalidParamValue},
      {"no Configs", kDrakmor, json{{"configs", json::array()}}, StatusCode::InvalidParamValue},
      {"group without Name", kDrakmor,
       json{{"Configs", json::array({{{"Values", {{"Custom Param 0", 5}}}}})}}, StatusCode::InvalidParamValue},
      {"group without Values", kDrakmor, json{{"Configs", json::array({{{"Name", "Custom Params"}}})}},
       StatusCode::InvalidParamValue},
      {"not an object", kDrakmor, json::array({1, 2}), StatusCode::InvalidParamValue},
  };
  for (const Case& c : cases) {
    ConfigByteArray image = Untouched();
    EXPECT_EQ(SchemaJsonToBytes(c.description, c.upload, image), c.status) << c.what;
    // Holds the conversion to checking the upload before it writes: a caller's image and its count
    // survive a refusal.
    EXPECT_TRUE(IsUntouched(image)) << c.what;
  }
}

// ---- Image to JSON ------------------------------------------------------------------

TEST(SchemaBytesToJson, GivesEveryGroupWithTheValuesTheImageHolds) {
  json out;
  // Raw 2 for a boolean reads as true, so the value does not have to be exactly 1.
  ASSERT_EQ(SchemaBytesToJson(kDrakmor, ConfigImage({{2155, 2}}), out), StatusCode::OK);
  // Refers into out, so it must not be used after the next conversion has replaced that document.
  const json& configs = out.at("Configs");
  ASSERT_EQ(configs.size(), 18u);
  EXPECT_EQ(configs[0].dump(),
            R"({"Description":"These settings are typically always applied.  Note \"Duty Cycle Neutral Deadband\" )"
            R"(and \"Neutral Mode\" are not used during Torque-Current control as this is a unique control method.",)"
            R"("Name":"Motor Output","Ordinal":0,"Sort":0,"Type":"","Values":{"Inverted":true}})");
  // Groups without a value in the image stay in the list with null Values, which keeps the group
  // indexes the same for any image of a model.
  for (size_t g = 1; g < configs.size(); ++g) EXPECT_TRUE(configs[g].at("Values").is_null()) << g;

  ASSERT_EQ(SchemaBytesToJson(kDrakmor, ConfigImage({{2159, 0x3F800000}}), out), StatusCode::OK);
  // 0x3F800000 holds the float bits of 1.0. The value is reinterpreted as a float here and not
  // converted as an integer.
  EXPECT_EQ(out["Configs"][0]["Values"].dump(), R"({"Duty Cycle Neutral Deadband":1.0})");

  // One name in two groups, told apart by the group; the route's form with its flag.
  ASSERT_EQ(SchemaBytesToJson(kDrakmor, ConfigImage({{2262, 4}, {2175, 9}}), false, out), StatusCode::OK);
  // Id 2262 comes first in the image, yet "Feedback" with 2175 is listed first: the document sets
  // the order of groups, not the elements.
  EXPECT_EQ(out["Configs"][7]["Name"], "Feedback");
  EXPECT_EQ(out["Configs"][7]["Values"].dump(), R"({"Remote Sensor ID":9})");
  EXPECT_EQ(out["Configs"][8]["Name"], "Differential Sensors");
  EXPECT_EQ(out["Configs"][8]["Values"].dump(), R"({"Remote Sensor ID":4})");

  // Of a repeated id the first element counts; a partial last element is ignored.
  ConfigByteArray partial = ConfigImage({{822, 7}, {822, 8}, {823, 1}});
  // Three elements take 4 + 18 = 22 bytes. With 21 the last one has five of its six bytes, so id
  // 823 must not appear below.
  partial.count -= 1;
  ASSERT_EQ(SchemaBytesToJson(kDrakmor, partial, out), StatusCode::OK);
  EXPECT_EQ(out["Configs"][16]["Values"].dump(), R"({"Custom Param 0":7})");
}

TEST(SchemaBytesToJson, AHeaderAloneGivesNoValues) {
  json out;
  // An image without elements is valid and succeeds, unlike an upload without a matching name,
  // which is refused.
  ASSERT_EQ(SchemaBytesToJson("skarn ev", ConfigImage({}), out), StatusCode::OK);
  ASSERT_EQ(out.at("Configs").size(), 5u);
  for (const json& group : out["Configs"]) EXPECT_TRUE(group.at("Values").is_null()) << group.dump();
  EXPECT_EQ(out["Configs"][3].dump(),
            R"({"Description":"","Name":"General","Ordinal":0,"Sort":0,"Type":"","Values":null})");
}

TEST(SchemaBytesToJson, RefusesImagesItCannotRead) {
  // A recognizable content that shows whether a refused model has touched the output.
  const json before = {{"kept", 1}};
  json out = before;
  EXPECT_EQ(SchemaBytesToJson("lumetra", ConfigImage({{822, 1}}), out), StatusCode::InvalidModel);
  EXPECT_EQ(out, before);
  EXPECT_EQ(SchemaBytesToJson("", ConfigImage({{822, 1}}), out), StatusCode::InvalidModel);
  EXPECT_EQ(out, before);

  EXPECT_EQ(SchemaBytesToJson(kDrakmor, ConfigImage({{822, 1}}, 13, 3), out), StatusCode::InvalidParamValue);
  ConfigByteArray negative = ConfigImage({{822, 1}});
  // A negative length has to be refused before it is used as a size, where it would turn into a
  // huge unsigned number.
  negative.count = -5;
  EXPECT_EQ(SchemaBytesToJson(kDrakmor, negative, out), StatusCode::InvalidParamValue);
  // With 12 as second argument, where the refused image further up passes 13, the status is a
  // different one, so a caller can tell this apart from a malformed image.
  EXPECT_EQ(SchemaBytesToJson(kDrakmor, ConfigImage({{822, 1}}, 12), out), StatusCode::FirmwareVersNotCompatible);
}

// A used length beyond the image's 4096 bytes reads the 4096 bytes alone: the
// header and 682 elements, the last one of them kept.
TEST(SchemaBytesToJson, ReadsNoFurtherThanTheImage) {
  // 4 + 682 * 6 = 4096 fills the image exactly. The filler id 1 is not in the Drakmor document,
  // whose lowest id is 822, so these elements add no values.
  std::vector<std::pair<uint16_t, uint32_t>> elements(682, {1, 0});
  // This element takes the last six bytes, 4090 to 4095. Finding 42 proves that reading goes right
  // to the end of the image.
  elements.back() = {822, 42};
  ConfigByteArray image = ConfigImage(elements);
  ASSERT_EQ(image.count, 4096);
  // Claims about a billion bytes; a reader that trusted this count would run far past the array.
  image.count = 1 << 30;
  json out;
  ASSERT_EQ(SchemaBytesToJson(kDrakmor, image, out), StatusCode::OK);
  EXPECT_EQ(out["Configs"][16]["Values"].dump(), R"({"Custom Param 0":42})");
}

// ---- Round trips --------------------------------------------------------------------

struct RoundTripCase {
  const char* name;
  // Already in lower case, since the selection does not match capitals.
  const char* description;
  const json& (*document)();
  // Four header bytes plus six per document entry: Drakmor has 90 entries, hence 544, and Encorix
  // has 5, hence 34.
  int32_t length;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

// One element per document id, ascending, each with a raw value its marker
// keeps: booleans 0 or 1, any integer, float bits other than NaN.
std::vector<std::pair<uint16_t, uint32_t>> EveryConfig(const json& document) {
  std::vector<std::pair<uint16_t, const json*>> ids;
  for (const json& group : document.at("Configs")) {
    for (const json& entry : group.at("Definitions")) {
      // Keeps pointers to the markers instead of copies; they stay valid because the document
      // passed in outlives this function.
      ids.emplace_back(entry.at("Number").get<uint16_t>(), &entry.at("Format"));
    }
  }
  // The conversion back writes ascending ids, so the bytes match only if this image is sorted as
  // well. Document order would not do: AuklinB lists 822 and 823 last although they are its lowest
  // ids.
  std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // As signed numbers -1, the largest and the smallest 32-bit integer, and 5, so a lost sign or a
  // narrowed type changes the bytes.
  const uint32_t integers[] = {0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 5};
  // Negative zero, 0.1, the smallest subnormal, -123.456 and the largest finite float. NaN is left
  // out because the library dumps it as null and the value would be lost in text.
  const uint32_t floats[] = {0x80000000, 0x3DCCCCCD, 0x00000001, 0xC2F6E979, 0x7F7FFFFF};
  std::vector<std::pair<uint16_t, uint32_t>> elements;
  for (size_t i = 0; i < ids.size(); ++i) {
    const json& format = *ids[i].second;
    // The index in the sorted list picks the value, so neighbours of one kind differ. Booleans
    // keep to 0 and 1 because a raw 2 would read as true and come back as 1.
    const uint32_t raw = format.is_boolean()          ? static_cast<uint32_t>(i % 2)
                         : format.is_number_integer() ? integers[i % std::size(integers)]
                                                      : floats[i % std::size(floats)];
    elements.emplace_back(ids[i].first, raw);
  }
  return elements;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, ImageToJsonAndBackGivesTheSameBytes) {
  const RoundTripCase& c = GetParam();
  const ConfigByteArray image = ConfigImage(EveryConfig(c.document()));
  // Fails early if the document gained or lost an entry, before the conversions are blamed for a
  // difference in length.
  ASSERT_EQ(image.count, c.length);

  json converted;
  ASSERT_EQ(SchemaBytesToJson(c.description, image, converted), StatusCode::OK);
  ConfigByteArray back;
  ASSERT_EQ(SchemaJsonToBytes(c.description, converted, back), StatusCode::OK);
  EXPECT_EQ(back.count, c.length);
  // Equal bytes show that no element was lost, added, reordered or rounded on the way through
  // JSON.
  EXPECT_EQ(UsedBytes(back), UsedBytes(image));

  // Also as the tool sends it: dumped to text and parsed again.
  const json parsed = json::parse(converted.dump());
  // Parsing stores non-negative integers as number_unsigned, so the upload side has to accept that
  // kind too, and floats must survive being printed as decimal text.
  ConfigByteArray fromText;
  ASSERT_EQ(SchemaJsonToBytes(c.description, parsed, fromText), StatusCode::OK);
  EXPECT_EQ(UsedBytes(fromText), UsedBytes(image));
}

INSTANTIATE_TEST_SUITE_P(SchemaRoad, RoundTrip,
                         ::testing::Values(RoundTripCase{"Drakmor", kDrakmor, &GetDrakmorConfigDescription, 544},
                                           RoundTripCase{"Encorix", "encorix vers. h", &GetEncorixConfigDescription,
                                                         34},
                                           RoundTripCase{"Bms", "battery management system",
                                                         &GetBmsConfigDescription, 166},
                                           RoundTripCase{"AuklinA", "auklin 2", &GetBuiltinDescriptionA, 70},
                                           RoundTripCase{"AuklinB", "auklin 2 vers. s", &GetBuiltinDescriptionB, 70},
                                           RoundTripCase{"SkarnEv", "skarn ev", &GetSkarnEvConfigSchema, 142}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qorv::tarvane::diagnostics::config2
