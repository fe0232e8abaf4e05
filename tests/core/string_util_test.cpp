/*
 * Pins down the edge cases of the string helpers: bounded copies and appends, the tokenizer,
 * splitting and ASCII case handling. Buffers are filled with known bytes and compared whole, so a
 * write beyond the capacity shows up. Limits of 0, negative counts and null pointers must give an
 * empty or null result and leave the destination alone.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tarvane/string_util.hpp"

using namespace qorv::tarvane::string_util;

namespace {

TEST(StringUtil, BoundedCopies) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  safe_strcpy(buf, "abcdef", 4);
  EXPECT_EQ(std::memcmp(buf, "abc\0xxxx", 8), 0);

  std::memset(buf, 'x', sizeof buf);
  safe_strcpy(buf, "ab", 6);  // padded with NULs up to the capacity
  EXPECT_EQ(std::memcmp(buf, "ab\0\0\0\0xx", 8), 0);

  std::memset(buf, 'x', sizeof buf);
  safe_strcpy(buf, "abc", 0);
  EXPECT_EQ(std::memcmp(buf, "xxxxxxxx", 8), 0);
  EXPECT_EQ(safe_strcpy(nullptr, "abc", 4), nullptr);

  char wide[64];
  const std::string source(50, 'q');
  // With two limits the smaller one counts, and it includes the NUL: 32 leaves room for 31 of the
  // 50 characters.
  safe_strcpy(wide, source.c_str(), 64, 32);
  EXPECT_EQ(std::strlen(wide), 31u);

  unsigned char dst[100] = {};
  const unsigned char src[100] = {1};
  EXPECT_EQ(safe_memcpy(dst, src, 100, 98), 98u);

  double doubles[8] = {};
  // The result is the number of elements copied: the vector's 3, not the capacity of 8.
  EXPECT_EQ(safe_copyDoubles(doubles, std::vector<double>{1, 2, 3}, 8), 3u);
  EXPECT_EQ(doubles[2], 3.0);
  EXPECT_EQ(safe_copyDoubles(doubles, std::vector<double>{1, 2, 3}, -1), 0u);
  const double more[4] = {4, 5, 6, 7};
  EXPECT_EQ(safe_copyDoubles(doubles, more, 4, 2), 2u);
  EXPECT_EQ(safe_copyDoubles(doubles, more, 4, -1), 0u);

  EXPECT_EQ(safe_strlen(nullptr, 5), 0u);
  EXPECT_EQ(safe_strlen("abcdef", 4), 4u);
  EXPECT_EQ(safe_strlen("ab", 0), 0u);
}

TEST(StringUtil, Concatenation) {
  char buf[8] = "abc";
  // The capacity is that of the whole buffer, not the room left: 3 characters, 4 appended and the
  // NUL make 8, so "hij" is cut off.
  safe_strcat(buf, "defghij", sizeof buf);
  EXPECT_STREQ(buf, "abcdefg");
  safe_strcat(buf, "z", sizeof buf);  // already holds capacity - 1 characters
  EXPECT_STREQ(buf, "abcdefg");

  char bounded[8] = "ab";
  // The last argument limits what is taken from the source, here "cd".
  safe_strcat(bounded, "cdef", sizeof bounded, 2);
  EXPECT_STREQ(bounded, "abcd");

  // A destination without NUL inside its capacity is never read past it.
  char full[4] = {'a', 'b', 'c', 'd'};
  safe_strcat(full, "e", sizeof full);
  EXPECT_EQ(std::memcmp(full, "abcd", 4), 0);
  safe_strcat(full, "e", 0);
  EXPECT_EQ(std::memcmp(full, "abcd", 4), 0);
}

TEST(StringUtil, Tokenizer) {
  char text[] = ",a,,b,";
  char* cursor = text;
  // The caller's cursor carries the position from call to call. Runs of delimiters are skipped, so
  // this text gives no empty tokens.
  EXPECT_STREQ(safe_strtok(&cursor, ","), "a");
  EXPECT_STREQ(safe_strtok(&cursor, ","), "b");
  EXPECT_EQ(safe_strtok(&cursor, ","), nullptr);

  char onlyDelimiters[] = ";;,";
  cursor = onlyDelimiters;
  // A text without any token gives one empty string before the null, so a loop over it runs once.
  EXPECT_STREQ(safe_strtok(&cursor, ",;"), "");
  EXPECT_EQ(safe_strtok(&cursor, ",;"), nullptr);

  char empty[] = "";
  cursor = empty;
  EXPECT_STREQ(safe_strtok(&cursor, ","), "");
  EXPECT_EQ(safe_strtok(&cursor, ","), nullptr);
  EXPECT_EQ(safe_strtok(nullptr, ","), nullptr);
  cursor = text;
  EXPECT_EQ(safe_strtok(&cursor, nullptr), nullptr);
}

TEST(StringUtil, SplitAndCase) {
  // Unlike the tokenizer, the split keeps empty pieces between delimiters. Only an empty piece at
  // the end is dropped, which is why "," gives one empty string and not two.
  EXPECT_EQ(string_split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(string_split("a,b,", ','), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(string_split("", ','), (std::vector<std::string>{}));
  EXPECT_EQ(string_split(",", ','), (std::vector<std::string>{""}));

  EXPECT_EQ(toLower("AbC 2\xC3\x89"), "abc 2\xC3\x89");  // only ASCII letters change
  EXPECT_EQ(toUpper("abc-z"), "ABC-Z");
  std::string text = "MiXeD";
  makeLower(text);
  EXPECT_EQ(text, "mixed");
  makeUpper(text);
  EXPECT_EQ(text, "MIXED");

  EXPECT_EQ(strcmp_nocase("Hello", "hELLO"), 0);
  // The case must be ignored before ordering: compared as plain bytes, 'a' (97) would come after
  // 'A' (65) and turn the result round.
  EXPECT_LT(strcmp_nocase("abc", "ABD"), 0);
  EXPECT_GT(strcmp_nocase("abcd", "ABC"), 0);
}

}  // namespace
