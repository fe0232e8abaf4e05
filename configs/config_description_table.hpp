// The config description table: per device model, its configs in named groups
// with the texts, types, ranges and defaults a client shows and edits them by.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qorv::tarvane6::configdesc {

// One value of an enumerated config.
struct ConfigEnumValueDesc {
  std::string Name;
  uint16_t Value = 0;  // the raw value that stands for it in the device's config
  std::string Comment;

  friend bool operator==(const ConfigEnumValueDesc&, const ConfigEnumValueDesc&) = default;
};

// One config.
struct ConfigDesc {
  std::string Name;     // display name
  std::string Summary;  // help text; paragraphs separated by a line feed
  int16_t Ordinal = 0;  // ordering key within the group, for the client
  // Range and default shown to the client; nothing here enforces them.
  double MinValue = 0.0;
  double MaxValue = 0.0;
  double DefaultValue = 0.0;
  std::string Units;
  std::string Type;  // "double", "Boolean", "Integer" or the name of an enum type
  uint16_t SignalId = 0;
  std::string SignalName;  // the config key name
  double Value = 0.0;      // current value; the table sets it to DefaultValue
  std::vector<ConfigEnumValueDesc> EnumValues;  // non-empty exactly for an enum type

  friend bool operator==(const ConfigDesc&, const ConfigDesc&) = default;
};

struct ConfigGroupDesc {
  std::string Name;
  std::string Summary;
  std::string Description;
  int16_t Ordinal = 0;
  std::vector<ConfigDesc> Configs;

  friend bool operator==(const ConfigGroupDesc&, const ConfigGroupDesc&) = default;
};

// Lower-case model key to that model's groups, keys ascending byte by byte.
using ConfigDescriptionMap = std::map<std::string, std::vector<ConfigGroupDesc>>;

// Builds the whole table afresh from constant data; the caller owns the result.
ConfigDescriptionMap ConfigDescriptionTable();

}  // namespace qorv::tarvane6::configdesc
