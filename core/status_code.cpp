/*
 * Turns a numeric status into its name or description by expanding the same status list into two
 * switches, and exports both lookups as C functions that copy the text into a caller's buffer. A
 * code outside the list gets a fixed fallback text. Each code can stand in the list only once, as
 * a repeated case label does not compile.
 */
#include "tarvane/status_code.hpp"

#include <cstring>

#include "tarvane/string_util.hpp"
#include "tarvane/tarvane.h"

namespace qorv::tarvane {

const char* StatusCode::GetName() const {
  switch (code_) {
#define TARVANE_STATUS(name, code, description) \
  case code:                                    \
    return #name;
#include "tarvane/status_codes.def"
#undef TARVANE_STATUS
    default:
      return "Could not find name for StatusCode";
  }
}

const char* StatusCode::GetDescription() const {
  switch (code_) {
#define TARVANE_STATUS(name, code, description) \
  case code:                                    \
    return description;
#include "tarvane/status_codes.def"
#undef TARVANE_STATUS
    default:
      return "Could not find description for StatusCode";
  }
}

}  // namespace qorv::tarvane

using qorv::tarvane::StatusCode;

char* c_qorv_tarvane_get_status_string(int32_t code, char* dst, uint32_t capacity) {
  if (dst == nullptr) return nullptr;
  return qorv::tarvane::string_util::safe_strcpy(dst, StatusCode(code).GetName(), capacity);
}

char* c_Logger_GetShortDescription(int32_t code, char* dst, int32_t capacity) {
  if (dst == nullptr) return nullptr;
  // Tested while still signed, so a negative capacity never becomes a huge size_t below. Capacity
  // 8 copies at most 7 characters plus the NUL.
  if (capacity <= 1) return dst;
  const char* text = StatusCode(code).GetDescription();
  const size_t length = qorv::tarvane::string_util::safe_strlen(text, static_cast<size_t>(capacity) - 1);
  std::memcpy(dst, text, length);
  dst[length] = '\0';
  return dst;
}
