// Config-schema conversions: an element-list image into the "Configs" document
// by the kinds of the schema's Formats, and an uploaded document back into image
// bytes.
#include "configs/config_schema_json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/config_images.hpp"
#include "tests/support/config_schema_fixture.hpp"

namespace qorv::tarvane::config2 {
namespace {

using nlohmann::json;
using qorv::tarvane::testing::ConfigSchemaFixture;
using qorv::tarvane::testing::ElementImage;
using qorv::tarvane::testing::SchemaDefinition;

// A negative count means the whole image; a smaller count makes the decoder see only a prefix of
// it.
json Decode(const std::vector<uint8_t>& image, const json& schema = ConfigSchemaFixture(), int count = -1) {
  json out;
  // EXPECT does not end the function, so a failing decode still returns whatever the call left in
  // out.
  const StatusCode status =
      ConfigValuesToJson(image.data(), count < 0 ? static_cast<int>(image.size()) : count, schema, out);
  EXPECT_EQ(status, StatusCode::OK);
  return out;
}

// ---- ConfigValuesToJson -------------------------------------------------------------

TEST(ConfigValuesToJson, AHeaderAloneGivesEveryGroupWithoutValues) {
  // No element supplies a value here, yet both groups of the schema appear, each with a null
  // "Values" instead of an empty object.
  const json out = Decode(ElementImage({}));
  ASSERT_EQ(out.at("Configs").size(), 2u);
  // The text comparison also fixes the member set: the group's own members are carried over in
  // sorted key order, and its "Definitions" are not among them.
  EXPECT_EQ(out["Configs"][0].dump(),
            R"({"Description":"Motor output","Name":"Motor","Ordinal":0,"Sort":1,"Type":"MotorGroup","Values":null})");
  EXPECT_EQ(out["Configs"][1].at("Name"), "Custom");
  EXPECT_TRUE(out["Configs"][1].at("Values").is_null());

  // An empty group list comes out as null, not as an empty array.
  const json noGroups = Decode(ElementImage({}), {{"Configs", json::array()}});
  EXPECT_EQ(noGroups, json({{"Configs", nullptr}}));
}

TEST(ConfigValuesToJson, ReadsWholeElementsAndTheFirstOfAnId) {
  const std::vector<uint8_t> image = ElementImage({{822, 7}, {822, 9}});
  // The header takes 4 bytes and an element 6, so 9 bytes end one short of the first element,
  // which is then ignored without an error.
  EXPECT_TRUE(Decode(image, ConfigSchemaFixture(), 9)["Configs"][1]["Values"].is_null());
  // 10 bytes hold exactly one element. The full 16 bytes add a second 822 with the value 9, which
  // does not replace the 7.
  EXPECT_EQ(Decode(image, ConfigSchemaFixture(), 10)["Configs"][1]["Values"], json({{"Param0", 7}}));
  EXPECT_EQ(Decode(image)["Configs"][1]["Values"], json({{"Param0", 7}}));
}

TEST(ConfigValuesToJson, ReadsEachValueByTheKindOfItsFormat) {
  // Any nonzero raw value is true for a boolean, as the 5 shows. 0xFFFFFFFF gives -1 for a signed
  // Format but is capped at 2147483647 for an unsigned one. Text is read from the lowest byte up
  // to the first zero: 0x43004241 holds A, B, zero, C and gives "AB".
  const json out = Decode(ElementImage({{2155, 5},
                                        {2158, 0xFFFFFFFF},
                                        {2164, std::bit_cast<uint32_t>(1.5f)},
                                        {822, 0xFFFFFFFE},
                                        {823, 0xFFFFFFFF},
                                        {900, 0x43004241}}));
  const json& motor = out["Configs"][0]["Values"];
  EXPECT_EQ(motor.dump(), R"({"Inverted":true,"Neutral Mode":-1,"Peak Forward":1.5})");
  const json& custom = out["Configs"][1]["Values"];
  EXPECT_EQ(custom.dump(), R"({"Count":2147483647,"Label":"AB","Param0":-2})");
  // The dumped text looks the same for signed and unsigned numbers, so the kinds are checked
  // apart. is_number_integer is true for both, hence the second condition on "Param0".
  EXPECT_TRUE(custom["Count"].is_number_unsigned());
  EXPECT_TRUE(custom["Param0"].is_number_integer() && !custom["Param0"].is_number_unsigned());
}

TEST(ConfigValuesToJson, DefinitionNumbersSelectSixteenBitIds) {
  json schema = ConfigSchemaFixture();
  json& definitions = schema["Configs"][0]["Definitions"];
  // Cut to 16 bits this would be 0, and the image does hold an element with id 0. The definition
  // must be left out instead of picking up that element.
  definitions[0]["Number"] = 65536;  // never the element of id 0
  definitions[1]["Number"] = true;   // id 1
  definitions[2]["Number"] = 822.7;  // id 822
  // Only the second and third definitions find their elements: id 1 gives 2, and 822.7 is cut to
  // 822 and gives 2.0.
  const json out = Decode(ElementImage({{0, 1}, {1, 2}, {822, std::bit_cast<uint32_t>(2.0f)}}), schema);
  EXPECT_EQ(out["Configs"][0]["Values"], json({{"Neutral Mode", 2}, {"Peak Forward", 2.0}}));
}

TEST(ConfigValuesToJson, BadImagesAndSchemasLeaveOutEmptied) {
  const std::vector<uint8_t> image = ElementImage({{822, 7}});
  struct Case {
    json out;
    json emptied;
  };
  // Each pair gives an earlier content of out and what a failed call leaves of it: the kind stays
  // and the content becomes that kind's empty or zero value.
  const Case outs[] = {{{{"Old", 1}}, json::object()}, {json::array({1}), json::array()}, {"text", ""},
                       {true, false},                  {7.5, 0.0},                          {nullptr, nullptr}};
  for (const Case& c : outs) {
    json out = c.out;
    // Three bytes are fewer than the 4-byte header.
    EXPECT_EQ(ConfigValuesToJson(image.data(), 3, ConfigSchemaFixture(), out), StatusCode::InvalidParamValue);
    EXPECT_EQ(out, c.emptied);
    // Equality alone would let an integer 0 pass for 0.0, because json compares numbers across
    // their kinds.
    EXPECT_EQ(out.type(), c.emptied.type());
    out = c.out;
    // An image built with 12 as the second argument is long enough to read, yet it is refused with
    // a status of its own, and out is emptied all the same.
    const std::vector<uint8_t> twelve = ElementImage({{822, 7}}, 12);
    EXPECT_EQ(ConfigValuesToJson(twelve.data(), static_cast<int>(twelve.size()), ConfigSchemaFixture(), out),
              StatusCode::FirmwareVersNotCompatible);
    EXPECT_EQ(out, c.emptied);
  }
  json out = {{"Old", 1}};
  EXPECT_EQ(ConfigValuesToJson(nullptr, 10, ConfigSchemaFixture(), out), StatusCode::InvalidParamValue);

  // A JSON error anywhere gives no partial document.
  json numberName = ConfigSchemaFixture();
  // The faults sit in the second group, so the first group may already have been converted when
  // the error comes up. None of it may remain in out.
  numberName["Configs"][1]["Definitions"][2]["Name"] = 5;
  json stringNumber = ConfigSchemaFixture();
  stringNumber["Configs"][1]["Definitions"][0]["Number"] = "822";
  json definitionNotObject = ConfigSchemaFixture();
  definitionNotObject["Configs"][1]["Definitions"].push_back(1);
  for (const json& schema : {numberName, stringNumber, definitionNotObject, json::object()}) {
    // Refilled for each schema, since the call before has emptied it and a later one could not
    // show that it empties too.
    out = {{"Old", 1}};
    EXPECT_EQ(ConfigValuesToJson(image.data(), static_cast<int>(image.size()), schema, out),
              StatusCode::InvalidParamValue)
        << schema.dump();
    EXPECT_EQ(out, json::object());
  }
  out = json::array({1});  // cannot take a "Configs" member
  EXPECT_EQ(ConfigValuesToJson(image.data(), static_cast<int>(image.size()), ConfigSchemaFixture(), out),
            StatusCode::InvalidParamValue);
  EXPECT_EQ(out, json::array());
}

// ---- RawValueToJson -----------------------------------------------------------------

TEST(RawValueToJson, TheFormatKindDecides) {
  struct Case {
    json format;
    uint32_t raw;
    json value;
  };
  // The same bits read differently: 1065353216 is 0x3F800000, so a float Format gives 1.0 and an
  // integer Format the number itself. Four nonzero bytes give four characters without needing a
  // zero at the end. A Format of null, object, array or binary kind gives the integer 0 whatever
  // the raw value.
  const Case cases[] = {
      {json(1), 1065353216, 1065353216},
      {json::parse("1"), 1065353216, std::uint32_t{1065353216}},  // a parsed 1 is unsigned
      {json(1.0), 1065353216, 1.0},
      {json(std::uint32_t{0}), 0xFFFFFFFF, std::uint32_t{2147483647}},
      {json(std::uint32_t{0}), 2147483647, std::uint32_t{2147483647}},
      {json(std::int32_t{0}), 0xFFFFFFFF, -1},
      {json(true), 0xFFFFFFFF, true},
      {json(false), 0, false},
      {json(""), 0x43004241, "AB"},
      {json(""), 0x44434241, "ABCD"},
      {json(""), 0, ""},
      {json(nullptr), 5, 0},
      {json::object(), 5, 0},
      {json::array(), 5, 0},
      {json::binary({1}), 5, 0},
  };
  for (const Case& c : cases) {
    const json value = RawValueToJson(c.format, c.raw);
    EXPECT_EQ(value, c.value) << c.format.dump() << " " << c.raw;
    // json treats 1, 1u and 1.0 as equal, so only the type check shows that the Format chose the
    // right kind.
    EXPECT_EQ(value.type(), c.value.type()) << c.format.dump() << " " << c.raw;
  }
}

// ---- MergeConfigValues and JsonValueToRaw --------------------------------------------

json Upload(const json& groups) { return {{"Configs", groups}}; }

// Serves only uploads that must succeed; the refused ones call MergeConfigValues directly to look
// at the status and at the untouched out.
std::vector<uint8_t> Merge(const json& uploaded, const json& schema = ConfigSchemaFixture()) {
  std::vector<uint8_t> out;
  EXPECT_EQ(MergeConfigValues(schema, uploaded, out), StatusCode::OK) << uploaded.dump();
  return out;
}

TEST(MergeConfigValues, OneValueGivesTenBytes) {
  // The first four bytes are the header. 0x6E, 0x08 is the id 2158 (0x086E) with the low byte
  // first, and the value 1 follows in four bytes, also low byte first.
  EXPECT_EQ(Merge(Upload({{{"Name", "Motor"}, {"Values", {{"Neutral Mode", 1}}}}})),
            (std::vector<uint8_t>{0x0D, 0, 0, 0, 0x6E, 0x08, 1, 0, 0, 0}));
}

TEST(MergeConfigValues, EmitsIdsAscendingWhateverTheOrder) {
  const json uploaded = Upload({{{"Name", "Custom"}, {"Values", {{"Param0", -2}, {"Label", "ab"}}}, {"Sort", 0}},
                                {{"Name", "Motor"}, {"Values", {{"Peak Forward", true}, {"Inverted", false}}}}});
  // -2 becomes 0xFFFFFFFE, "ab" becomes 0x6261 with the first letter lowest, and true for a float
  // Format becomes the bits of 1.0f.
  const std::vector<uint8_t> expected = ElementImage(
      {{822, 0xFFFFFFFE}, {900, 0x6261}, {2155, 0}, {2164, std::bit_cast<uint32_t>(1.0f)}});
  EXPECT_EQ(Merge(uploaded), expected);
  // With the schema's groups swapped the bytes stay the same, so neither the upload's order nor
  // the schema's sets the order of the elements.
  json reversed = ConfigSchemaFixture();
  std::swap(reversed["Configs"][0], reversed["Configs"][1]);
  EXPECT_EQ(Merge(uploaded, reversed), expected);

  // What the decoder gives back uploads unchanged in form.
  json document;
  ASSERT_EQ(ConfigValuesToJson(expected.data(), static_cast<int>(expected.size()), ConfigSchemaFixture(), document),
            StatusCode::OK);
  EXPECT_EQ(Merge(document), expected);
}

TEST(MergeConfigValues, TheFirstDefinitionAndTheFirstUploadOfAKeyWin) {
  json schema = ConfigSchemaFixture();
  // A second definition of 2158, and one of 2164 that comes first but has no value.
  json& definitions = schema["Configs"][0]["Definitions"];
  // Both names are uploaded for id 2158. "Neutral Mode" is defined earlier, so its 1 is used and
  // the 5 of "Neutral Again" is dropped, although the upload lists that one first.
  definitions.push_back(SchemaDefinition("Neutral Again", json(std::int32_t{0}), 2158));
  // A definition without an uploaded value does not claim its id, so "Peak Forward" further down
  // still supplies 2164.
  definitions.insert(definitions.begin(), SchemaDefinition("Unsent", json(0.0), 2164));
  // The second "Motor" group adds what the first one lacks: its "Peak Forward" counts, its
  // "Neutral Mode" of 3 does not. "Param0" is ignored under "Nowhere", because a name is looked up
  // only within its own group.
  const json uploaded = Upload({{{"Name", "Motor"}, {"Values", {{"Neutral Again", 5}, {"Neutral Mode", 1}}}},
                                {{"Name", "Motor"}, {"Values", {{"Neutral Mode", 3}, {"Peak Forward", 2}}}},
                                {{"Name", "Nowhere"}, {"Values", {{"Param0", 9}}}}});
  EXPECT_EQ(Merge(uploaded, schema), ElementImage({{2158, 1}, {2164, std::bit_cast<uint32_t>(2.0f)}}));
}

TEST(MergeConfigValues, EncodesByTheFormatKind) {
  struct Case {
    json format;
    json value;
    uint32_t raw;
  };
  // Strings keep their first four bytes, low byte first. A fraction is cut toward zero, so -2.9
  // gives -2. A float or NaN that does not fit a signed Format gives 0x80000000, while an integer
  // keeps its low 32 bits, so 4294967297 gives 1. For an unsigned Format, -1.5 becomes -1 and so
  // 0xFFFFFFFF, and 1e30 gives 0. A null or object Format gives 0 for any value.
  const Case cases[] = {
      {json(""), "ab", 0x00006261},
      {json(""), "abcdef", 0x64636261},
      {json(""), "", 0},
      {json(true), true, 1},
      {json(true), false, 0},
      {json(0.0), true, 0x3F800000},
      {json(0.0), 3, std::bit_cast<uint32_t>(3.0f)},
      {json(0.0), 0.1, std::bit_cast<uint32_t>(0.1f)},
      {json(std::int32_t{0}), -2.9, 0xFFFFFFFE},
      {json(std::int32_t{0}), 3e9, 0x80000000},
      {json(std::int32_t{0}), std::numeric_limits<double>::quiet_NaN(), 0x80000000},
      {json(std::int32_t{0}), 4294967297u, 1},
      {json(std::int32_t{0}), -1, 0xFFFFFFFF},
      {json(std::int32_t{0}), true, 1},
      {json(std::uint32_t{0}), 3e9, 3000000000u},
      {json(std::uint32_t{0}), -1.5, 0xFFFFFFFF},
      {json(std::uint32_t{0}), 1e30, 0},
      {json(nullptr), "anything", 0},
      {json::object(), json::array(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonValueToRaw(c.format, c.value), c.raw) << c.format.dump() << " " << c.value.dump();
  }
  // The raw field is not used in these rows, as each must throw. A boolean is accepted for a
  // number Format, but a number is not accepted for a boolean one.
  const Case wrongKinds[] = {
      {json(true), 0, 0},     {json(true), 1, 0},   {json(""), 5, 0},
      {json(0.0), "1.0", 0},  {json(std::int32_t{0}), nullptr, 0}, {json(std::uint32_t{0}), json::array(), 0},
  };
  for (const Case& c : wrongKinds) {
    EXPECT_THROW(JsonValueToRaw(c.format, c.value), json::type_error) << c.format.dump() << " " << c.value.dump();
  }
}

// A single that is no number (NaN, an infinity) shows as null, and null is no
// value a float config takes: the unedited document is refused, nothing merged.
TEST(MergeConfigValues, ASingleThatIsNoNumberShowsAsNullAndIsRefusedBack) {
  // Quiet NaN with either sign, then plus and minus infinity.
  for (const uint32_t raw : {0x7FC00000u, 0xFFC00000u, 0x7F800000u, 0xFF800000u}) {
    // The null comes from the trip through text: dump writes a float that is not finite as null,
    // and parse reads that back as a real null.
    const json shown = json::parse(Decode(ElementImage({{2164, raw}})).dump());
    EXPECT_TRUE(shown["Configs"][0]["Values"].at("Peak Forward").is_null()) << raw;
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_EQ(MergeConfigValues(ConfigSchemaFixture(), shown, out), StatusCode::InvalidParamValue) << raw;
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3})) << raw;
  }
}

