/*
 * Bounded string and memory helpers that accept null pointers, plus ASCII case conversion,
 * tokenising and splitting. The bounded string copies measure their source with safe_strlen, so a
 * null source counts as empty and a source without a terminator is not read past the bound. Case
 * changes touch only the letters A to Z and do not depend on the locale.
 */
#include "tarvane/string_util.hpp"

#include <algorithm>
#include <cstring>

namespace qorv::tarvane::string_util {
namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// strchr also finds the terminator of the delimiter list, so NUL is ruled out first.
bool IsDelimiter(char c, const char* delimiters) { return c != '\0' && std::strchr(delimiters, c) != nullptr; }

}  // namespace

size_t safe_strlen(const char* text, size_t maximum) {
  if (text == nullptr || maximum == 0) return 0;
  const void* nul = std::memchr(text, '\0', maximum);
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : maximum;
}

char* safe_strcpy(char* dst, const char* src, size_t capacity) {
  if (dst == nullptr || capacity == 0) return dst;
  // strncpy semantics: the source, then NULs up to capacity - 1.
  const size_t length = safe_strlen(src, capacity - 1);
  // A zero length may come from a null source, which must not reach memcpy.
  if (length > 0) std::memcpy(dst, src, length);
  // Capacity 8 and "abc" copy three bytes and clear the other five; at least one byte is always
  // left for the NUL.
  std::memset(dst + length, 0, capacity - length);
  return dst;
}

char* safe_strcpy(char* dst, const char* src, size_t dstCapacity, size_t srcCapacity) {
  // With capacities 10 and 4, at most three characters are copied and only the first four bytes of
  // dst are written.
  return safe_strcpy(dst, src, std::min(dstCapacity, srcCapacity));
}

char* safe_strcat(char* dst, const char* src, size_t capacity, size_t maxAppend) {
  if (dst == nullptr || capacity == 0) return dst;
  const size_t length = safe_strlen(dst, capacity);
  // Holds when dst is full, and also when it has no NUL within capacity; either way it is left
  // unchanged.
  if (length >= capacity - 1) return dst;
  // One byte is kept for the NUL: capacity 10 with "abcd" in dst leaves room for 10 - 4 - 1 = 5
  // characters.
  const size_t room = std::min(capacity - length - 1, maxAppend);
  const size_t count = safe_strlen(src, room);
  if (count > 0) std::memcpy(dst + length, src, count);
  dst[length + count] = '\0';
  return dst;
}

char* safe_strcat(char* dst, const char* src, size_t capacity) { return safe_strcat(dst, src, capacity, capacity); }

size_t safe_memcpy(void* dst, const void* src, size_t count, size_t capacity) {
  const size_t n = std::min(count, capacity);
  if (n == 0 || dst == nullptr || src == nullptr) return 0;
  std::memcpy(dst, src, n);
  return n;
}

unsigned safe_copyDoubles(double* dst, const std::vector<double>& src, int count) {
  if (count < 0 || dst == nullptr) return 0;
  const size_t n = std::min(static_cast<size_t>(count), src.size());
  std::copy_n(src.data(), n, dst);
  return static_cast<unsigned>(n);
}

unsigned safe_copyDoubles(double* dst, const double* src, int count, int capacity) {
  if (count < 0 || capacity < 0 || dst == nullptr || src == nullptr) return 0;
  const int n = std::min(count, capacity);
  std::copy_n(src, n, dst);
  return static_cast<unsigned>(n);
}

// Writes NULs into the caller's text and keeps its position in *cursor. For "a,,b" split at
// commas, the first call clears both commas, moves the cursor to "b" and returns "a"; the second
// returns "b" and sets the cursor to null, which ends the sequence.
char* safe_strtok(char** cursor, const char* delimiters) {
  if (cursor == nullptr || *cursor == nullptr || delimiters == nullptr) return nullptr;
  for (;;) {
    char* start = *cursor;
    char* const end = start + std::strlen(start);
    char* p = start;
    while (p < end && !IsDelimiter(*p, delimiters)) ++p;
    while (p < end && IsDelimiter(*p, delimiters)) *p++ = '\0';
    *cursor = (p < end) ? p : nullptr;
    // Leading delimiters leave an empty start, so the loop goes on to the next token. Text that is
    // empty or holds only delimiters still yields one empty token.
    if (*start != '\0' || *cursor == nullptr) return start;
  }
}

int strcmp_nocase(const char* a, const char* b) {
  // Null sorts before any string, and two nulls are equal.
  if (a == nullptr || b == nullptr) return (a == b) ? 0 : (a == nullptr ? -1 : 1);
  for (;; ++a, ++b) {
    const auto ca = static_cast<unsigned char>(AsciiLower(*a));
    const auto cb = static_cast<unsigned char>(AsciiLower(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

void makeLower(std::string& text) { std::transform(text.begin(), text.end(), text.begin(), AsciiLower); }
void makeUpper(std::string& text) { std::transform(text.begin(), text.end(), text.begin(), AsciiUpper); }

std::string toLower(std::string_view text) {
  std::string out(text);
  makeLower(out);
  return out;
}

std::string toUpper(std::string_view text) {
  std::string out(text);
  makeUpper(out);
  return out;
}

// Empty pieces are kept between separators but not after the last: "a,,b," gives "a", "" and "b".
// Empty text gives no pieces.
std::vector<std::string> string_split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find(separator, start);
    if (end == std::string::npos) {
      pieces.emplace_back(text, start);
      break;
    }
    pieces.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return pieces;
}

}  // namespace qorv::tarvane::string_util
