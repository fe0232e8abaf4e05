// The unit texts of the Encorix config image: fitted into its eight unit bytes
// by the config group road and read back as unit names.
#include "diagnostics/config2/unit_strings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/config_group_choice.hpp"
#include "tests/support/config_images.hpp"

namespace {

using nlohmann::json;
using namespace qorv::tarvane::diagnostics::config2;
using qorv::tarvane::testing::ConfigEntry;
using qorv::tarvane::testing::ImageWord;
using qorv::tarvane::testing::SetImageWord;

// Checks how unit texts travel between JSON documents, the eight unit bytes of a config image and
// unit names. Two tests go through JsonToConfigBytes and ConfigBytesToJson, with helpers that
// build a full document and pick the stored bytes or the read text out of the result. The others
// call the shortening, expanding, word packing, time base and UTF-8 functions directly, so widths
// and malformed input can be tried without an image. The cases stand in tables and share no state
// beyond the constants.
constexpr const char* kModel = "encorix vers. h";
// The unit text takes bytes 36 to 43 of the image.
constexpr size_t kUnitOffset = 36;

// The fixed length of 8 keeps padding NULs in the string, so the padding is compared too.
std::string StoredUnitBytes(const ConfigByteArray& image) {
  return std::string(reinterpret_cast<const char*>(image.data + kUnitOffset), 8);
}

// Turns an upload without groups into an image and that image back into JSON, which gives a
// document whose fields can then be overwritten. EXPECT is used because ASSERT needs a function
// that returns void.
json ZeroFieldDocument() {
  ConfigByteArray image;
  EXPECT_EQ(JsonToConfigBytes(kModel, json::parse(R"({"Configs": []})"), image), 0);
  json document;
  EXPECT_EQ(ConfigBytesToJson(kModel, image, document), 0);
  return document;
}

std::string UnitStringOf(const ConfigByteArray& image) {
  json document;
  EXPECT_EQ(ConfigBytesToJson(kModel, image, document), 0);
  return ConfigEntry(document, "Unit Coefficient And String").at("Values").at("Unit String").get<std::string>();
}

TEST(UnitStrings, UploadedUnitTextIsStoredInEightBytesAndReadBackAsTheUnitName) {
  struct Case {
    std::string upload;
    std::string stored;  // the eight unit bytes
    std::string readBack;
  };
  // The two-byte character after "abcdefg" would need bytes 8 and 9, so it is dropped whole and a
  // NUL fills the last place. The three-byte one after "ab" ends at byte 5 and leaves room for
  // "cde". C0 AF is not valid UTF-8 and ends the text at "abc".
  const Case cases[] = {
      {"rotations", "______03", "rotations"},
      // A known name longer than the room, in any case, becomes its key.
      {"Centimeters", "______17", "centimeters"},
      // A text that fits is kept as it is, case included.
      {"Degrees", std::string("Degrees\0", 8), "Degrees"},
      {"deg", std::string("deg\0\0\0\0\0", 8), "deg"},
      {"", std::string(8, '\0'), ""},
      // Any other long text is cut at a character boundary.
      {"millimeters", "millimet", "millimet"},
      {"abcdefg\xC3\xA9", std::string("abcdefg\0", 8), "abcdefg"},
      {"ab\xE2\x82\xAC" "cdefg", "ab\xE2\x82\xAC" "cde", "ab\xE2\x82\xAC" "cde"},
      {"abc\xC0\xAF" "defgh", std::string("abc\0\0\0\0\0", 8), "abc"},
  };
  for (const Case& c : cases) {
    // A new document per case keeps the previous case's text out.
    json document = ZeroFieldDocument();
    ConfigEntry(document, "Unit Coefficient And String")["Values"]["Unit String"] = c.upload;
    ConfigByteArray image;
    ASSERT_EQ(JsonToConfigBytes(kModel, document, image), 0) << c.upload;
    EXPECT_EQ(StoredUnitBytes(image), c.stored) << c.upload;
    EXPECT_EQ(UnitStringOf(image), c.readBack) << c.upload;
  }
}

TEST(UnitStrings, StoredUnitBytesReadAsTheUnitName) {
  struct Case {
    std::string stored;
    std::string readBack;
  };
  const Case cases[] = {
      {"______05", "degree"},
      {"______19", "meters"},
      {std::string("__05\0\0\0\0", 8), "__05"},  // width 8 knows only the 8-character keys
      {"abcdefgh", "abcdefgh"},
      {std::string(8, '\0'), ""},
      {std::string("ab\0defgh", 8), "ab"},
  };
  for (const Case& c : cases) {
    ConfigByteArray image;
    // The image is put together by hand, so reading is tested apart from how an upload stores its
    // text.
    image.count = 52;
    SetImageWord(image, 0, 1);
    std::copy(c.stored.begin(), c.stored.end(), image.data + kUnitOffset);
    EXPECT_EQ(UnitStringOf(image), c.readBack);
  }
}

TEST(UnitStrings, ShortenAndExpandByWidth) {
  struct Case {
    std::string text;
    int width;
    std::string shortened;
  };
  // Widths 0, 3 and 6 give an empty text, even for a known name or where "ab" would fit. Literals
  // are split after a hex escape because a following b or c would be read as more hex digits.
  const Case cases[] = {
      {"rotations", 4, "__03"},  {"Degrees", 4, "__06"},  {"deg", 4, "deg"},       {"ft", 4, "ft"},
      {"Radians", 8, "Radians"}, {"Radians", 4, "__09"},  {"yardstick", 4, "yard"}, {"rotations", 6, ""},
      {"a\xC3\xA9" "bc", 4, "a\xC3\xA9" "b"}, {"abc\xC3\xA9", 4, "abc"}, {"ab\xC3\xA9" "c", 3, ""}, {"yards", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShortenUnitString(c.text, c.width), c.shortened) << c.text << " " << c.width;
  }
  EXPECT_EQ(ExpandUnitString("__05", 4), "degree");
  EXPECT_EQ(ExpandUnitString("__05", 8), "__05");
  EXPECT_EQ(ExpandUnitString("______05", 8), "degree");
  // At width 4 the NULs behind the four-character key do not hinder the lookup.
  EXPECT_EQ(ExpandUnitString(std::string("__17\0\0\0\0", 8), 4), "centimeters");
  EXPECT_EQ(ExpandUnitString(std::string(8, '\0'), 8), "");
  EXPECT_EQ(ExpandUnitString("______05", 6), "");
  EXPECT_EQ(ExpandUnitString("legacy", 8), "legacy");

  // The first character sits in the lowest byte: 0x61 is 'a', so 0x64636261 reads "abcd".
  EXPECT_EQ(UnitWordsToText(0x64636261, 0x68676665), "abcdefgh");
  // A NUL in the first word ends the text; the second word is not appended.
  EXPECT_EQ(UnitWordsToText(0x00636261, 0x68676665), "abc");
  EXPECT_EQ(UnitWordsToText(0, 0), "");
  // Packing stops after eight characters, here dropping "ij", and fills a short text with zeros.
  EXPECT_EQ(UnitTextToWords("abcdefghij"), (std::array<uint32_t, 2>{0x64636261, 0x68676665}));
  EXPECT_EQ(UnitTextToWords("ab"), (std::array<uint32_t, 2>{0x00006261, 0}));
}

TEST(UnitStrings, TimeBaseTextAndFactor) {
  struct Case {
    int code;
    const char* text;
    double factor;
  };
  // The factor counts 100 ms periods: 10 in a second, 600 in a minute. Codes 3 and -1 leave the
  // caller's text alone and give 1.
  const Case cases[] = {
      {0, "per 100ms", 1}, {1, "per sec", 10}, {2, "per min", 600}, {3, "unchanged", 1}, {-1, "unchanged", 1},
  };
  for (const Case& c : cases) {
    std::string text = "unchanged";
    EXPECT_EQ(TimeBaseText(c.code, text), c.factor) << c.code;
    EXPECT_EQ(text, c.text) << c.code;
  }
}

TEST(UnitStrings, DecodeUtf8IsStrict) {
  struct Case {
    std::string bytes;
    size_t bound;          // bytes the decoder may read
    char32_t codePoint;    // 0 for a rejected sequence
    size_t length;         // bytes consumed on success
  };
  const Case cases[] = {
      {"A", 1, U'A', 1},
      {"\xC2\x80", 2, 0x80, 2},
      {"\xDF\xBF", 2, 0x7FF, 2},
      {"\xE0\xA0\x80", 3, 0x800, 3},
      {"\xED\x9F\xBF", 3, 0xD7FF, 3},
      {"\xEE\x80\x80", 3, 0xE000, 3},
      {"\xEF\xBF\xBF", 3, 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 4, 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, 4},
      {"\xE2\x82\xAC" "x", 4, 0x20AC, 3},
      // Overlong forms.
      {"\xC0\xAF", 2, 0, 0},
      {"\xC1\xBF", 2, 0, 0},
      {"\xE0\x80\xAF", 3, 0, 0},
      {"\xF0\x80\x80\xAF", 4, 0, 0},
      // Surrogates and values above U+10FFFF.
      {"\xED\xA0\x80", 3, 0, 0},
      {"\xED\xBF\xBF", 3, 0, 0},
      {"\xF4\x90\x80\x80", 4, 0, 0},
      {"\xF5\x80\x80\x80", 4, 0, 0},
      // Bytes that cannot start a character, missing continuations, the bound.
      {"\x80", 1, 0, 0},
      {"\xBF", 1, 0, 0},
      {"\xFF", 1, 0, 0},
      {"\xF8\x88\x80\x80\x80", 5, 0, 0},
      {"\xC2" "A", 2, 0, 0},
      {"\xE2\x82" "A", 3, 0, 0},
      {"\xE2\x82\xAC", 2, 0, 0},
      {"\xF0\x90\x80\x80", 3, 0, 0},
      {"A", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const char* const start = c.bytes.data();
    const char* cursor = start;
    // 0xDEAD lies in the surrogate range, so no accepted sequence can produce it and a write on
    // failure shows.
    char32_t codePoint = 0xDEAD;
    const int result = DecodeUtf8(cursor, start + c.bound, codePoint);
    // A length of 0 marks a rejected sequence: cursor and code point must then keep their old
    // values, so a caller can still see where decoding stopped.
    if (c.length == 0) {
      EXPECT_NE(result, 0) << testing::PrintToString(c.bytes);
      EXPECT_EQ(cursor, start) << testing::PrintToString(c.bytes);
      EXPECT_EQ(codePoint, char32_t{0xDEAD}) << testing::PrintToString(c.bytes);
    } else {
      EXPECT_EQ(result, 0) << testing::PrintToString(c.bytes);
      EXPECT_EQ(cursor, start + c.length) << testing::PrintToString(c.bytes);
      EXPECT_EQ(codePoint, c.codePoint) << testing::PrintToString(c.bytes);
    }
  }
}

}  // namespace
