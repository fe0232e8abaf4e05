/*
 * Converts config values between the 6-byte wire element, the _ConfigAllElement struct and the
 * keyed text line. The line writers share Line for the layout, and the readers share ReadInt32 and
 * ReadFloat, which take a cursor and move it just past the number on success. ParseConfigValue
 * finds a line by id for ReadRawConfigValue, while ParseConfigLine walks lines in sequence through
 * the caller's position. Parsed results reach the caller's outputs after the whole value has been
 * read, so a failed parse leaves them as they were.
 */
#include "configs/config_text.hpp"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "tarvane/status_code.hpp"

namespace qorv::tarvane6::configs {
namespace {

using qorv::tarvane::StatusCode;

constexpr int32_t kUnknownLetter = -2;

// White space as the C locale's isspace sees it.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal integer from `at` on: optional white space, an optional sign,
// then the digits up to the first other character. None when there is no
// digit or the number is outside the signed 32-bit range; `at` then stays.
std::optional<int32_t> ReadInt32(std::string_view text, size_t& at) {
  size_t i = at;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t firstDigit = i;
  // The limit is 2^31 rather than 2^31 - 1 because -2147483648 is valid and its magnitude must
  // survive until the sign is applied.
  constexpr int64_t kBeyond = int64_t{1} << 31;  // any larger magnitude is out of range
  int64_t magnitude = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    // Growth stops once the magnitude exceeds 2^31, so it stays at or below 2147483648 * 10 + 9 =
    // 21474836489, far inside 64 bits. Further digits are still consumed, and the range check
    // below rejects the number.
    if (magnitude <= kBeyond) magnitude = magnitude * 10 + (text[i] - '0');
  }
  if (i == firstDigit) return std::nullopt;
  const int64_t value = negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  at = i;
  return static_cast<int32_t>(value);
}

// The "C" locale, made once, for reading floats whatever the process locale.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// A float from `at` on, as strtof reads it (white space, signs, fractions,
// exponents, hexadecimal, inf and nan). None when there is no number or strtof
// reports it out of range.
std::optional<float> ReadFloat(std::string_view text, size_t& at) {
  size_t start = std::min(at, text.size());
  while (start < text.size() && IsSpace(text[start])) ++start;
  // A number holds no white space: strtof reads within the word that starts here.
  size_t end = start;
  while (end < text.size() && !IsSpace(text[end])) ++end;
  // strtof_l needs a NUL-terminated string, which a view into the caller's text does not promise.
  const std::string word(text.substr(start, end - start));
  const locale_t c = CLocale();
  if (c == static_cast<locale_t>(nullptr)) return std::nullopt;
  char* stop = nullptr;
  // strtof does not clear errno on success, so an old ERANGE would make a good number look out of
  // range.
  errno = 0;
  const float value = strtof_l(word.c_str(), &stop, c);
  if (stop == word.c_str() || errno == ERANGE) return std::nullopt;
  at = start + static_cast<size_t>(stop - word.c_str());
  return value;
}

std::string Decimal(int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string Line(int32_t signalId, char letter, std::string_view value) {
  std::string line = Decimal(signalId);
  line += ',';
  line += letter;
  line += '_';
  line += value;
  line += '\n';
  return line;
}

}  // namespace

_ConfigAllElement ReadConfigElement(const uint8_t* bytes) {
  _ConfigAllElement element;
  element.signalId = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  // Each byte is widened to unsigned before shifting, since a byte of 0x80 or more shifted by 24
  // would not fit a signed int. Bytes 78 56 34 12 give 0x12345678.
  element.value = static_cast<uint32_t>(bytes[2]) | static_cast<uint32_t>(bytes[3]) << 8 |
                  static_cast<uint32_t>(bytes[4]) << 16 | static_cast<uint32_t>(bytes[5]) << 24;
  return element;
}

void WriteConfigElement(const _ConfigAllElement& element, uint8_t* bytes) {
  bytes[0] = static_cast<uint8_t>(element.signalId);
  bytes[1] = static_cast<uint8_t>(element.signalId >> 8);
  for (int i = 0; i < 4; ++i) bytes[2 + i] = static_cast<uint8_t>(element.value >> (8 * i));
}

std::string FormatConfigDouble(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

std::string BoolLine(int32_t signalId, bool value) { return Line(signalId, 'b', value ? "1" : "0"); }
// The text keeps six significant digits, so 1234567 is written as 1.23457e+06 and reads back as
// 1234570.
std::string DoubleLine(int32_t signalId, double value) { return Line(signalId, 'f', FormatConfigDouble(value)); }
std::string IntLine(int32_t signalId, int32_t value) { return Line(signalId, 's', Decimal(value)); }
std::string PairLine(int32_t signalId, uint16_t first, uint16_t second) {
  return Line(signalId, 'p', Decimal(first) + "_" + Decimal(second));
}

int32_t CopyConfigText(std::string_view text, char* buffer, size_t capacity) {
  // Must come first: capacity - 1 would wrap to a huge size for 0.
  if (capacity == 0) return StatusCode::InsufficientSz;
  const size_t copied = std::min(text.size(), capacity - 1);
  std::memcpy(buffer, text.data(), copied);
  buffer[copied] = '\0';
  return text.size() < capacity ? StatusCode::OK : StatusCode::InsufficientSz;
}

std::optional<size_t> ParseConfigValue(int32_t signalId, const char* text, size_t length) {
  const std::string_view view(text, length);
  const std::string key = Decimal(signalId) + ",";
  // Lines after a LF are searched before the start of the text, so for a repeated id a later line
  // wins over one at the very start. For id 12 in "1,s_5\n12,s_7\n" the match is at 5 and the
  // result is 5 + 1 + 3 = 9, the letter s.
  if (const size_t at = view.find("\n" + key); at != std::string_view::npos) return at + 1 + key.size();
  if (view.starts_with(key)) return key.size();
  return std::nullopt;
}

int32_t ReadRawConfigValue(int32_t signalId, const char* text, size_t length, uint32_t& raw) {
  const std::optional<size_t> at = ParseConfigValue(signalId, text, length);
  if (!at) return StatusCode::NotFound;
  const std::string_view view(text, length);
  if (view.substr(*at, 2) != "s_") return StatusCode::InvalidParamValue;
  size_t position = *at + 2;
  const std::optional<int32_t> value = ReadInt32(view, position);
  if (!value) return StatusCode::InvalidParamValue;
  raw = static_cast<uint32_t>(*value);
  return StatusCode::OK;
}

int32_t ParseConfigLine(const char* text, size_t length, _ConfigAllElement& element, size_t& position) {
  if (text == nullptr) return StatusCode::InvalidParamValue;
  const std::string_view view(text, length);
  size_t at = position;
  const std::optional<int32_t> id = ReadInt32(view, at);
  if (!id || *id < 0 || *id > std::numeric_limits<uint16_t>::max()) return StatusCode::InvalidParamValue;
  if (at >= view.size() || view[at] != ',') return StatusCode::InvalidParamValue;
  if (++at >= view.size()) return StatusCode::InvalidParamValue;
  const char letter = view[at];
  at = std::min(at + 2, view.size());  // the letter and the separator after it, unread

  uint32_t raw = 0;
  switch (letter) {
    case 'b':
    case 's':
    case 'u': {
      const std::optional<int32_t> value = ReadInt32(view, at);
      if (!value) return StatusCode::InvalidParamValue;
      // The range is that of a signed integer even for u, so 4294967295 is refused while -1 gives
      // 0xFFFFFFFF.
      raw = static_cast<uint32_t>(*value);
      break;
    }
    case 'f': {
      const std::optional<float> value = ReadFloat(view, at);
      if (!value) return StatusCode::InvalidParamValue;
      raw = std::bit_cast<uint32_t>(*value);
      break;
    }
    case 'p': {
      const std::optional<int32_t> first = ReadInt32(view, at);
      if (!first || at >= view.size() || view[at] != '_') return StatusCode::InvalidParamValue;
      ++at;
      const std::optional<int32_t> second = ReadInt32(view, at);
      if (!second) return StatusCode::InvalidParamValue;
      // Each half keeps its low 16 bits: 1 and 2 give 0x00020001, and -1 becomes 0xFFFF without
      // spilling into the other half.
      raw = (static_cast<uint32_t>(*first) & 0xFFFF) | (static_cast<uint32_t>(*second) & 0xFFFF) << 16;
      break;
    }
    default:
      return kUnknownLetter;
  }
  element.signalId = static_cast<uint16_t>(*id);
  element.value = raw;
  // The character after the value is skipped without being checked, and the clamp covers a last
  // line with no LF. For "7,p_1_2\n" the value ends at 7 and the next line starts at 8.
  position = std::min(at + 1, view.size());
  return StatusCode::OK;
}

int32_t FormatConfigElement(char* buffer, size_t capacity, const _ConfigAllElement* element) {
  if (buffer == nullptr || element == nullptr) return StatusCode::InvalidParamValue;
  std::string line = Decimal(element->signalId);
  line += ",s_";
  // The word is written as signed because ReadInt32 rejects anything above 2147483647. The element
  // carries no type, so a float of 1.0 appears as its bits, 1065353216.
  line += Decimal(static_cast<int32_t>(element->value));
  line += '\n';
  return CopyConfigText(line, buffer, capacity);
}

}  // namespace qorv::tarvane6::configs
