// Reading a JSON number or boolean as a 32-bit float.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace qorv::tarvane::config2 {

// A boolean as 0 or 1, an integer or floating number rounded to the nearest
// single; nothing for any other kind.
inline std::optional<float> JsonSingle(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0f : 0.0f;
  if (value.is_number_unsigned()) return static_cast<float>(value.get<uint64_t>());
  if (value.is_number_integer()) return static_cast<float>(value.get<int64_t>());
  if (value.is_number_float()) return static_cast<float>(value.get<double>());
  return std::nullopt;
}

}  // namespace qorv::tarvane::config2
