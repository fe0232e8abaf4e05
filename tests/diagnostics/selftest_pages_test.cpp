// The self-test page templates as texts: the choice by model name, the frame
// of each page, its placeholders against the signal descriptor table, the
// script rules, and the escaping of the named value rows.
#include "diagnostics/selftest/selftest_pages.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "protocol/spn_descriptor.hpp"

namespace {

namespace diagnostics = qorv::tarvane::diagnostics;
using qorv::tarvane::StatusCode;

// The title is kept apart from the model name because the Quellis page carries the title Drakmor.
struct Page {
  const char* model;
  const char* title;
};

// One model name per page, as the devices report them.
const Page kPages[] = {
    {"Battery Management System", "BMS"}, {"Encorix vers. H", "Encorix"}, {"Pinnix vers. a", "Pinnix"},
    {"Lumetra vers. a", "Lumetra"},       {"Auklin 2 vers. s", "Auklin 2"},
    {"Drakmor vers. C", "Drakmor"},       {"Quellis", "Drakmor"},
};

// The text starts out filled, so a template that was appended to it instead of replacing it would
// fail the comparisons.
std::string TemplateOf(const char* model) {
  std::string text = "stale";
  EXPECT_EQ(diagnostics::GetSelfTestTemplate(model, &text), StatusCode::OK) << model;
  return text;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The placeholders of one page, split by how they are filled: numeric keys are signal ids, named
// keys are the device texts. Repeated keys show up in the use counts only, as the sets hold each
// key once.
struct Keys {
  std::set<std::string> numeric;
  std::set<std::string> named;
  std::map<std::string, int> uses;  // every key with its number of placeholders
  int numericUses = 0;
};

// Collects each placeholder of the form <!--[key]-->. An opening without its end stops the search,
// since nothing after it could be closed either.
Keys KeysOf(const std::string& page) {
  Keys keys;
  for (size_t at = page.find("<!--["); at != std::string::npos; at = page.find("<!--[", at + 1)) {
    const size_t end = page.find("]-->", at);
    if (end == std::string::npos) break;
    // The opening mark is 5 characters long. For <!--[842]--> at position 0 the end mark is at 8,
    // so the key is the 3 characters from position 5.
    const std::string key = page.substr(at + 5, end - at - 5);
    ++keys.uses[key];
    // A key of digits alone is an id. An empty key counts as named, so it would show up as an
    // unexpected name in the tests below.
    if (!key.empty() && key.find_first_not_of("0123456789") == std::string::npos) {
      keys.numeric.insert(key);
      ++keys.numericUses;
    } else {
      keys.named.insert(key);
    }
  }
  return keys;
}

// The names every page but the battery one uses. They have to match the row names of
// NamedSelfTestRows letter by letter, capitals and hyphen included.
const std::set<std::string> kAllNamedKeys = {"Device Name",      "CAN Bus Info",    "Serial No",
                                              "Firmware Version", "Tarvane Version", "Build-Info"};

TEST(SelfTestTemplate, EachModelCodeGetsItsOwnPage) {
  struct Case {
    const char* model;
    const std::string& page;
    const char* title;
  };
  // In the order of the model codes 2, 261, 527, 789, 1026, 1290 and 1547.
  const Case cases[] = {
      {"Drakmor", diagnostics::DrakmorSelfTestPage(), "Drakmor"},
      {"Encorix vers. H", diagnostics::EncorixSelfTestPage(), "Encorix"},
      {"Battery Management System", diagnostics::BmsSelfTestPage(), "BMS"},
      {"Auklin 2 vers. C", diagnostics::Auklin2SelfTestPage(), "Auklin 2"},
      {"Quellis", diagnostics::QuellisSelfTestPage(), "Drakmor"},
      {"Lumetra", diagnostics::LumetraSelfTestPage(), "Lumetra"},
      {"Pinnix", diagnostics::PinnixSelfTestPage(), "Pinnix"},
  };
  // Two page functions returning the same text would pass the comparison with their own page. The
  // titles would not reveal it for Drakmor and Quellis either, as they share one, so the texts are
  // also counted as a set.
  std::set<std::string> distinct;
  for (const Case& c : cases) {
    const std::string text = TemplateOf(c.model);
    EXPECT_EQ(text, c.page) << c.model;
    EXPECT_TRUE(Contains(text, std::string("<title>") + c.title + " Self Test Response</title>")) << c.model;
    distinct.insert(text);
  }
  EXPECT_EQ(distinct.size(), std::size(cases));
  // The model word is found in any case, and inside a longer name when a blank follows it.
  EXPECT_EQ(TemplateOf("drakmor vers. c"), diagnostics::DrakmorSelfTestPage());
  EXPECT_EQ(TemplateOf("LUMETRA"), diagnostics::LumetraSelfTestPage());
  // Text after the blank does not matter for the choice, unlike in "drakmor2", which has no blank
  // and finds no page.
  EXPECT_EQ(TemplateOf("Quellis 2"), diagnostics::QuellisSelfTestPage());
}

// "auklin" lacks its number and "encorx" is misspelled: the model word has to be complete.
TEST(SelfTestTemplate, ModelsWithoutAPageGiveInvalidHandleAndNoText) {
  // Names that give none of the seven model codes.
  for (const char* model : {"Brisant", "Skarn EV", "drakmor2", "", "Lanterix", "auklin", "encorx"}) {
    std::string text = "stale";
    EXPECT_EQ(diagnostics::GetSelfTestTemplate(model, &text), -1601) << model;
    // The text is emptied on failure too, so a caller that ignores the status does not show an old
    // page.
    EXPECT_EQ(text, "") << model;
  }
  // The model is a valid one, so the error comes from the missing output string.
  EXPECT_EQ(diagnostics::GetSelfTestTemplate("Encorix", nullptr), StatusCode::InvalidParamValue);
}

TEST(SelfTestPages, FrameTitleAndStyleSets) {
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.title);
    const std::string text = TemplateOf(page.model);
    // Searching backwards from position 0 can match at the start only, which makes this a test for
    // a prefix. The page begins with a line break.
    EXPECT_EQ(text.rfind("\n<!DOCTYPE html>\n<html>\n<head>\n<title>", 0), 0u);
    // Must stop the test here, because the subtraction in the next check would wrap around on a
    // shorter text.
    ASSERT_GE(text.size(), 8u);
    EXPECT_EQ(text.substr(text.size() - 8), "</html>\n");
    EXPECT_TRUE(Contains(text, std::string("<title>") + page.title + " Self Test Response</title>"));
    const std::string title = page.title;
    // The Auklin 2 page ends without a closing body tag, and this holds it to that. A browser
    // closes the body by itself.
    EXPECT_EQ(Contains(text, "</body>"), title != "Auklin 2");

    const size_t leds = text.find(".leds {");
    const size_t led1 = text.find("#led1 {");
    const size_t faults = text.find("#faults {");
    ASSERT_NE(leds, std::string::npos);
    ASSERT_NE(led1, std::string::npos);
    ASSERT_NE(faults, std::string::npos);
    const size_t indicator = text.find(".direction_indicator {");
    // These three pages share the direction indicator, whose rule has to stand between the two
    // lamp rules.
    const bool direction = title == "Encorix" || title == "Pinnix" || title == "Lumetra";
    EXPECT_EQ(indicator != std::string::npos, direction);
    if (direction) {
      EXPECT_TRUE(leds < indicator && indicator < led1);
    }
    // True for three of the seven pages, as the Quellis page has the title Drakmor.
    const bool motor = title == "Auklin 2" || title == "Drakmor";
    for (const char* rule : {"#led2 {", "#square-1 {", "#square-2 {", "#osprin-body {"}) {
      EXPECT_EQ(Contains(text, rule), motor) << rule;
    }
    if (motor) {
      // A rule that is missing would give npos, the largest position, and pass as coming later.
      // The loop before has already checked that each one is there.
      EXPECT_LT(led1, text.find("#led2 {"));
      EXPECT_LT(faults, text.find("#square-1 {"));
      EXPECT_LT(text.find("#square-2 {"), text.find("#osprin-body {"));
    }
  }
}

