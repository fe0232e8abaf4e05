// Config value text: one line per config value, keyed by the config's signal id:
//
//   <id>,<letter>_<value>\n
//
// Letters: b (0 or 1), f (a decimal float: the raw value is its single-precision
// bit pattern), s (a signed 32-bit integer), u (read as s), p (two unsigned
// 16-bit numbers joined by "_": the first in bits 0-15, the second in bits
// 16-31). Writers produce typed lines; a device read produces only s lines,
// which are what the readers take.
//
// Every function here is pure: no state, no lock, no I/O. Number texts do not
// depend on the process locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qorv::tarvane6::configs {

#pragma pack(push, 1)
// One config value as a device holds it: 6 bytes without gaps, little-endian
// on the wire.
struct _ConfigAllElement {
  uint16_t signalId = 0;
  uint32_t value = 0;  // the raw 32-bit config word
};
#pragma pack(pop)
static_assert(sizeof(_ConfigAllElement) == 6);

inline constexpr size_t kConfigElementBytes = 6;

// The element from the wire bytes at `bytes` (6 of them), and back.
_ConfigAllElement ReadConfigElement(const uint8_t* bytes);
void WriteConfigElement(const _ConfigAllElement& element, uint8_t* bytes);

// The lines of the writers, LF included: the id as a signed decimal.
std::string BoolLine(int32_t signalId, bool value);
std::string DoubleLine(int32_t signalId, double value);
std::string IntLine(int32_t signalId, int32_t value);
std::string PairLine(int32_t signalId, uint16_t first, uint16_t second);

// The value text of a double: at most 6 significant digits, fixed or exponent
// notation as printf's %g chooses, trailing zeros dropped, exponents with a
// sign and at least two digits (1.5, 0.001, 1.23457e+06, 1e-07).
std::string FormatConfigDouble(double value);

// Copies `text` into the caller's buffer, cut to capacity - 1 characters and
// always NUL-terminated. 0 when the text and its NUL fit; InsufficientSz when
// they do not, and for a capacity of 0 (nothing is written then).
int32_t CopyConfigText(std::string_view text, char* buffer, size_t capacity);

// The offset of the type letter of the id's value in the text: the line that
// begins with "<id>," at the start of the text or right after a LF. None when
// the id has no line (a longer id that ends in the same digits is no match).
std::optional<size_t> ParseConfigValue(int32_t signalId, const char* text, size_t length);

// The raw value of the id's s line: NotFound without a line, InvalidParamValue
// for a line that is not "s_" followed by a signed 32-bit integer.
int32_t ReadRawConfigValue(int32_t signalId, const char* text, size_t length, uint32_t& raw);

// Reads the line that starts at `position` into `element` and moves
// `position` past it (one character past the value: its LF). InvalidParamValue for a malformed line (an
// id outside 0..65535 included); -2 for a type letter other than b, f, p, s,
// u. On failure neither the element nor the position changes.
int32_t ParseConfigLine(const char* text, size_t length, _ConfigAllElement& element, size_t& position);

// The s line of an element ("<id>,s_<value>\n", the id unsigned, the value
// signed) copied into the buffer as CopyConfigText does; InvalidParamValue for
// a null buffer or element.
int32_t FormatConfigElement(char* buffer, size_t capacity, const _ConfigAllElement* element);

}  // namespace qorv::tarvane6::configs
