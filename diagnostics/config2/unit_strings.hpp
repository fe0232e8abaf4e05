// Unit texts that a device keeps in a few bytes of its config: a known unit
// name longer than the room is stored as its short key, any other text cut to
// the room at a character boundary; stored bytes read back as the unit name.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qorv::tarvane::diagnostics::config2 {

// The text to store in `width` bytes (4 or 8; any other width gives ""). A text
// that fits is kept as it is; a longer one that is a known unit name in any
// case becomes that name's key; else the longest run of whole, valid UTF-8
// characters from its start that fits.
std::string ShortenUnitString(std::string_view text, int width);

// The unit name of stored bytes (up to their first zero byte) of `width` 4 or 8:
// a key gives its name, any other text comes back unchanged; any other width "".
std::string ExpandUnitString(std::string_view stored, int width);

// The text of the two stored words, little-endian, up to the first zero byte.
std::string UnitWordsToText(uint32_t word0, uint32_t word1);

// The first eight bytes of the text, zero-padded, as the two words to store
// (word 0 holds bytes 0 to 3).
std::array<uint32_t, 2> UnitTextToWords(std::string_view text);

// Decodes one strict UTF-8 character (no overlong form, no surrogate, nothing
// above U+10FFFF) from `cursor`, reading no byte at or past `end`. 0: the code
// point is stored and the cursor moved past the character. Non-zero: the cursor
// and the code point are left as they were.
int DecodeUtf8(const char*& cursor, const char* end, char32_t& codePoint);

// The text of a sensor time-base code and its factor to the 100 ms base: 0 "per
// 100ms" (1), 1 "per sec" (10), 2 "per min" (600); any other code leaves the
// text and gives 1.
double TimeBaseText(int code, std::string& text);

}  // namespace qorv::tarvane::diagnostics::config2
