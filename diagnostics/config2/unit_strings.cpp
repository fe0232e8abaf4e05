/*
 * Fits unit texts into 4 or 8 config bytes and turns stored bytes back into text.
 * ShortenUnitString picks the whole text, a key or a cut that DecodeUtf8 finds, and
 * UnitTextToWords packs bytes into two words; UnitWordsToText and ExpandUnitString undo those two
 * steps in reverse. UnitTextToWords stops after eight bytes even inside a character, so a longer
 * text has to be shortened first. TimeBaseText stands apart from this path, and no function keeps
 * state.
 */
#include "diagnostics/config2/unit_strings.hpp"

#include "signals/unit_name_keys.hpp"
#include "tarvane/string_util.hpp"

namespace qorv::tarvane::diagnostics::config2 {

namespace keys = qorv::tarvane6::signals;

std::string ShortenUnitString(std::string_view text, int width) {
  const std::array<std::string_view, 38>* table = nullptr;
  if (width == 4) {
    table = &keys::kUnitNameKeys4;
  } else if (width == 8) {
    table = &keys::kUnitNameKeys8;
  } else {
    return {};
  }
  const auto room = static_cast<size_t>(width);
  if (text.size() <= room) return std::string(text);
  // Only the text is lowered, so a table name can match only if it is itself in lower case.
  const std::string lower = string_util::toLower(text);
  // Names sit at even positions, each followed by its key.
  for (size_t i = 0; i + 1 < table->size(); i += 2) {
    if ((*table)[i] == lower) return std::string((*table)[i + 1]);
  }
  // Whole characters from the start, within the room; the first one that is
  // invalid or cut off by the room ends the text.
  const char* const start = text.data();
  // The bound is the room, not the end of the text. With width 4 and no matching name, "abcé" is
  // five bytes: the last character needs two, one is left, and the result is "abc".
  const char* const bound = start + room;
  const char* cursor = start;
  char32_t codePoint = 0;
  while (DecodeUtf8(cursor, bound, codePoint) == 0) continue;
  return std::string(start, cursor);
}

std::string ExpandUnitString(std::string_view stored, int width) {
  // Without a zero byte find gives npos, and substr then keeps the whole view.
  return keys::ExpandUnitKey(stored.substr(0, stored.find('\0')), width);
}

std::string UnitWordsToText(uint32_t word0, uint32_t word1) {
  std::string text;
  for (const uint32_t word : {word0, word1}) {
    for (int shift = 0; shift < 32; shift += 8) {
      const auto byte = static_cast<char>(word >> shift);
      if (byte == '\0') return text;
      text.push_back(byte);
    }
  }
  return text;
}

std::array<uint32_t, 2> UnitTextToWords(std::string_view text) {
  std::array<uint32_t, 2> words = {0, 0};
  for (size_t i = 0; i < 8 && i < text.size(); ++i) {
    // The step through uint8_t stops a signed char from sign-extending: byte 0xC2 would otherwise
    // become 0xFFFFFFC2 and overwrite the bytes above it. "rpm" packs to 0x006D7072 and 0.
    words[i / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * (i % 4));
  }
  return words;
}

int DecodeUtf8(const char*& cursor, const char* end, char32_t& codePoint) {
  if (cursor >= end) return 1;
  const auto byteAt = [&](size_t i) { return static_cast<uint8_t>(cursor[i]); };
  const uint8_t lead = byteAt(0);
  size_t length;
  char32_t value;
  char32_t smallest;  // below it the form is overlong
  if (lead < 0x80) {
    length = 1, value = lead, smallest = 0;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return 1;  // a continuation byte or 0xF8 to 0xFF
  }
  if (static_cast<size_t>(end - cursor) < length) return 1;
  for (size_t i = 1; i < length; ++i) {
    if ((byteAt(i) & 0xC0) != 0x80) return 1;
    value = (value << 6) | (byteAt(i) & 0x3F);
  }
  // Bytes C0 80 decode to 0, which is below 0x80, so this overlong zero is refused.
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 1;
  codePoint = value;
  cursor += length;
  return 0;
}

double TimeBaseText(int code, std::string& text) {
  switch (code) {
    case 0: text = "per 100ms"; return 1.0;
    case 1: text = "per sec"; return 10.0;
    case 2: text = "per min"; return 600.0;
    default: return 1.0;
  }
}

}  // namespace qorv::tarvane::diagnostics::config2
