// The check that a config document read back from a device shows what was
// uploaded to it.
#pragma once

#include <nlohmann/json.hpp>

namespace qorv::tarvane::config2 {

// Whether the read-back "Configs" document agrees with the uploaded one. Groups
// without values are left out on both sides; the rest pair up by position, group
// by group and value by value, names not compared. The read-back value's kind
// decides the comparison: booleans must be equal booleans, strings equal apart
// from ASCII letter case, integers equal to the uploaded number truncated toward
// zero (or to a boolean as 0/1), floating values within 1.0 as singles; a NaN
// never matches. Any JSON error gives false.
bool ConfigJsonMatches(const nlohmann::json& readBack, const nlohmann::json& uploaded);

// Removes from a "Configs" array (or object) every group whose "Values" is null,
// missing, {} or []. Stops silently at a group that is not an object.
void DropEmptyConfigGroups(nlohmann::json& configs);

}  // namespace qorv::tarvane::config2
