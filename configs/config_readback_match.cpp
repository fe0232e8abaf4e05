/*
 * Compares two config documents after stripping the empty groups from a copy of each, so the
 * caller's documents stay unchanged. ConfigJsonMatches walks the groups in step, GroupValuesMatch
 * the values, and ValueMatches decides each pair by the kind of the read-back value. Missing
 * members throw on the way and end as a mismatch.
 */
#include "configs/config_readback_match.hpp"

#include <cmath>
#include <exception>
#include <optional>
#include <string>

#include "configs/json_numbers.hpp"
#include "tarvane/string_util.hpp"

namespace qorv::tarvane::config2 {
namespace {

using nlohmann::json;

// Whether the uploaded value y reads back as x.
bool ValueMatches(const json& x, const json& y) {
  if (x.is_boolean()) return y.is_boolean() && x == y;
  if (x.is_string()) {
    return y.is_string() && string_util::toLower(x.get_ref<const std::string&>()) ==
                                string_util::toLower(y.get_ref<const std::string&>());
  }
  if (x.is_number_integer()) {
    // The device stores what the merge wrote: the upload truncated toward zero.
    if (y.is_boolean()) return x == json(y.get<bool>() ? 1 : 0);
    if (y.is_number_float()) {
      const double truncated = std::trunc(y.get<double>());
      if (std::isnan(truncated)) return false;
      // Read-back 3 matches an uploaded 3.9, and -2 matches -2.7. Unsigned values are fetched as
      // uint64_t because large ones do not fit int64_t.
      return x.is_number_unsigned() ? truncated == static_cast<double>(x.get<uint64_t>())
                                    : truncated == static_cast<double>(x.get<int64_t>());
    }
    return y.is_number() && x == y;
  }
  const std::optional<float> a = JsonSingle(x);
  const std::optional<float> b = JsonSingle(y);
  if (!a || !b || std::isnan(*a) || std::isnan(*b)) return false;
  // A difference of exactly 1.0 still matches: 10.0 agrees with 11.0 but not with 11.5. The
  // negated test also accepts two equal infinities, whose difference is NaN.
  return !(std::fabs(static_cast<double>(*a) - static_cast<double>(*b)) > 1.0);
}

bool GroupValuesMatch(const json& readGroup, const json& uploadedGroup) {
  const json& readValues = readGroup.at("Values");
  const json& uploadedValues = uploadedGroup.at("Values");
  auto x = readValues.begin();
  auto y = uploadedValues.begin();
  for (; x != readValues.end() && y != uploadedValues.end(); ++x, ++y) {
    if (!ValueMatches(*x, *y)) return false;
  }
  // Both sides must end together; one value more on either side is a mismatch.
  return x == readValues.end() && y == uploadedValues.end();
}

// The "Configs" member of a copy of the document, without its empty groups.
json NonEmptyGroups(const json& document) {
  if (!document.is_object()) throw json::type_error::create(302, "a config document must be an object", &document);
  // A missing member becomes null, which iterates as empty, so two documents without groups match.
  json configs = document.contains("Configs") ? document.at("Configs") : json();
  DropEmptyConfigGroups(configs);
  return configs;
}

}  // namespace

bool ConfigJsonMatches(const json& readBack, const json& uploaded) {
  try {
    const json readGroups = NonEmptyGroups(readBack);
    const json uploadedGroups = NonEmptyGroups(uploaded);
    auto x = readGroups.begin();
    auto y = uploadedGroups.begin();
    for (; x != readGroups.end() && y != uploadedGroups.end(); ++x, ++y) {
      if (!GroupValuesMatch(*x, *y)) return false;
    }
    return x == readGroups.end() && y == uploadedGroups.end();
  } catch (const std::exception&) {
    return false;
  }
}

void DropEmptyConfigGroups(json& configs) {
  try {
    for (auto group = configs.begin(); group != configs.end();) {
      // operator[] adds a null "Values" where there is none, so missing and null meet in the same
      // test.
      const json& values = (*group)["Values"];  // a group that is not an object ends the walk
      if (values.is_null() || ((values.is_object() || values.is_array()) && values.empty())) {
        group = configs.erase(group);
      } else {
        ++group;
      }
    }
  } catch (const json::exception&) {
  }
}

}  // namespace qorv::tarvane::config2