TEST(SelfTestPages, EveryNumericKeyIsAKnownIdInItsDecimalForm) {
  using namespace qorv::tarvane6::signals;
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.title);
    const Keys keys = KeysOf(TemplateOf(page.model));
    for (const std::string& key : keys.numeric) {
      const unsigned long id = std::stoul(key);
      // Checked before the cast to 16 bits below, which would otherwise turn a too large id into
      // another, perhaps known, one.
      ASSERT_LE(id, 0xFFFFul) << key;
      // Turning the number back into text catches leading zeros: "0842" would come back as "842"
      // and fail. A key in such a form would not match a row named by the plain decimal id.
      EXPECT_EQ(std::to_string(id), key);
      // Both network flags are passed, as a page is not tied to one kind of bus. The holder and
      // the formatter are not needed here, so both are null.
      const SpnDescriptor d = DescribeSpnById(static_cast<uint16_t>(id), kNetworkClassic | kNetworkFD, nullptr, nullptr);
      EXPECT_EQ(d.status, 0) << key;
      EXPECT_EQ(d.spn, id) << key;
    }
    if (std::string(page.title) == "BMS") {
      // The battery page shows neither a serial number nor the Tarvane version, so it has four
      // named keys instead of six.
      EXPECT_EQ(keys.numeric.size(), 58u);
      EXPECT_EQ(keys.named, (std::set<std::string>{"Device Name", "CAN Bus Info", "Firmware Version", "Build-Info"}));
    } else {
      EXPECT_EQ(keys.named, kAllNamedKeys);
    }
  }
}

