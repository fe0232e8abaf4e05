// The names a robot program gives the physics inputs of a simulated device. An
// input name may carry a device prefix ("Motor[3]/..." or "Motor[3]...") and
// may be one of the alias texts of the simulation's signal names; Normalize
// turns it into the accepted name. The alias table is the same in every newer
// plug-in, and the previous-generation plug-ins give their own; each plug-in's
// firmware decides which accepted names it takes.
#pragma once

#include <span>
#include <string_view>
#include <utility>

namespace qorv::tarvane::simulators {

// One alias: the alias text and the plug-in's name it stands for.
using SimPhysicsAlias = std::pair<std::string_view, std::string_view>;

struct SimPhysicsNames {
  // The accepted name of an input name, used by SetPhysicsInput only: the key
  // is the text after the first '/' (when at least one character follows it),
  // else the text after the first ']' at index 1 or later, else the whole name.
  // A key that is an alias gives the alias's name; any other key gives the whole
  // input name back unchanged. The result views either the input or constant text.
  static std::string_view Normalize(std::string_view name);
  // The same with a plug-in's own alias table.
  static std::string_view Normalize(std::string_view name, std::span<const SimPhysicsAlias> aliases);

  // The name of an alias text, or an empty view when the text is no alias.
  static std::string_view AliasName(std::string_view alias);
  static std::string_view AliasName(std::string_view alias, std::span<const SimPhysicsAlias> aliases);
};

}  // namespace qorv::tarvane::simulators
