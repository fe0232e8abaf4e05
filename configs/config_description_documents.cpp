#include "configs/config_description_documents.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "configs/config_element_image.hpp"
#include "core/convert.h"
#include "core/model_word.hpp"
#include "tarvane/status_code.hpp"
#include "tarvane/string_util.hpp"

namespace qorv::tarvane6::configdesc {
namespace {

using nlohmann::json;
using qorv::tarvane::StatusCode;
using qorv::tarvane::diagnostics::config2::kConfigByteArrayCapacity;
using qorv::tarvane::SaturateTrunc;

// ---- Raw values ---------------------------------------------------------------------

// The value a client sees for a raw config word, by the config's type.
double RawToValue(std::string_view type, uint32_t raw) {
  if (type == "double") return std::bit_cast<float>(raw);
  if (type == "Boolean") return raw != 0 ? 1.0 : 0.0;
  if (type == "Integer") return static_cast<int32_t>(raw);
  return raw;  // an enum type
}

// Boolean words are unsigned: NaN and negative values write 0.
uint32_t BooleanToRaw(double value) { return SaturateTrunc<uint32_t>(value); }

// The raw word written for a value. Integer and enum values truncate toward zero
// and saturate at the 32-bit limits; NaN writes 0 (a "double" writes its NaN).
uint32_t ValueToRaw(std::string_view type, double value) {
  if (type == "double") return std::bit_cast<uint32_t>(static_cast<float>(value));
  if (type == "Boolean") return BooleanToRaw(value);
  return static_cast<uint32_t>(SaturateTrunc<int32_t>(value));
}

// Whether a read-back value shows that the uploaded value was taken. Booleans
// agree on being non-zero, Integer and enum words on the truncated value, and
// "double" values may differ by the rounding of the device's units.
bool ValueTaken(std::string_view type, double uploaded, double readBack) {
  if (std::isnan(uploaded) || std::isnan(readBack)) return false;
  if (type == "double") {
    const double difference =
        std::fabs(static_cast<double>(static_cast<float>(uploaded)) - static_cast<double>(static_cast<float>(readBack)));
    return !(difference > 1.0);
  }
  if (type == "Boolean") return (BooleanToRaw(uploaded) != 0) == (readBack != 0.0);
  return std::trunc(uploaded) == readBack;
}

// ---- JSON members -------------------------------------------------------------------

std::string StringMember(const json& j, const char* key) { return j.at(key).get<std::string>(); }

// Any number (not a boolean); other kinds raise a type error.
double NumberMember(const json& j, const char* key) { return j.at(key).get<double>(); }

// A number or a boolean cut to 16 bits; a floating number truncates toward zero first.
uint16_t Bits16Member(const json& j, const char* key) {
  const json& v = j.at(key);
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_unsigned()) return static_cast<uint16_t>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<uint16_t>(v.get<int64_t>());
  return static_cast<uint16_t>(SaturateTrunc<int64_t>(v.get<double>()));  // throws for non-numbers
}

// ---- Model selection ----------------------------------------------------------------

// The entry whose key is the lower-cased text, else the first key (ascending)
// that the text names as a word followed by a blank.
const std::vector<ConfigGroupDesc>* SelectModel(const ConfigDescriptionMap& table, const std::string& model) {
  std::string lowered = model;
  qorv::tarvane::string_util::makeLower(lowered);
  if (const auto exact = table.find(lowered); exact != table.end()) return &exact->second;
  for (const auto& [key, groups] : table) {
    if (utils::ModelWordMatches(lowered, key)) return &groups;
  }
  return nullptr;
}

}  // namespace

// ---- JSON form of the records ---------------------------------------------------------

void to_json(json& j, const ConfigEnumValueDesc& value) {
  j = json{{"Name", value.Name}, {"Value", value.Value}, {"Comment", value.Comment}};
}

void from_json(const json& j, ConfigEnumValueDesc& value) {
  value.Name = StringMember(j, "Name");
  value.Value = Bits16Member(j, "Value");
  value.Comment = StringMember(j, "Comment");
}

void to_json(json& j, const ConfigDesc& config) {
  j = json{{"Name", config.Name},
           {"Summary", config.Summary},
           {"Ordinal", config.Ordinal},
           {"MinValue", config.MinValue},
           {"MaxValue", config.MaxValue},
           {"DefaultValue", config.DefaultValue},
           {"Units", config.Units},
           {"Type", config.Type},
           {"SignalId", config.SignalId},
           {"SignalName", config.SignalName},
           {"Value", config.Value},
           {"EnumValues", json::array()}};
  for (const ConfigEnumValueDesc& value : config.EnumValues) j["EnumValues"].push_back(value);
}

