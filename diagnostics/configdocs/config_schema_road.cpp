#include "diagnostics/configdocs/config_schema_road.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "configs/config_schema_json.hpp"
#include "diagnostics/configdocs/config_schema_documents.hpp"

namespace qorv::tarvane::diagnostics::config2 {
namespace {

using nlohmann::json;

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

const json* SelectConfigSchema(std::string_view description) {
  const json* chosen = nullptr;
  if (Contains(description, "battery management system")) chosen = &GetBmsConfigDescription();
  if (Contains(description, "auklin 2 vers. s")) {
    chosen = &GetBuiltinDescriptionB();
  } else if (Contains(description, "auklin 2")) {
    chosen = &GetBuiltinDescriptionA();
  }
  if (Contains(description, "encorix")) chosen = &GetEncorixConfigDescription();
  if (Contains(description, "drakmor") || Contains(description, "quellis")) chosen = &GetDrakmorConfigDescription();
  if (Contains(description, "skarn ev")) chosen = &GetSkarnEvConfigSchema();
  return chosen;
}

StatusCode SchemaBytesToJson(std::string_view description, const ConfigByteArray& image, json& out) {
  try {
    const json* document = SelectConfigSchema(description);
    if (document == nullptr) return StatusCode::InvalidModel;
    const int count = std::min(image.count, kConfigByteArrayCapacity);
    return tarvane::config2::ConfigValuesToJson(image.data, count, *document, out);
  } catch (const std::exception&) {
    return StatusCode::InvalidParamValue;
  }
}

StatusCode SchemaJsonToBytes(std::string_view description, const json& uploaded, ConfigByteArray& image) {
  try {
    const json* document = SelectConfigSchema(description);
    if (document == nullptr) return StatusCode::InvalidModel;
    std::vector<uint8_t> list;
    if (const StatusCode status = tarvane::config2::MergeConfigValues(*document, uploaded, list);
        status != StatusCode::OK) {
      return status;
    }
    // A list longer than the image keeps its first 4096 bytes: the header and 682 elements.
    const size_t count = std::min(list.size(), static_cast<size_t>(kConfigByteArrayCapacity));
    std::memcpy(image.data, list.data(), count);
    image.count = static_cast<int32_t>(count);
    return StatusCode::OK;
  } catch (const std::exception&) {
    return StatusCode::InvalidParamValue;
  }
}

const json* SelectConfigSchema(std::string_view description, bool /*variant*/) {
  return SelectConfigSchema(description);
}

StatusCode SchemaBytesToJson(std::string_view description, const ConfigByteArray& image, bool /*variant*/,
                             json& out) {
  return SchemaBytesToJson(description, image, out);
}

StatusCode SchemaJsonToBytes(std::string_view description, const json& uploaded, bool /*variant*/,
                             ConfigByteArray& image) {
  return SchemaJsonToBytes(description, uploaded, image);
}

}  // namespace qorv::tarvane::diagnostics::config2
