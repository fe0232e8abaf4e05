#include "core/jni/jni_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using qorv::tarvane6::jni::CutModifiedUtf8;
using qorv::tarvane6::jni::DecodeUtf8Lossy;

TEST(JniText, DecodesAnyBytesWithReplacement) {
  struct Case {
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {"", u""},
      {"\xFF\x41", u"\uFFFDA"},
      {"A\xC3\xA9", u"A\u00E9"},                   // two-byte sequence
      {"\xE2\x82\xAC", u"\u20AC"},                 // three bytes
      {"\xF0\x9F\x98\x80", u"\U0001F600"},         // four bytes: a surrogate pair
      {"\xC3", u"\uFFFD"},                         // cut short by the end
      {"\xE2\x82", u"\uFFFD"},                     // one ill-formed part, one replacement
      {"\xE2\x82" "A", u"\uFFFDA"},                // the breaking byte is read again
      {"\xC1\xBF", u"\uFFFD\uFFFD"},               // overlong leads never start a sequence
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},     // overlong three-byte form
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\x80\xBF", u"\uFFFD\uFFFD"},               // stray continuations
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      // The Java VM's modified UTF-8: NUL as C0 80, a supplementary character
      // as two encoded surrogates.
      {"\xC0\x80", std::u16string(1, u'\0')},
      {"\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600"},
      // A surrogate without its partner is ill-formed.
      {"\xED\xA0\xBD" "A", u"\uFFFD\uFFFD\uFFFDA"},
      {"\xED\xB8\x80", u"\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeUtf8Lossy(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
}

TEST(JniText, CutsModifiedUtf8AtCharacterBoundaries) {
  const std::string a62(62, 'a');
  const std::string smile = "\xED\xA0\xBD\xED\xB8\x80";  // one character, six bytes
  struct Case {
    std::string text;
    size_t maxBytes;
    size_t length;
  };
  const Case cases[] = {
      {std::string(300, 'x'), 64, 64},
      {a62 + "a\xC3\xA9", 64, 63},                        // never inside a two-byte sequence
      {a62 + "\xC3\xA9", 64, 64},
      {a62 + "\xE2\x82\xAC", 64, 62},                     // nor inside a three-byte one
      {std::string(58, 'a') + smile, 64, 64},
      {std::string(59, 'a') + smile, 64, 59},             // nor between two surrogates
      {std::string(61, 'a') + smile, 64, 61},
      {"\xED\xA0\xBD" "abc", 4, 4},                       // a lone surrogate is one character
      {"", 64, 0},
      {"abc", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutModifiedUtf8(c.text, c.maxBytes), c.length) << c.text.size() << " bytes, " << c.maxBytes;
  }
}

}  // namespace
