/*
 * Converts between the element image and JSON config documents, guided by a schema whose
 * definitions give each config a name, a number and a sample "Format" value. The JSON type of that
 * sample, not its content, selects the conversion in both directions. ConfigValuesToJson looks up
 * each definition's number in the image; MergeConfigValues looks up each definition's group and
 * name in the upload and writes the matches as a new image. Inside both, errors travel as
 * exceptions and leave as InvalidParamValue.
 */
#include "configs/config_schema_json.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "configs/config_element_image.hpp"
#include "configs/json_numbers.hpp"
#include "core/convert.h"

namespace qorv::tarvane::config2 {
namespace {

using nlohmann::json;
using qorv::tarvane::SaturateTrunc;
namespace image_format = qorv::tarvane6::configs;

[[noreturn]] void WrongKind(const json& value, const char* expected) {
  throw json::type_error::create(302, std::string("type must be ") + expected + ", but is " + value.type_name(),
                                 &value);
}

// A definition's "Number": a boolean gives 0 or 1, an integer its low 32 bits, a
// floating number truncates toward zero first.
uint32_t DefinitionNumber(const json& number) {
  if (number.is_boolean()) return number.get<bool>() ? 1 : 0;
  // Must precede the integer test, which is true for unsigned values as well.
  if (number.is_number_unsigned()) return static_cast<uint32_t>(number.get<uint64_t>());
  if (number.is_number_integer()) return static_cast<uint32_t>(number.get<int64_t>());
  if (number.is_number_float()) return static_cast<uint32_t>(SaturateTrunc<int64_t>(number.get<double>()));
  WrongKind(number, "number");
}

// A numeric upload (boolean, integer or floating) as the low 32 bits of an
// integer; floating values truncate toward zero, and those beyond Int's range
// (NaN included) give Int's minimum.
template <typename Int>
uint32_t IntegerRaw(const json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) return static_cast<uint32_t>(value.get<uint64_t>());
  if (value.is_number_integer()) return static_cast<uint32_t>(value.get<int64_t>());
  if (!value.is_number_float()) WrongKind(value, "number");
  const double x = std::trunc(value.get<double>());
  constexpr double kLimit = -static_cast<double>(std::numeric_limits<Int>::min());  // 2^31 or 2^63
  // The limit comes from the minimum because its magnitude is an exact double, while int64_t's
  // maximum is not. The negated test also catches NaN. For int32_t, 3e9 gives 0x80000000; for
  // int64_t it fits and gives 0xB2D05E00, whereas 1e19 does not fit and gives 0, the low half of
  // the minimum.
  if (!(x >= -kLimit && x < kLimit)) return static_cast<uint32_t>(std::numeric_limits<Int>::min());
  return static_cast<uint32_t>(static_cast<Int>(x));
}

uint32_t FloatRaw(const json& value) {
  const std::optional<float> single = JsonSingle(value);
  if (!single) WrongKind(value, "number");
  // Stores the bits of the single: 1.5 becomes 0x3FC00000.
  return std::bit_cast<uint32_t>(*single);
}

}  // namespace

json RawValueToJson(const json& format, uint32_t raw) {
  if (format.is_string()) {
    std::string text;
    // Text is packed lowest byte first and ends at a zero byte or after four: 0x00434241 gives
    // "ABC".
    for (int shift = 0; shift < 32; shift += 8) {
      const char byte = static_cast<char>(raw >> shift);
      if (byte == '\0') break;
      text.push_back(byte);
    }
    return text;
  }
  if (format.is_boolean()) return raw != 0;
  // Capped at the largest int32_t, so 0xFFFFFFFF gives 2147483647 here but -1 under a signed
  // format.
  if (format.is_number_unsigned()) return std::min<uint32_t>(raw, 2147483647u);
  if (format.is_number_integer()) return static_cast<int32_t>(raw);
  if (format.is_number_float()) return static_cast<double>(std::bit_cast<float>(raw));
  return 0;
}

