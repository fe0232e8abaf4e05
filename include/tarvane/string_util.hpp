// Bounded C-string and buffer copies, case conversion and splitting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarvane/export.h"

namespace qorv::tarvane::string_util {

// Characters before the first NUL, at most `maximum`; 0 for a null pointer.
TARVANE_API size_t safe_strlen(const char* text, size_t maximum);

// strncpy of at most capacity - 1 characters, then a NUL at capacity - 1.
// A capacity of 0 writes nothing; a null source copies as an empty text.
TARVANE_API char* safe_strcpy(char* dst, const char* src, size_t capacity);
TARVANE_API char* safe_strcpy(char* dst, const char* src, size_t dstCapacity, size_t srcCapacity);

// strncat into the room left; a destination that is already full stays unchanged.
TARVANE_API char* safe_strcat(char* dst, const char* src, size_t capacity);
TARVANE_API char* safe_strcat(char* dst, const char* src, size_t capacity, size_t maxAppend);

// Copies min(count, capacity) bytes and returns that number.
TARVANE_API size_t safe_memcpy(void* dst, const void* src, size_t count, size_t capacity);

TARVANE_API unsigned safe_copyDoubles(double* dst, const std::vector<double>& src, int count);
TARVANE_API unsigned safe_copyDoubles(double* dst, const double* src, int count, int capacity);

// Tokenizer that keeps its position only in the caller's cursor. Runs of
// delimiters are collapsed and leading ones skipped; null after the last token.
TARVANE_API char* safe_strtok(char** cursor, const char* delimiters);

// ASCII case-insensitive comparison.
TARVANE_API int strcmp_nocase(const char* a, const char* b);

TARVANE_API void makeLower(std::string& text);
TARVANE_API void makeUpper(std::string& text);
TARVANE_API std::string toLower(std::string_view text);
TARVANE_API std::string toUpper(std::string_view text);

// Pieces between separators, as successive line reads: "a,,b" -> a, "", b and
// "a,b," -> a, b; an empty text gives nothing.
TARVANE_API std::vector<std::string> string_split(const std::string& text, char separator);

}  // namespace qorv::tarvane::string_util
