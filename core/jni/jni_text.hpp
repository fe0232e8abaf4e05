// Text and number conversions of the Java face that need no Java VM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qorv::tarvane6::jni {

// UTF-16 code units of `bytes` read as UTF-8. Accepts any bytes: every
// ill-formed part becomes one U+FFFD (the maximal-subpart rule of the Unicode
// standard). The two forms in which the Java VM's modified UTF-8 differs from
// UTF-8 are read back as Java wrote them: C0 80 as U+0000, and a supplementary
// character written as two three-byte surrogates as that character. A
// surrogate without its partner is ill-formed.
std::u16string DecodeUtf8Lossy(std::string_view bytes);

// The length of the longest prefix of modified UTF-8 `text` that holds at most
// `maxBytes` bytes and ends at a character boundary: never inside a multi-byte
// sequence, nor between the two halves of a surrogate pair.
size_t CutModifiedUtf8(std::string_view text, size_t maxBytes);

}  // namespace qorv::tarvane6::jni
