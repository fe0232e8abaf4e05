// The schema road of the config routes: the config description document of a
// device, chosen by its lower-cased model text, and the conversions through it
// between the device's element-list config image and the "Configs" JSON that
// the desktop configuration tool shows and uploads.
//
// The documents never change after load, so every operation here may run on
// any thread without a lock. No exception leaves them.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "diagnostics/config_byte_array.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics::config2 {

// The document for a lower-cased model text, or null when none fits. Six
// case-sensitive substring tests run in this order, a later match replacing an
// earlier one: "battery management system" (the battery management system),
// "auklin 2 vers. s" (the second Auklin 2 document; the next test is then
// skipped), "auklin 2" (the first), "encorix", "drakmor" (a text holding
// "quellis" counts as holding it), "skarn ev".
const nlohmann::json* SelectConfigSchema(std::string_view description);

// The image's elements as the document's groups with their values. 0; -135 for a
// text no document fits, `out` untouched; else the element-list conversion's
// status (of at most the first 4096 bytes): -1002 for a used length below 4,
// -10028 for a first byte other than 13.
StatusCode SchemaBytesToJson(std::string_view description, const ConfigByteArray& image, nlohmann::json& out);

// The uploaded "Configs" document as an element-list image, ids ascending, at
// most 4096 bytes of it; sets the used length. 0; -135 for a text no document
// fits, -1002 for an upload of the wrong shape or kind, or one that sets no
// config of the document; the image is untouched on failure.
StatusCode SchemaJsonToBytes(std::string_view description, const nlohmann::json& uploaded, ConfigByteArray& image);

// The forms the config routes call, with the descriptor's variant flag. The
// model text alone chooses the document: the flag is not looked at.
const nlohmann::json* SelectConfigSchema(std::string_view description, bool variant);
StatusCode SchemaBytesToJson(std::string_view description, const ConfigByteArray& image, bool variant,
                             nlohmann::json& out);
StatusCode SchemaJsonToBytes(std::string_view description, const nlohmann::json& uploaded, bool variant,
                             ConfigByteArray& image);

}  // namespace qorv::tarvane::diagnostics::config2
