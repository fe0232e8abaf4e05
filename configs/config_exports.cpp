// The config exports. The device config exchange and the config value text
// are not there yet: after their argument checks these calls answer
// NotSupported, so the C and Java faces already bind and behave safely.
#include "core/export_guard.hpp"
#include "tarvane/configs.h"
#include "tarvane/status_code.hpp"

namespace {

using qorv::tarvane::GuardStatus;
using qorv::tarvane::StatusCode;

// A config line for a value: the out text is cleared first.
int32_t Serialize(const char* where, char** text) {
  return GuardStatus(where, [&]() -> int32_t {
    if (text == nullptr) return StatusCode::InvalidParamValue;
    *text = nullptr;
    return StatusCode::NotSupported;
  });
}

template <class T>
int32_t Deserialize(const char* where, const char* text, T* value) {
  return GuardStatus(where, [&]() -> int32_t {
    if (text == nullptr || value == nullptr) return StatusCode::InvalidParamValue;
    return StatusCode::NotSupported;
  });
}

}  // namespace

int c_qorv_tarvane6_get_configs(int, const char* bus, int, double, char** text, bool) {
  return GuardStatus(__func__, [&]() -> int32_t {
    if (bus == nullptr || text == nullptr) return StatusCode::InvalidParamValue;
    *text = nullptr;
    return StatusCode::NotSupported;
  });
}

int c_qorv_tarvane6_set_configs(int, const char* bus, int, double, const char* text, uint32_t length, bool, bool,
                                bool) {
  return GuardStatus(__func__, [&]() -> int32_t {
    if (bus == nullptr || text == nullptr) return StatusCode::InvalidParamValue;
    if (length == 0) return StatusCode::OK;
    return StatusCode::NotSupported;
  });
}

int c_qorv_tarvane6_serialize_bool(int, bool, char** text) { return Serialize(__func__, text); }
int c_qorv_tarvane6_serialize_double(int, double, char** text) { return Serialize(__func__, text); }
int c_qorv_tarvane6_serialize_int(int, int, char** text) { return Serialize(__func__, text); }

int c_qorv_tarvane6_deserialize_bool(int, const char* text, uint32_t, bool* value) {
  return Deserialize(__func__, text, value);
}
int c_qorv_tarvane6_deserialize_double(int, const char* text, uint32_t, double* value) {
  return Deserialize(__func__, text, value);
}
int c_qorv_tarvane6_deserialize_int(int, const char* text, uint32_t, int* value) {
  return Deserialize(__func__, text, value);
}
