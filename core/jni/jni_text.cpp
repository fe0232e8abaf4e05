#include "core/jni/jni_text.hpp"

namespace qorv::tarvane6::jni {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The byte range a well-formed sequence allows right after `lead`, and the
// number of continuation bytes that follow the lead. 0 for a byte that cannot
// start a sequence.
int SequenceTail(uint8_t lead, uint8_t& low, uint8_t& high) {
  low = 0x80;
  high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead == 0xE0) {
    low = 0xA0;
    return 2;
  }
  if (lead >= 0xE1 && lead <= 0xEC) return 2;
  if (lead == 0xED) {
    high = 0x9F;  // surrogates are not characters
    return 2;
  }
  if (lead >= 0xEE && lead <= 0xEF) return 2;
  if (lead == 0xF0) {
    low = 0x90;
    return 3;
  }
  if (lead >= 0xF1 && lead <= 0xF3) return 3;
  if (lead == 0xF4) {
    high = 0x8F;
    return 3;
  }
  return 0;
}

// A surrogate written as three bytes (ED A0..BF xx) at `at`: its code unit, or 0.
char16_t EncodedSurrogate(std::string_view bytes, size_t at) {
  if (at + 3 > bytes.size()) return 0;
  const auto b0 = static_cast<uint8_t>(bytes[at]);
  const auto b1 = static_cast<uint8_t>(bytes[at + 1]);
  const auto b2 = static_cast<uint8_t>(bytes[at + 2]);
  if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || !IsContinuation(b2)) return 0;
  return static_cast<char16_t>(0xD000 | (b1 & 0x3F) << 6 | (b2 & 0x3F));
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendCodePoint(std::u16string& out, uint32_t codePoint) {
  if (codePoint < 0x10000) {
    out += static_cast<char16_t>(codePoint);
    return;
  }
  codePoint -= 0x10000;
  out += static_cast<char16_t>(0xD800 | codePoint >> 10);
  out += static_cast<char16_t>(0xDC00 | (codePoint & 0x3FF));
}

}  // namespace

std::u16string DecodeUtf8Lossy(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<uint8_t>(bytes[at]);
    if (lead < 0x80) {
      out += static_cast<char16_t>(lead);
      ++at;
      continue;
    }
    if (lead == 0xC0 && at + 1 < bytes.size() && static_cast<uint8_t>(bytes[at + 1]) == 0x80) {
      out += u'\0';
      at += 2;
      continue;
    }
    const char16_t high = EncodedSurrogate(bytes, at);
    if (high != 0) {
      const char16_t low = EncodedSurrogate(bytes, at + 3);
      if (IsHighSurrogate(high) && IsLowSurrogate(low)) {
        out += high;
        out += low;
        at += 6;
        continue;
      }
      // A lone surrogate: ill-formed, read on below as plain UTF-8.
    }
    uint8_t low = 0, highByte = 0;
    const int tail = SequenceTail(lead, low, highByte);
    uint32_t codePoint = lead & (0x3F >> tail);
    size_t next = at + 1;
    int taken = 0;
    for (; taken < tail && next < bytes.size(); ++taken, ++next) {
      const auto byte = static_cast<uint8_t>(bytes[next]);
      const uint8_t from = taken == 0 ? low : 0x80;
      const uint8_t to = taken == 0 ? highByte : 0xBF;
      if (byte < from || byte > to) break;
      codePoint = codePoint << 6 | (byte & 0x3F);
    }
    if (tail == 0 || taken < tail) {
      // The bytes read so far are one ill-formed part; reading goes on at the
      // byte that broke the sequence.
      out += kReplacement;
      at = next;
      continue;
    }
    AppendCodePoint(out, codePoint);
    at = next;
  }
  return out;
}

size_t CutModifiedUtf8(std::string_view text, size_t maxBytes) {
  size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<uint8_t>(text[at]);
    size_t unit = 1;
    if ((lead & 0xE0) == 0xC0) {
      unit = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      unit = 3;
      const char16_t first = EncodedSurrogate(text, at);
      if (IsHighSurrogate(first) && IsLowSurrogate(EncodedSurrogate(text, at + 3))) unit = 6;
    }
    // A sequence cut short by the end of the text counts only as far as it goes.
    if (unit > text.size() - at) unit = text.size() - at;
    if (at + unit > maxBytes) break;
    at += unit;
  }
  return at;
}

}  // namespace qorv::tarvane6::jni
