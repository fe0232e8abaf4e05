// A small config-schema document of two groups, with a definition of every
// "Format" kind. The Formats are built with explicit kinds: a parsed literal
// such as 0 would be an unsigned integer.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace qorv::tarvane::testing {

inline nlohmann::json SchemaDefinition(const std::string& name, nlohmann::json format, uint32_t number) {
  return {{"Name", name}, {"Format", std::move(format)}, {"Number", number}, {"Descripion", name + " help"}};
}

// "Motor": Inverted (boolean, 2155), Neutral Mode (signed, 2158), Peak Forward
// (float, 2164). "Custom": Param0 (signed, 822), Count (unsigned, 823), Label
// (string, 900).
inline nlohmann::json ConfigSchemaFixture() {
  using nlohmann::json;
  json motor = {{"Name", "Motor"},
                {"Type", "MotorGroup"},
                {"Description", "Motor output"},
                {"Ordinal", 0},
                {"Sort", 1},
                {"Definitions", json::array({SchemaDefinition("Inverted", json(true), 2155),
                                             SchemaDefinition("Neutral Mode", json(std::int32_t{0}), 2158),
                                             SchemaDefinition("Peak Forward", json(0.0), 2164)})}};
  json custom = {{"Name", "Custom"},
                 {"Type", "CustomGroup"},
                 {"Description", "Custom values"},
                 {"Ordinal", 2},
                 {"Sort", 0},
                 {"Definitions", json::array({SchemaDefinition("Param0", json(std::int32_t{0}), 822),
                                              SchemaDefinition("Count", json(std::uint32_t{0}), 823),
                                              SchemaDefinition("Label", json(""), 900)})}};
  return {{"Configs", json::array({motor, custom})}};
}

}  // namespace qorv::tarvane::testing