void from_json(const json& j, ConfigDesc& config) {
  config.Name = StringMember(j, "Name");
  config.Summary = StringMember(j, "Summary");
  config.Ordinal = static_cast<int16_t>(Bits16Member(j, "Ordinal"));
  config.MinValue = NumberMember(j, "MinValue");
  config.MaxValue = NumberMember(j, "MaxValue");
  config.DefaultValue = NumberMember(j, "DefaultValue");
  config.Units = StringMember(j, "Units");
  config.Type = StringMember(j, "Type");
  config.SignalId = Bits16Member(j, "SignalId");
  config.SignalName = StringMember(j, "SignalName");
  config.Value = NumberMember(j, "Value");
  config.EnumValues = j.at("EnumValues").get<std::vector<ConfigEnumValueDesc>>();
}

void to_json(json& j, const ConfigGroupDesc& group) {
  j = json{{"Name", group.Name},
           {"Summary", group.Summary},
           {"Description", group.Description},
           {"Ordinal", group.Ordinal},
           {"Configs", json::array()}};
  for (const ConfigDesc& config : group.Configs) j["Configs"].push_back(config);
}

void from_json(const json& j, ConfigGroupDesc& group) {
  group.Name = StringMember(j, "Name");
  group.Summary = StringMember(j, "Summary");
  group.Description = StringMember(j, "Description");
  group.Ordinal = static_cast<int16_t>(Bits16Member(j, "Ordinal"));
  group.Configs = j.at("Configs").get<std::vector<ConfigDesc>>();
}

// ---- Documents ----------------------------------------------------------------------

int BuildDeviceDescription(const std::string& model, const ConfigByteArray& image, json& out) {
  if (image.count < static_cast<int32_t>(configs::kElementImageHeaderSize)) return StatusCode::InvalidParamValue;
  const size_t used = static_cast<size_t>(std::min(image.count, kConfigByteArrayCapacity));
  const int status =
      image.data[0] == configs::kElementImageFormat ? StatusCode::OK : StatusCode::FirmwareVersNotCompatible;
  const std::map<uint16_t, uint32_t> elements = configs::ReadConfigElements(std::span(image.data, used));

  const ConfigDescriptionMap table = ConfigDescriptionTable();
  const std::vector<ConfigGroupDesc>* groups = SelectModel(table, model);
  if (groups == nullptr) return StatusCode::InvalidDeviceModel;

  json document = json::array();
  for (const ConfigGroupDesc& group : *groups) {
    ConfigGroupDesc shown{group.Name, group.Summary, group.Description, group.Ordinal, {}};
    for (const ConfigDesc& config : group.Configs) {
      const auto element = elements.find(config.SignalId);
      if (element == elements.end()) continue;
      ConfigDesc& kept = shown.Configs.emplace_back(config);
      kept.Value = RawToValue(kept.Type, element->second);
    }
    if (!shown.Configs.empty()) document.push_back(shown);
  }
  out = std::move(document);
  return status;
}

int ReadTypedValues(const std::string& /*model*/, json& uploaded, ConfigByteArray& image) {
  std::vector<uint8_t> bytes;
  try {
    // Indexing adds "Device": null to an object that lacks it and turns null into
    // such an object; any other kind raises a type error.
    const auto groups = uploaded["Device"].get<std::vector<ConfigGroupDesc>>();
    configs::AppendElementImageHeader(bytes);
    for (const ConfigGroupDesc& group : groups) {
      for (const ConfigDesc& config : group.Configs) {
        configs::AppendConfigElement(bytes, config.SignalId, ValueToRaw(config.Type, config.Value));
      }
    }
  } catch (const std::exception&) {
    return StatusCode::InvalidJson;
  }
  if (bytes.size() == configs::kElementImageHeaderSize) return StatusCode::InvalidParamValue;
  // Beyond 682 elements the image keeps its first 4096 bytes.
  const size_t kept = std::min(bytes.size(), static_cast<size_t>(kConfigByteArrayCapacity));
  std::memcpy(image.data, bytes.data(), kept);
  image.count = static_cast<int32_t>(kept);
  return StatusCode::OK;
}

bool VerifyDeviceValues(const json& uploaded, const json& readBack) {
  try {
    const auto written = uploaded.at("Device").get<std::vector<ConfigGroupDesc>>();
    const auto read = readBack.get<std::vector<ConfigGroupDesc>>();
    for (const ConfigGroupDesc& group : written) {
      for (const ConfigDesc& config : group.Configs) {
        bool found = false;
        for (const ConfigGroupDesc& readGroup : read) {
          for (const ConfigDesc& readConfig : readGroup.Configs) {
            if (readConfig.SignalId != config.SignalId) continue;
            found = true;
            if (!ValueTaken(config.Type, config.Value, readConfig.Value)) return false;
          }
        }
        if (!found) return false;
      }
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace qorv::tarvane6::configdesc
