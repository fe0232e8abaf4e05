// The entry operations of the config group road: the aggregate that fits the
// device's (lower-case) model text converts between its image and document.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "diagnostics/config_byte_array.hpp"

namespace qorv::tarvane::diagnostics::config2 {

// Converts an uploaded config document into the image to write. 0, the
// aggregate's first failure (the image then untouched), or -135 for a model
// text that no aggregate fits.
int JsonToConfigBytes(std::string_view model, const nlohmann::json& document, ConfigByteArray& image);

// The same over the image the device holds, so that saving its document
// unchanged changes no byte of it: the values of groups the document does not
// carry are those of `held`, the bytes no value's word covers are those of
// `held` (zero past its used length), and a value that reads the same as it
// reads from `held` keeps its word.
int JsonToConfigBytes(std::string_view model, const nlohmann::json& document, const ConfigByteArray& held,
                      ConfigByteArray& image);

// Converts a device's config image into the config document, appending the
// groups to the document's "Configs". 0, the aggregate's first failure, or -135
// for a model text that no aggregate fits (image and document untouched).
int ConfigBytesToJson(std::string_view model, const ConfigByteArray& image, nlohmann::json& document);

}  // namespace qorv::tarvane::diagnostics::config2
