// The config description documents: a device's configs as a JSON array of
// groups built from the description table, with the device's current values,
// and the way back from an uploaded document to the config image it writes.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "configs/config_description_table.hpp"
#include "diagnostics/config_byte_array.hpp"

namespace qorv::tarvane6::configdesc {

using qorv::tarvane::diagnostics::config2::ConfigByteArray;

// JSON form of the records: every field under its own name. Reading requires
// every key and the right JSON kind; any other shape raises a JSON error.
void to_json(nlohmann::json& j, const ConfigEnumValueDesc& value);
void from_json(const nlohmann::json& j, ConfigEnumValueDesc& value);
void to_json(nlohmann::json& j, const ConfigDesc& config);
void from_json(const nlohmann::json& j, ConfigDesc& config);
void to_json(nlohmann::json& j, const ConfigGroupDesc& group);
void from_json(const nlohmann::json& j, ConfigGroupDesc& group);

// The document of the configs the image holds, for the model the text names (in
// any case). 0, or -10028 when the image is not in the element-list format (the
// document is still built); -1002 for an image shorter than its header and
// -10041 for a text that names no model, both leaving `out` as it was.
int BuildDeviceDescription(const std::string& model, const ConfigByteArray& image, nlohmann::json& out);

// The config image of the document under the member "Device" of `uploaded`
// (which gains "Device": null when it lacks one). 0; -700 for a document of the
// wrong shape, -1002 for one without any config, both leaving the image as it was.
int ReadTypedValues(const std::string& model, nlohmann::json& uploaded, ConfigByteArray& image);

// Whether every config of the uploaded document reads back with the value it
// was written with; false for a document of the wrong shape.
bool VerifyDeviceValues(const nlohmann::json& uploaded, const nlohmann::json& readBack);

}  // namespace qorv::tarvane6::configdesc