TEST(MergeConfigValues, BadUploadsLeaveOutUnchanged) {
  // Placed first in many of the uploads, so the fault is met after a good group. Any bytes written
  // early would show in out.
  const json fine = {{"Name", "Motor"}, {"Values", {{"Neutral Mode", 1}}}};
  // The last two rows have nothing wrong in their form but yield no element. That is refused too,
  // instead of giving an image with a header alone.
  const std::vector<json> uploads = {
      json::object(),                                                   // no "Configs"
      Upload({fine, 5}),                                                // a group that is not an object
      Upload({fine, {{"Name", 5}, {"Values", nullptr}}}),               // a Name that is not a string
      Upload({fine, {{"Name", "Custom"}}}),                             // no Values
      Upload({fine, {{"Name", "Custom"}, {"Values", "x"}}}),            // Values of the wrong kind
      Upload({fine, {{"Name", "Custom"}, {"Values", json::array({1})}}}),
      Upload({{{"Name", "Motor"}, {"Values", {{"Inverted", 1}}}}}),     // a number for a boolean Format
      Upload({{{"Name", "Motor"}, {"Values", {{"Inverted", 0}}}}}),
      Upload({{{"Name", "Nowhere"}, {"Values", {{"Inverted", true}}}}}),  // nothing matched
      Upload(json::array()),
  };
  for (const json& uploaded : uploads) {
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_EQ(MergeConfigValues(ConfigSchemaFixture(), uploaded, out), StatusCode::InvalidParamValue)
        << uploaded.dump();
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3})) << uploaded.dump();
  }
  // Groups without values are fine beside one that has them; "Configs" may be an object.
  EXPECT_EQ(Merge(Upload({{{"Name", "Custom"}, {"Values", nullptr}},
                          {{"Name", "Custom"}, {"Values", json::array()}}, fine})),
            ElementImage({{2158, 1}}));
  // The groups are then taken from the object's members; the key "first" plays no part, and the
  // group's own "Name" is what counts.
  EXPECT_EQ(Merge(Upload({{"first", fine}})), ElementImage({{2158, 1}}));
}

}  // namespace
}  // namespace qorv::tarvane::config2
