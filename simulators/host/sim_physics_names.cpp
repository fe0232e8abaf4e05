/*
 * Turns a caller's input name into the accepted one in two steps: it cuts off a device prefix to
 * get a key, then looks the key up in an alias table. The overloads without a table use the
 * built-in one, which is checked for duplicates at compile time. Nothing is allocated; results are
 * views.
 */
#include "simulators/host/sim_physics_names.hpp"

#include <array>

namespace qorv::tarvane::simulators {
namespace {

using namespace std::string_view_literals;

// Alias text -> accepted name. Names of other device kinds are in the table
// too; the motor-controller firmware does not accept them.
constexpr std::array<SimPhysicsAlias, 39> kAliases = {{
    {":supplyVoltage"sv, "SupplyVoltage"sv},
    {":supplyCurrent"sv, "SupplyCurrent"sv},
    {":torqueCurrent"sv, "TorqueCurrent"sv},
    {"Rotor Sensor:rawPositionInput"sv, "RawRotorPosition"sv},
    {"Rotor Sensor:velocity"sv, "RotorVelocity"sv},
    {"Rotor Sensor:acceleration"sv, "RotorAcceleration"sv},
    {"Fwd Limit:value"sv, "ForwardLimit"sv},
    {"Rev Limit:value"sv, "ReverseLimit"sv},
    {"Quad Encoder:rawPositionInput"sv, "RawQuadraturePosition"sv},
    {"Quad Encoder:velocity"sv, "QuadratureVelocity"sv},
    {"Quad Encoder:acceleration"sv, "QuadratureAcceleration"sv},
    {"Pulse Width Input:position"sv, "PulseWidthPosition"sv},
    {"Pulse Width Input:velocity"sv, "PulseWidthVelocity"sv},
    {":rawYawInput"sv, "RawYaw"sv},
    {":pitch"sv, "Pitch"sv},
    {":roll"sv, "Roll"sv},
    {":angularVelX"sv, "AngularVelocityX"sv},
    {":angularVelY"sv, "AngularVelocityY"sv},
    {":angularVelZ"sv, "AngularVelocityZ"sv},
    {":rawPositionInput"sv, "RawPosition"sv},
    {":velocity"sv, "Velocity"sv},
    {":distance"sv, "Distance"sv},
    {":requestedOutputCurrent"sv, "RequestedOutputCurrent"sv},
    {"PWM1:position"sv, "PWM1Position"sv},
    {"PWM1:connected"sv, "PWM1Connected"sv},
    {"PWM1:velocity"sv, "PWM1Velocity"sv},
    {"PWM1:riseToRise"sv, "PWM1RiseToRise"sv},
    {"PWM1:riseToFall"sv, "PWM1RiseToFall"sv},
    {"PWM2:position"sv, "PWM2Position"sv},
    {"PWM2:connected"sv, "PWM2Connected"sv},
    {"PWM2:velocity"sv, "PWM2Velocity"sv},
    {"PWM2:riseToRise"sv, "PWM2RiseToRise"sv},
    {"PWM2:riseToFall"sv, "PWM2RiseToFall"sv},
    {"Quadrature:rawPositionInput"sv, "RawQuadraturePosition"sv},
    {"Quadrature:velocity"sv, "QuadratureVelocity"sv},
    {"S1:state"sv, "S1State"sv},
    {"S2:state"sv, "S2State"sv},
    {"S1:value"sv, "S1Closed"sv},
    {"S2:value"sv, "S2Closed"sv},
}};

// Compares each pair of alias texts once. Lookup stops at the first match, so a repeated text
// would hide the later entry. Accepted names may repeat: both "Quad Encoder:velocity" and
// "Quadrature:velocity" give "QuadratureVelocity".
constexpr bool AliasesDistinct() {
  for (size_t i = 0; i < kAliases.size(); ++i) {
    for (size_t j = i + 1; j < kAliases.size(); ++j) {
      if (kAliases[i].first == kAliases[j].first) return false;
    }
  }
  return true;
}
static_assert(AliasesDistinct());

}  // namespace

std::string_view SimPhysicsNames::AliasName(std::string_view alias) { return AliasName(alias, kAliases); }

// Matches the whole text exactly, including case and a leading colon. A table passed in by the
// caller is not covered by the compile-time check; its first match wins.
std::string_view SimPhysicsNames::AliasName(std::string_view alias, std::span<const SimPhysicsAlias> aliases) {
  for (const auto& [text, name] : aliases) {
    if (text == alias) return name;
  }
  return {};
}

std::string_view SimPhysicsNames::Normalize(std::string_view name) { return Normalize(name, kAliases); }

// "Motor[3]/Rotor Sensor:velocity" has the key "Rotor Sensor:velocity" and gives "RotorVelocity";
// "Motor[3]:supplyVoltage" has the key ":supplyVoltage" and gives "SupplyVoltage".
std::string_view SimPhysicsNames::Normalize(std::string_view name, std::span<const SimPhysicsAlias> aliases) {
  std::string_view key = name;
  const size_t slash = name.find('/');
  // A slash at the very end does not count, so "Motor[3]/" falls through to the bracket rule with
  // the key "/".
  if (slash != std::string_view::npos && slash + 1 < name.size()) {
    key = name.substr(slash + 1);
  } else if (const size_t bracket = name.find(']', 1); bracket != std::string_view::npos) {
    key = name.substr(bracket + 1);
  }
  const std::string_view aliased = AliasName(key, aliases);
  // An empty result means no alias, so a table must not map to an empty name. The fallback keeps
  // the prefix and views the caller's text, which must outlive the result.
  return aliased.empty() ? name : aliased;
}

}  // namespace qorv::tarvane::simulators
