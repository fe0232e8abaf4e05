// The "Configs" JSON form of an element-list config image, driven by a
// config-schema document: the image into named values by group, and uploaded
// values back into the image. The kind of a definition's "Format" value (not
// its value) decides how a 32-bit raw word is read and written.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvane/status_code.hpp"

namespace qorv::tarvane::config2 {

// The JSON value of a raw word by the kind of `format`: a string of the word's
// bytes up to the first zero, a boolean, a signed integer, an unsigned integer
// (at most 2147483647), a float widened to double; 0 for any other kind.
nlohmann::json RawValueToJson(const nlohmann::json& format, uint32_t raw);

// Decodes the first `count` bytes of `image` into out["Configs"]: one entry per
// schema group, its values under their definition names (null when the image
// holds none of them). `out` is first emptied in place, keeping its kind; it stays
// so on failure: -1002 for a count below 4, a null image or any JSON error,
// -10028 for a format number other than 13.
StatusCode ConfigValuesToJson(const uint8_t* image, int count, const nlohmann::json& schema,
                              nlohmann::json& out);

// The raw word of an uploaded value by the kind of `format`; raises a JSON type
// error for a value of a kind the format does not accept.
uint32_t JsonValueToRaw(const nlohmann::json& format, const nlohmann::json& value);

// Appends the image of the uploaded values that the schema defines (by group name
// and config name), ids ascending. 0; -1002, with `out` unchanged, for a document
// of the wrong shape or when no uploaded value matches a definition.
StatusCode MergeConfigValues(const nlohmann::json& schema, const nlohmann::json& uploaded,
                             std::vector<uint8_t>& out);

}  // namespace qorv::tarvane::config2
