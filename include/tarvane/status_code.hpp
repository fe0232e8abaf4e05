// Status codes: one signed 32-bit number per outcome, with a name and a description.
#pragma once

#include <cstdint>

#include "tarvane/export.h"

namespace qorv::tarvane {

// 0 is success, positive codes are warnings, negative codes are errors.
class TARVANE_API StatusCode {
 public:
  enum Code : int32_t {
#define TARVANE_STATUS(name, code, description) name = code,
#include "tarvane/status_codes.def"
#undef TARVANE_STATUS
  };

  constexpr StatusCode() = default;
  constexpr StatusCode(int32_t code) : code_(code) {}  // NOLINT: codes convert freely
  constexpr operator int32_t() const { return code_; }  // NOLINT

  constexpr bool IsOK() const { return code_ == OK; }
  constexpr bool IsError() const { return code_ < 0; }
  constexpr bool IsWarning() const { return code_ > 0; }

  // Static texts; any value that is not a code gets a default text.
  const char* GetName() const;
  const char* GetDescription() const;

 private:
  int32_t code_ = OK;
};

}  // namespace qorv::tarvane
