// Config value text through the C exports: the writers, the readers and the
// line parser, also in a process locale whose decimal separator is a comma.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "configs/config_text.hpp"
#include "tarvane/configs.h"
#include "tarvane/status_code.hpp"
#include "tarvane/tarvane.h"

namespace {

using qorv::tarvane::StatusCode;
using qorv::tarvane6::configs::_ConfigAllElement;
using qorv::tarvane6::configs::FormatConfigElement;
using qorv::tarvane6::configs::ParseConfigLine;

// The text a writer handed out, freed.
template <class Write>
std::string Written(Write write) {
  // Starts as a pointer that is neither null nor valid, so a writer has to set it for the result
  // to make sense.
  char* text = reinterpret_cast<char*>(1);
  EXPECT_EQ(write(&text), 0);
  if (text == nullptr) return "<null>";
  std::string copy(text);
  // The text must go back through the library's own release function, which also sets the caller's
  // pointer to null.
  c_qorv_tarvane6_free_memory(&text);
  EXPECT_EQ(text, nullptr);
  return copy;
}

// Runs the body in the de_DE.UTF-8 locale (decimal comma); skips without it.
class GermanLocale {
 public:
  // The name is copied into a string before the locale changes, because a later setlocale call may
  // overwrite the text that the first one returned.
  GermanLocale() : previous_(std::setlocale(LC_ALL, nullptr)) { ok_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr; }
  // The locale belongs to the whole process, so it must be put back on every way out of a test, a
  // skip or a failed ASSERT included.
  ~GermanLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  bool Ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
};

TEST(ConfigText, WritersComposeOneLine) {
  EXPECT_EQ(Written([](char** t) { return c_qorv_tarvane6_serialize_bool(5, true, t); }), "5,b_1\n");
  EXPECT_EQ(Written([](char** t) { return c_qorv_tarvane6_serialize_bool(5, false, t); }), "5,b_0\n");
  EXPECT_EQ(Written([](char** t) { return c_qorv_tarvane6_serialize_pgn(1015, 73, 10, t); }), "1015,p_73_10\n");
  // The lowest int is written as a subtraction because 2147483648 does not fit an int and so
  // cannot simply be negated. It also shows that a negative id is printed with its sign.
  EXPECT_EQ(Written([](char** t) { return c_qorv_tarvane6_serialize_int(-3, -2147483647 - 1, t); }),
            "-3,s_-2147483648\n");
}

TEST(ConfigText, DoublesUseTheShortestGeneralFormInEveryLocale) {
  // At most six significant digits are kept, so 1234567 becomes 1.23457e+06. Trailing zeros are
  // dropped, and an exponent has a sign and at least two digits.
  const std::pair<double, const char*> cases[] = {
      {1234567, "9,f_1.23457e+06\n"}, {0.1, "9,f_0.1\n"},   {100, "9,f_100\n"},
      {1.5, "9,f_1.5\n"},             {0.001, "9,f_0.001\n"}, {1e-7, "9,f_1e-07\n"},
      {-2.5e100, "9,f_-2.5e+100\n"},  {0.0, "9,f_0\n"},
  };
  const auto check = [&](const char* where) {
    for (const auto& [value, line] : cases) {
      // The init capture copies the value into a plain variable, since a structured binding cannot
      // be captured directly in C++17.
      EXPECT_EQ(Written([v = value](char** t) { return c_qorv_tarvane6_serialize_double(9, v, t); }), line)
          << where << " " << value;
    }
  };
  check("C locale");
  // Has to live to the end of the test, so that the parser below runs in this locale too.
  GermanLocale german;
  // The C locale lines have been checked by now; a skip loses only the part with the decimal
  // comma.
  if (!german.Ok()) GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
  check("de_DE.UTF-8");
  _ConfigAllElement element;
  size_t position = 0;
  const char line[] = "1,f_1.5";
  ASSERT_EQ(ParseConfigLine(line, std::strlen(line), element, position), 0);
  // These are the bits of 1.5f. A parser that stopped at the point, expecting a comma, would give
  // 1.0f, which is 0x3F800000.
  EXPECT_EQ(uint32_t{element.value}, 0x3FC00000u);
}

TEST(ConfigText, NoMallocWritersCutTheLineAndSayItDidNotFit) {
  struct Case {
    uint32_t capacity;
    const char* left;
    int status;
  };
  // The line has six characters and needs a seventh byte for the terminating zero. With capacity
  // 4, three characters and the zero remain; with 6, only the LF is lost, and that still counts as
  // not fitting.
  const Case cases[] = {{4, "5,s", StatusCode::InsufficientSz},
                        {6, "5,s_7", StatusCode::InsufficientSz},  // the LF does not fit
                        {7, "5,s_7\n", 0},
                        {64, "5,s_7\n", 0}};
  for (const Case& c : cases) {
    char buffer[64];
    // The fill leaves no zero bytes behind, so a writer that forgets the terminator fails the
    // string comparison.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(c_qorv_tarvane6_serialize_int_no_malloc(5, 7, buffer, c.capacity), c.status) << c.capacity;
    EXPECT_STREQ(buffer, c.left) << c.capacity;
  }
  char untouched[4] = {'#', '#', '#', '#'};
  // With no capacity there is no room even for the terminator, so the buffer must not be touched.
  EXPECT_EQ(c_qorv_tarvane6_serialize_bool_no_malloc(5, true, untouched, 0), StatusCode::InsufficientSz);
  EXPECT_EQ(untouched[0], '#');

  char buffer[64];
  EXPECT_EQ(c_qorv_tarvane6_serialize_bool_no_malloc(5, true, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "5,b_1\n");
  EXPECT_EQ(c_qorv_tarvane6_serialize_double_no_malloc(9, 0.5, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "9,f_0.5\n");
  EXPECT_EQ(c_qorv_tarvane6_serialize_pgn_no_malloc(1015, 260, 10, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "1015,p_260_10\n");
}

TEST(ConfigText, NullPointersAreRefused) {
  EXPECT_EQ(c_qorv_tarvane6_serialize_bool(1, true, nullptr), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_serialize_double(1, 1.0, nullptr), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_serialize_int(1, 1, nullptr), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_serialize_pgn(1, 1, 1, nullptr), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_serialize_int_no_malloc(1, 1, nullptr, 8), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_serialize_pgn_no_malloc(1, 1, 1, nullptr, 8), StatusCode::InvalidParamValue);
  // Values other than zero, so that a refused reader which clears its output is noticed.
  int value = 42;
  uint16_t first = 1;
  EXPECT_EQ(c_qorv_tarvane6_deserialize_int(1, nullptr, 5, &value), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_deserialize_int(1, "1,s_5", 5, nullptr), StatusCode::InvalidParamValue);
  // One missing output refuses the whole call, and the output that is present must not be written
  // either.
  EXPECT_EQ(c_qorv_tarvane6_deserialize_pgn(1, "1,s_5", 5, &first, nullptr), StatusCode::InvalidParamValue);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(FormatConfigElement(nullptr, 8, nullptr), StatusCode::InvalidParamValue);
}

// Every reader on one text: the status and, on success, the value read.
struct Read {
  int status;
  int intValue = 0;
  bool boolValue = false;
  double doubleValue = 0;
  uint16_t first = 0;
  uint16_t second = 0;
};

// The status of the int reader stands for all four: each of the others must return the same one
// for the same text, whatever type it converts to.
Read ReadAll(int id, const std::string& text) {
  Read read{};
  const char* data = text.data();
  const auto length = static_cast<uint32_t>(text.size());
  read.status = c_qorv_tarvane6_deserialize_int(id, data, length, &read.intValue);
  EXPECT_EQ(c_qorv_tarvane6_deserialize_bool(id, data, length, &read.boolValue), read.status) << text;
  EXPECT_EQ(c_qorv_tarvane6_deserialize_double(id, data, length, &read.doubleValue), read.status) << text;
  EXPECT_EQ(c_qorv_tarvane6_deserialize_pgn(id, data, length, &read.first, &read.second), read.status) << text;
  return read;
}

TEST(ConfigText, ReadersTakeTheRawValueOfTheIdsLine) {
  struct Case {
    int id;
    std::string text;
    int status;
    int raw;
  };
  // An id matches only as a whole number at the start of a line, so 234 is not found inside 1234.
  // NotFound means that there is no such line; a line that is there but has no digits, does not
  // fit an int or carries another letter than s gives InvalidParamValue.
  const Case cases[] = {
      {7, "7,s_12", 0, 12},  // the first line, no LF before it
      {7, "3,s_1\n7,s_12\n", 0, 12},
      {234, "1234,s_5\n", StatusCode::NotFound, 0},
      {234, "1234,s_5\n234,s_6\n", 0, 6},
      {7, "7,s_  +9x", 0, 9},  // white space and sign; digits up to the first other character
      {7, "7,s_2147483648", StatusCode::InvalidParamValue, 0},
      {7, "7,s_-2147483648", 0, std::numeric_limits<int>::min()},
      {7, "7,s_99999999999999999999", StatusCode::InvalidParamValue, 0},
      {7, "7,s_", StatusCode::InvalidParamValue, 0},
      {7, "7,s_-", StatusCode::InvalidParamValue, 0},
      {7, "7,s", StatusCode::InvalidParamValue, 0},
      {5, "5,b_1", StatusCode::InvalidParamValue, 0},  // readers take only raw lines
      {5, "5,f_0.5", StatusCode::InvalidParamValue, 0},
      {5, "5,u_1", StatusCode::InvalidParamValue, 0},
      {5, "5,p_1_2", StatusCode::InvalidParamValue, 0},
  };
  for (const Case& c : cases) {
    const Read read = ReadAll(c.id, c.text);
    EXPECT_EQ(read.status, c.status) << c.text;
    // The values read are compared only on success; for the failing rows the status is the whole
    // result.
    if (c.status == 0) {
      EXPECT_EQ(read.intValue, c.raw) << c.text;
    }
  }
}

TEST(ConfigText, ReadersConvertTheRawValue) {
  EXPECT_FALSE(ReadAll(1, "1,s_0").boolValue);
  EXPECT_TRUE(ReadAll(1, "1,s_7").boolValue);
  EXPECT_EQ(ReadAll(1, "1,s_-1082130432").doubleValue, -1.0);  // 0xBF800000
  // 1066192077 is 0x3F8CCCCD, the float nearest to 1.1. The reader widens that float, so the
  // expected value is 1.1f as a double and not the double 1.1.
  EXPECT_EQ(ReadAll(1, "1,s_1066192077").doubleValue, static_cast<double>(1.1f));
  // The low 16 bits are the first number and the high 16 bits the second, the same packing the
  // parser gives a p line.
  const Read pair = ReadAll(1, "1,s_655433");  // 10 * 65536 + 73
  EXPECT_EQ(pair.first, 73);
  EXPECT_EQ(pair.second, 10);
}

TEST(ConfigText, ReadersStopAtTheGivenLength) {
  const std::string text = "7,s_1234";
  int value = 0;
  // Six bytes are "7,s_12", although the digits go on in memory. Reading past the length would
  // give 1234.
  EXPECT_EQ(c_qorv_tarvane6_deserialize_int(7, text.data(), 6, &value), 0);
  EXPECT_EQ(value, 12);
  // Four bytes end after the underscore, so the line is found without a value. One byte is a bare
  // "7" with no comma, which does not count as a line of that id.
  EXPECT_EQ(c_qorv_tarvane6_deserialize_int(7, text.data(), 4, &value), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_qorv_tarvane6_deserialize_int(7, text.data(), 1, &value), StatusCode::NotFound);
}

TEST(ConfigText, ParserReadsLinesIntoElements) {
  struct Case {
    std::string line;
    int status;
    uint16_t id = 0;
    uint32_t raw = 0;
  };
  // A p line packs its numbers as second * 65536 + first: 10 * 65536 + 73 is 655433. Each number
  // is cut to 16 bits, so 65609 becomes 73, or 0x49. A b line keeps its number as it is, 9
  // included, and an f line stores the bits of the float. An unknown letter has a status of its
  // own, -2.
  const Case cases[] = {
      {"1015,p_73_10\n", 0, 1015, 655433},
      {"2,s_5\n", 0, 2, 5},
      {"2,s_-1\n", 0, 2, 0xFFFFFFFF},
      {"2,u_7\n", 0, 2, 7},
      {"2,b_1\n", 0, 2, 1},
      {"2,b_9\n", 0, 2, 9},
      {"1,f_1.5", 0, 1, 0x3FC00000},
      {"1,f_-0.25\n", 0, 1, 0xBE800000},
      {"1,f_0x1p3\n", 0, 1, 0x41000000},
      {"1,f_inf\n", 0, 1, 0x7F800000},
      {"1,f_1e39\n", StatusCode::InvalidParamValue},  // out of the float range
      {"1,f_x\n", StatusCode::InvalidParamValue},
      {"1,f_\n1.5", 0, 1, 0x3FC00000},  // as strtof: white space first
      {"  \n65535,s_1", 0, 65535, 1},
      {"1,p_65609_2\n", 0, 1, 0x00020049},  // low 16 bits of each number
      {"1,p_73\n", StatusCode::InvalidParamValue},
      {"1,p_73_\n", StatusCode::InvalidParamValue},
      {"7,x_1\n", -2},
      {"7;s_1\n", StatusCode::InvalidParamValue},
      {"70000,s_1\n", StatusCode::InvalidParamValue},  // the id does not fit 16 bits
      {"-1,s_1\n", StatusCode::InvalidParamValue},
      {"7,s_2147483648\n", StatusCode::InvalidParamValue},
      {"7,", StatusCode::InvalidParamValue},
      {"7", StatusCode::InvalidParamValue},
      {",s_1", StatusCode::InvalidParamValue},
      {"\n", StatusCode::InvalidParamValue},
  };
  for (const Case& c : cases) {
    // Recognisable contents show that a failed parse changes neither the element nor the position,
    // so a caller still has both as they were.
    _ConfigAllElement element{0xAAAA, 0xBBBBBBBB};
    size_t position = 0;
    EXPECT_EQ(ParseConfigLine(c.line.data(), c.line.size(), element, position), c.status) << c.line;
    if (c.status == 0) {
      EXPECT_EQ(uint16_t{element.signalId}, c.id) << c.line;
      EXPECT_EQ(uint32_t{element.value}, c.raw) << c.line;
      EXPECT_GT(position, 0u);
    } else {
      EXPECT_EQ(uint16_t{element.signalId}, 0xAAAA) << c.line;
      EXPECT_EQ(uint32_t{element.value}, 0xBBBBBBBBu) << c.line;
      EXPECT_EQ(position, 0u) << c.line;
    }
  }
}

TEST(ConfigText, ParserWalksATextLineByLine) {
  const std::string text = "1015,p_73_10\n2,s_5\n";
  _ConfigAllElement element;
  size_t position = 0;
  ASSERT_EQ(ParseConfigLine(text.data(), text.size(), element, position), 0);
  EXPECT_EQ(uint16_t{element.signalId}, 1015);
  EXPECT_EQ(uint32_t{element.value}, 655433u);
  // The position moves past the LF: 12 characters and the LF make 13, and the 6 bytes of the
  // second line lead to 19, the size of the text.
  EXPECT_EQ(position, 13u);
  ASSERT_EQ(ParseConfigLine(text.data(), text.size(), element, position), 0);
  EXPECT_EQ(uint16_t{element.signalId}, 2);
  EXPECT_EQ(uint32_t{element.value}, 5u);
  EXPECT_EQ(position, 19u);
  // The end of the text has no status of its own and looks like a bad line, so a caller has to
  // compare the position with the size before asking for another line.
  EXPECT_EQ(ParseConfigLine(text.data(), text.size(), element, position), StatusCode::InvalidParamValue);
  EXPECT_EQ(position, 19u);
}

TEST(ConfigText, ElementLinesAreRawSLines) {
  char buffer[32];
  const _ConfigAllElement element{65535, 0x80000000};
  EXPECT_EQ(FormatConfigElement(buffer, sizeof buffer, &element), 0);
  // The raw value is printed as a signed int, so 0x80000000 appears as -2147483648, a form the
  // readers and the parser accept.
  EXPECT_STREQ(buffer, "65535,s_-2147483648\n");
  EXPECT_EQ(FormatConfigElement(buffer, 4, &element), StatusCode::InsufficientSz);
  // Capacity 4 leaves three characters and the terminating zero, the same cut the exported writers
  // make.
  EXPECT_STREQ(buffer, "655");
}

}  // namespace
