#include "diagnostics/config_routes.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "configs/config_description_documents.hpp"
#include "configs/config_readback_match.hpp"
#include "diagnostics/config2/config_group_choice.hpp"
#include "diagnostics/configdocs/config_schema_road.hpp"
#include "tarvane/status_code.hpp"
#include "tarvane/string_util.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

using config2::ConfigByteArray;
using nlohmann::json;
using Descriptor = QorvDeviceInterface::DeviceDescriptor;

// The image as JSON in the route's form: the converter's status, `out` as it left it.
int DescribeImage(const Descriptor& device, const std::string& model, ConfigForm form, const ConfigByteArray& image,
                  json& out) {
  if (form == ConfigForm::kDescription) return tarvane6::configdesc::BuildDeviceDescription(model, image, out);
  const std::string lower = string_util::toLower(model);
  if (device.hasConfigSchema) {
    return static_cast<int>(config2::SchemaBytesToJson(lower, image, device.configSchemaVariant, out));
  }
  return config2::ConfigBytesToJson(lower, image, out);
}

// Whether the route writes the device's whole image from the document (the
// config group road) rather than the values the document names.
bool WritesWholeImage(const Descriptor& device, ConfigForm form) {
  return form != ConfigForm::kDescription && !device.hasConfigSchema;
}

// The uploaded JSON as the image to write: the converter's status. The whole
// image is made over the one the device holds when that is given.
int ImageOf(const Descriptor& device, const std::string& model, ConfigForm form, json& uploaded,
            const ConfigByteArray* held, ConfigByteArray& image) {
  if (form == ConfigForm::kDescription) return tarvane6::configdesc::ReadTypedValues(model, uploaded, image);
  const std::string lower = string_util::toLower(model);
  if (device.hasConfigSchema) {
    return static_cast<int>(config2::SchemaJsonToBytes(lower, uploaded, device.configSchemaVariant, image));
  }
  if (held != nullptr) return config2::JsonToConfigBytes(lower, uploaded, *held, image);
  return config2::JsonToConfigBytes(lower, uploaded, image);
}

// ImageOf on a copy of the upload (the converters may add members to what
// they read, indexing a missing one), so that a refused upload is shown as it
// came; a JSON error of the converter is a GeneralError.
int ImageOfCopy(const Descriptor& device, const std::string& model, ConfigForm form, const json& uploaded,
                const ConfigByteArray* held, ConfigByteArray& image) {
  try {
    json scratch = uploaded;
    return ImageOf(device, model, form, scratch, held, image);
  } catch (const json::exception&) {
    return StatusCode::GeneralError;
  }
}

bool ReadBackMatches(ConfigForm form, const json& uploaded, const json& readBack) {
  if (form == ConfigForm::kDescription) return tarvane6::configdesc::VerifyDeviceValues(uploaded, readBack);
  return tarvane::config2::ConfigJsonMatches(readBack, uploaded);
}

// The text to parse: the named upload's bytes, else the first "X-Decoded-Size"
// bytes of the decoded POST payload (never more than it decoded to); none
// without either.
std::optional<std::string> UploadedText(const ParamMap& parameters, HttpRequestState* post) {
  const auto file = parameters.find("file");
  if (file != parameters.end() && !file->second.empty()) {
    if (std::optional<std::vector<uint8_t>> bytes = ReadUploadFile(ResolveUploadPath(file->second))) {
      return std::string(bytes->begin(), bytes->end());
    }
  }
  if (post == nullptr) return std::nullopt;
  const uint8_t* payload = DecodePostPayload(*post);
  if (payload == nullptr) return std::nullopt;
  const uint32_t count = std::min(post->decodedSize, post->contentLength);
  return std::string(reinterpret_cast<const char*>(payload), count);
}

}  // namespace

int GetConfigRoute(QorvDeviceInterface& devices, const Descriptor& device, const std::string& model, ConfigForm form,
                   json& reply) {
  auto image = std::make_unique<ConfigByteArray>();
  json described;  // null unless a conversion fills it
  int status = devices.GetConfigParameters(device, *image);
  if (status == StatusCode::OK) {
    try {
      status = DescribeImage(device, model, form, *image, described);
    } catch (const json::exception&) {
      status = StatusCode::GeneralError;
    }
  }
  reply["Device"] = std::move(described);
  if (form == ConfigForm::kDescription) reply["JsonVersion"] = 2;
  return status;
}

int SetConfigRoute(QorvDeviceInterface& devices, const Descriptor& device, const std::string& model,
                   const ParamMap& parameters, HttpRequestState* post, ConfigForm form, json& reply) {
  const std::optional<std::string> text = UploadedText(parameters, post);
  if (!text) return StatusCode::NoConfigs;

  json uploaded;
  try {
    uploaded = json::parse(*text);
  } catch (const json::parse_error&) {
    reply["Device"] = nullptr;
    return StatusCode::InvalidJson;
  } catch (const std::exception&) {
    reply["Device"] = nullptr;
    return StatusCode::GeneralError;
  }

  auto image = std::make_unique<ConfigByteArray>();
  // A refused upload is refused before the device is asked.
  int status = ImageOfCopy(device, model, form, uploaded, nullptr, *image);
  auto readBack = std::make_unique<ConfigByteArray>();
  if (status == StatusCode::OK && WritesWholeImage(device, form)) {
    // Made again over the device's own image, so that what the document does
    // not carry, or carries unchanged, stays byte for byte as the device has it.
    const auto overHeld = [&](const ConfigByteArray& held, ConfigByteArray& over) -> int32_t {
      return ImageOfCopy(device, model, form, uploaded, &held, over);
    };
    status = devices.SaveConfigParameters(device, overHeld, *readBack);
  } else if (status == StatusCode::OK) {
    status = devices.SaveConfigParameters(device, *image, *readBack);
  }
  if (status != StatusCode::OK) {
    reply["Device"] = std::move(uploaded);
    return status;
  }

  json described;
  try {
    status = DescribeImage(device, model, form, *readBack, described);
  } catch (const json::exception&) {
    status = StatusCode::GeneralError;
  }
  if (status == StatusCode::OK && !ReadBackMatches(form, uploaded, described)) {
    status = StatusCode::ConfigReadWriteMismatch;
  }
  reply["Device"] = std::move(described);
  return status;
}

}  // namespace qorv::tarvane::diagnostics