StatusCode ConfigValuesToJson(const uint8_t* image, int count, const json& schema, json& out) {
  out.clear();
  // Compared as a signed int, so a negative count is refused before the cast to size_t could make
  // it huge.
  if (image == nullptr || count < static_cast<int>(image_format::kElementImageHeaderSize)) {
    return StatusCode::InvalidParamValue;
  }
  if (image[0] != image_format::kElementImageFormat) return StatusCode::FirmwareVersNotCompatible;
  try {
    const std::map<uint16_t, uint32_t> elements =
        image_format::ReadConfigElements(std::span(image, static_cast<size_t>(count)));
    json result;
    for (const json& group : schema.at("Configs")) {
      // Stays null if the image holds none of the group's configs; MergeConfigValues skips such a
      // group when the document is uploaded again.
      json values;
      for (const json& definition : group.at("Definitions")) {
        const std::string name = definition.at("Name").get<std::string>();
        const json& format = definition.at("Format");
        const uint32_t number = DefinitionNumber(definition.at("Number"));
        // Without this check the cast would wrap 65541 to 5 and show another config's value.
        if (number > 0xFFFF) continue;  // ids are 16-bit
        const auto element = elements.find(static_cast<uint16_t>(number));
        if (element != elements.end()) values[name] = RawValueToJson(format, element->second);
      }
      result.push_back({{"Name", group.at("Name")},
                        {"Type", group.at("Type")},
                        {"Description", group.at("Description")},
                        {"Ordinal", group.at("Ordinal")},
                        {"Sort", group.at("Sort")},
                        {"Values", std::move(values)}});
    }
    // Assigned after all groups are done, so an exception halfway leaves no partial document.
    out["Configs"] = std::move(result);
  } catch (const std::exception&) {
    out.clear();
    return StatusCode::InvalidParamValue;
  }
  return StatusCode::OK;
}

uint32_t JsonValueToRaw(const json& format, const json& value) {
  if (format.is_string()) {
    const std::string text = value.get<std::string>();
    uint32_t raw = 0;
    // "ABC" gives 0x00434241, and text beyond four bytes is cut. The cast to uint8_t keeps bytes
    // above 0x7F from spreading their sign into the higher bytes.
    for (size_t i = 0; i < 4 && i < text.size(); ++i) raw |= uint32_t{static_cast<uint8_t>(text[i])} << (8 * i);
    return raw;
  }
  if (format.is_boolean()) return value.get<bool>() ? 1 : 0;
  // The wider type lets floating uploads from 2^31 up to 2^32 keep their value under an unsigned
  // format.
  if (format.is_number_unsigned()) return IntegerRaw<int64_t>(value);
  if (format.is_number_integer()) return IntegerRaw<int32_t>(value);
  if (format.is_number_float()) return FloatRaw(value);
  return 0;
}

StatusCode MergeConfigValues(const json& schema, const json& uploaded, std::vector<uint8_t>& out) {
  // Ordered by number, so the image lists its elements in ascending id order whatever the schema's
  // order.
  std::map<uint32_t, uint32_t> elements;  // definition number to raw word
  try {
    // Uploaded values by "group/config"; of repeated keys the first wins.
    std::map<std::string, json> index;
    for (const json& group : uploaded.at("Configs")) {
      const std::string groupName = group.at("Name").get<std::string>();
      const json& values = group.at("Values");
      if (values.is_null() || (values.is_array() && values.empty())) continue;
      if (!values.is_object()) WrongKind(values, "object");
      for (const auto& [name, value] : values.items()) index.try_emplace(groupName + "/" + name, value);
    }
    for (const json& group : schema.at("Configs")) {
      for (const json& definition : group.at("Definitions")) {
        const std::string key =
            group.at("Name").get<std::string>() + "/" + definition.at("Name").get<std::string>();
        const json& format = definition.at("Format");
        const uint32_t number = DefinitionNumber(definition.at("Number"));
        const auto value = index.find(key);
        // Configs without an uploaded value are left out of the image; uploaded names that no
        // definition knows are ignored.
        if (value == index.end()) continue;
        // If definitions share a number, the first one with an uploaded value wins. The later
        // value is still converted, so a wrong kind there fails the merge.
        elements.try_emplace(number, JsonValueToRaw(format, value->second));
      }
    }
  } catch (const std::exception&) {
    return StatusCode::InvalidParamValue;
  }
  // Reached before anything is appended, so out is unchanged on every error return.
  if (elements.empty()) return StatusCode::InvalidParamValue;
  // Appends to out without clearing it; two values add 4 + 12 = 16 bytes.
  image_format::AppendElementImageHeader(out);
  for (const auto& [number, raw] : elements) {
    image_format::AppendConfigElement(out, static_cast<uint16_t>(number), raw);
  }
  return StatusCode::OK;
}

}  // namespace qorv::tarvane::config2