TEST(SelfTestPages, ScriptRulesAndLinks) {
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.title);
    const std::string text = TemplateOf(page.model);
    EXPECT_TRUE(Contains(text, "(<!--[842]--> != 0)"));
    // Every href, in markup and in scripts, names its host after "://".
    int links = 0;
    for (size_t at = text.find("href"); at != std::string::npos; at = text.find("href", at + 1)) {
      const size_t scheme = text.find("://", at);
      ASSERT_NE(scheme, std::string::npos);
      // Keeps the scheme close to its own href. Without the limit, an href with a relative target
      // would be matched with the scheme of a later link.
      ASSERT_LT(scheme - at, 16u) << text.substr(at, 40);
      // The backslash is among the end marks because links inside scripts stand in strings, where
      // their closing quote is escaped.
      const size_t hostEnd = text.find_first_of("/\\\"' >", scheme + 3);
      const std::string host = text.substr(scheme + 3, hostEnd - scheme - 3);
      ++links;
      // The comparison below takes the last 8 characters, which a shorter host does not have.
      ASSERT_GE(host.size(), 8u) << host;
      EXPECT_EQ(host.substr(host.size() - 8), ".example") << host;
    }
    const std::string title = page.title;
    // One link each on the Auklin 2, Drakmor and Quellis pages and none on the others, so a link
    // added to a page has to be counted here.
    EXPECT_EQ(links, title == "Auklin 2" || title == "Drakmor" ? 1 : 0);
  }
  const std::string bms = diagnostics::BmsSelfTestPage();
  EXPECT_TRUE(Contains(bms, "(<!--[245]--> != 0)"));
  EXPECT_TRUE(Contains(bms, "var htmlFaul ="));
  EXPECT_TRUE(Contains(bms, "var htmlPack ="));
  const std::string auklin = diagnostics::Auklin2SelfTestPage();
  EXPECT_TRUE(Contains(auklin, "(auklinFlags & 0xA1) == 0x81"));
  EXPECT_TRUE(Contains(auklin, "parseInt(\"<!--[2889]-->\", 10)"));
}

TEST(MotorControllerPages, PlaceholderCounts) {
  struct Case {
    const std::string& page;
    int uses;
    size_t distinct;
  };
  // Uses exceed distinct keys by 10 on both pages: 2031 comes three times, which adds 2, and the
  // eight lamp keys come twice, which adds 8. Every other numeric key therefore stands on its page
  // exactly once. An added placeholder changes the first number, and the second too if its id is
  // new.
  const Case cases[] = {{diagnostics::DrakmorSelfTestPage(), 153, 143}, {diagnostics::QuellisSelfTestPage(), 171, 161}};
  for (const Case& c : cases) {
    const Keys keys = KeysOf(c.page);
    EXPECT_EQ(keys.numericUses, c.uses);
    EXPECT_EQ(keys.numeric.size(), c.distinct);
    EXPECT_EQ(keys.named, kAllNamedKeys);
    // The invert state in its paragraph, its table row and the script; the
    // lamps in their table and the animation; the sticky fault field in the
    // faults rule; the operation time in the closing block.
    EXPECT_EQ(keys.uses.at("2031"), 3);
    // Keys are stored as text, so the id is converted. at() throws for a key that is missing,
    // which fails the test.
    for (int id = 832; id <= 839; ++id) EXPECT_EQ(keys.uses.at(std::to_string(id)), 2) << id;
    EXPECT_EQ(keys.uses.at("842"), 1);
    EXPECT_EQ(keys.uses.at("413"), 1);
  }
}

// The scripts work on the formatted text that replaces the placeholder, not on a raw number. The
// state names compared here must therefore stay equal to the texts the formatter of 2031 gives, or
// neither branch is taken.
TEST(MotorControllerPages, InvertStateAndSensorRangeScripts) {
  const std::string drakmor = diagnostics::DrakmorSelfTestPage();
  const std::string quellis = diagnostics::QuellisSelfTestPage();
  for (const std::string* page : {&drakmor, &quellis}) {
    const std::string& text = *page;
    // The placeholder stands inside quotes, so after the replacement it is a string the script can
    // compare.
    EXPECT_TRUE(Contains(text, "var invertValue = '<!--[2031]-->';"));
    EXPECT_TRUE(Contains(text, "if (invertValue == \"PositiveIsCounterClockwise\") invertState = 0;"));
    EXPECT_TRUE(Contains(text, "else if (invertValue == \"PositiveIsClockwise\") invertState = 1;"));
    EXPECT_TRUE(Contains(text, "}, 10);"));
    EXPECT_TRUE(Contains(text, "\"Skarn is inverted, which means it will rotate clockwise when outputting a positive "
                               "duty cycle. This is as seen from the front of the motor, see \""));
    EXPECT_TRUE(Contains(text, "\"Skarn is not inverted, which means it will rotate counter-clockwise when outputting "
                               "a positive duty cycle. This is as seen from the front of the motor, see \""));
    EXPECT_TRUE(Contains(text, "target=\\\"_blank\\\">the motor invert docs</a>"));
    EXPECT_TRUE(Contains(text, "(<!--[842]--> != 0)"));
  }
  // Only the Quellis page fills the absolute sensor range.
  EXPECT_TRUE(Contains(quellis, "String(\"<!--[2709]-->\").split(\" \")"));
  // The script looks its target up by this element id, so the two have to be renamed together.
  EXPECT_TRUE(Contains(quellis, "getElementById(\"abs_sensor_range\")"));
  EXPECT_FALSE(Contains(drakmor, "2709"));
  EXPECT_FALSE(Contains(drakmor, "abs_sensor_range"));
}

// A literal is copied as it is, an Id piece becomes a placeholder with its number and a Key piece
// one with its text. Nothing is put between pieces, so the blank needs a literal of its own, and
// id 0 is written like any other.
TEST(SelfTestPages, ABuiltTemplateIsItsPiecesInOrder) {
  const diagnostics::PageDescription page = {
      {diagnostics::PagePiece::Kind::Literal, "<p>", 0},
      {diagnostics::PagePiece::Kind::Id, "", 413},
      {diagnostics::PagePiece::Kind::Literal, " ", 0},
      {diagnostics::PagePiece::Kind::Key, "Serial No", 0},
      {diagnostics::PagePiece::Kind::Id, "", 0},
      {diagnostics::PagePiece::Kind::Literal, "</p>", 0},
  };
  EXPECT_EQ(diagnostics::BuildPageTemplate(page), "<p><!--[413]--> <!--[Serial No]--><!--[0]--></p>");
}

// Each character of the input is escaped once. The ampersand of an added entity is not escaped
// again, so < gives &lt; and not &amp;lt;. Input that already looks like an entity gets no special
// treatment: &amp; becomes &amp;amp; and is shown as typed. Bytes above ASCII pass unchanged,
// which keeps UTF-8 text whole.
TEST(SelfTestValueRows, MarkupCharactersAreEscapedAndOtherTextIsKept) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  const Case cases[] = {
      {"Arm 7", "Arm 7"},
      {"R&D <b>x</b> 'q'", "R&amp;D &lt;b&gt;x&lt;/b&gt; &#39;q&#39;"},
      {"\"&amp;\"", "&quot;&amp;amp;&quot;"},
      {"", ""},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(diagnostics::EscapeMarkup(c.text), c.escaped) << c.text;
}

TEST(SelfTestValueRows, TheSixNamedRowsComeInOrderWithEmptyUnits) {
  // Filled by position, so the order of the struct's members matters. The six texts all differ,
  // and a swapped pair would show in the value checks at the end.
  const diagnostics::NamedSelfTestTexts texts{"<i>Arm</i>", "on \"bus\"", "Build: a&b", "1.2", "26.0.1", "x'y"};
  // An ordered object keeps the rows as they were added. The plain json type sorts by name and
  // would put Build-Info first.
  const nlohmann::ordered_json rows = diagnostics::NamedSelfTestRows(texts);
  std::vector<std::string> names;
  for (const auto& [name, row] : rows.items()) {
    names.push_back(name);
    // Exactly Units and Value, the same shape as the rows of the signals, so both kinds can be
    // handled alike.
    EXPECT_EQ(row.size(), 2u);
    EXPECT_EQ(row.at("Units"), "");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Device Name", "CAN Bus Info", "Build-Info", "Firmware Version",
                                             "Tarvane Version", "Serial No"}));
  EXPECT_EQ(rows["Device Name"]["Value"], "&lt;i&gt;Arm&lt;/i&gt;");
  EXPECT_EQ(rows["CAN Bus Info"]["Value"], "on &quot;bus&quot;");
  EXPECT_EQ(rows["Build-Info"]["Value"], "Build: a&amp;b");
  EXPECT_EQ(rows["Firmware Version"]["Value"], "1.2");
  EXPECT_EQ(rows["Tarvane Version"]["Value"], "26.0.1");
  EXPECT_EQ(rows["Serial No"]["Value"], "x&#39;y");
}

}  // namespace
