// Physics input names: the prefixes and aliases a set accepts, the exact names
// a get compares, and names as length-bounded views.
#include <cstring>
#include <string_view>

#include "firmware_harness.hpp"
#include "simulators/host/sim_physics_names.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

using namespace std::string_view_literals;

// The view borrows the characters and adds no terminating NUL, so the text must outlive the call
// that uses it. String literals do.
SimTextView View(std::string_view text) { return {text.data(), text.size()}; }

using PhysicsNames = FirmwareTest;

// The rows pin the order of the rules: the key is what follows the first '/', if anything does;
// otherwise what follows a ']' that is not at index 0; otherwise the whole name. The key is then
// looked up as an alias, and a miss returns the input with its prefix still on.
TEST_F(PhysicsNames, NormalizeTakesTheKeyAfterTheDevicePrefixAndAppliesAliases) {
  struct Case {
    std::string_view input;
    std::string_view name;
  };
  // Example: "Motor[3]Fwd Limit:value" has no '/', so the key starts after the ']' as "Fwd
  // Limit:value", which is an alias of ForwardLimit.
  const Case cases[] = {
      {"X/Rotor Sensor:velocity", "RotorVelocity"},
      {"Motor[3]/Rotor Sensor:velocity", "RotorVelocity"},
      {"Motor[3]:supplyVoltage", "SupplyVoltage"},
      {"Motor[3]Fwd Limit:value", "ForwardLimit"},
      {":pitch", "Pitch"},  // the whole name is an alias
      {"Quadrature:velocity", "QuadratureVelocity"},
      {"Quad Encoder:velocity", "QuadratureVelocity"},
      {"S2:value", "S2Closed"},
      // A key that is no alias gives the whole input back.
      {"SupplyVoltage", "SupplyVoltage"},
      {"Motor/SupplyVoltage", "Motor/SupplyVoltage"},
      {"Dev/RotorVelocity", "Dev/RotorVelocity"},
      {"A]", "A]"},                                // the key after ']' is empty
      {"]:supplyVoltage", "]:supplyVoltage"},      // a ']' at index 0 does not count
      {"a/b/:pitch", "a/b/:pitch"},                // the key starts after the first '/'
      {"M[1]:pitch/", "M[1]:pitch/"},              // nothing after '/': the ']' rule, key ":pitch/"
      {"M]:roll/", "M]:roll/"},
      {"Motor[2]/", "Motor[2]/"},
      {"rotor sensor:velocity", "rotor sensor:velocity"},  // aliases are case-sensitive
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(SimPhysicsNames::Normalize(c.input), c.name);
  }
  // An unchanged name is the input itself, not a copy.
  const std::string_view input = "Dev/RotorVelocity";
  // Comparing the pointers proves that no storage is made for the result, so an unchanged name
  // lives only as long as the caller's text.
  EXPECT_EQ(SimPhysicsNames::Normalize(input).data(), input.data());
  // A canonical name is not an alias of itself. The lookup gives an empty view, and Normalize
  // hands such a name back as it came.
  EXPECT_TRUE(SimPhysicsNames::AliasName("RotorVelocity").empty());
}

TEST_F(PhysicsNames, SetsNormaliseTheNameAndGetsCompareItExactly) {
  FirmwareInstance& fw = Boot(3);
  const uint64_t handle = HandleOf(fw);

  SimTextView name = View("X/Rotor Sensor:velocity");
  ASSERT_EQ(Api().SetPhysicsInput(handle, &name, 10.0), 0);
  // 10 rotations per second is 10 × 512 = 5120 on the Quellis and 10 × 204.8 = 2048 on the
  // Drakmor.
  EXPECT_EQ(fw.sensorInputs.rotor.velocity, kDrakmor ? 2048 : 5120);
  double value = 0;
  // The get needs the canonical name, because it strips no prefix and resolves no alias.
  name = View("RotorVelocity");
  ASSERT_EQ(Api().GetPhysicsValue(handle, &name, &value), 0);
  EXPECT_EQ(value, 10.0);

  name = View("Motor[3]:supplyVoltage");
  ASSERT_EQ(Api().SetPhysicsInput(handle, &name, 12.0), 0);
  EXPECT_NE(fw.hostInputs.supplyReading, 0);
}

TEST_F(PhysicsNames, NamesThatAreNotAcceptedChangeNothing) {
  FirmwareInstance& fw = Boot(3);
  const uint64_t handle = HandleOf(fw);
  // A byte copy of the whole instance catches a stray write to any field, not just to the inputs
  // named below.
  std::vector<uint8_t> before(sizeof(FirmwareInstance));
  std::memcpy(before.data(), static_cast<const void*>(&fw), before.size());

  // "Dev/RotorVelocity" fails because its key is no alias, so the prefix stays. The sv suffix
  // keeps the embedded NUL, making that name 14 characters long. "Pitch" is a name Normalize can
  // produce, yet this controller has no such input.
  for (const std::string_view text :
       {"Dev/RotorVelocity"sv, "A]"sv, ""sv, "rotorVelocity"sv, "SupplyVoltage\0"sv, "Nope"sv, "Pitch"sv}) {
    SCOPED_TRACE(text);
    const SimTextView name = View(text);
    EXPECT_EQ(Api().SetPhysicsInput(handle, &name, 1.0), 1201);
  }
  EXPECT_EQ(std::memcmp(before.data(), static_cast<const void*>(&fw), before.size()), 0);
}

TEST_F(PhysicsNames, AnUnknownGetLeavesTheValueAnd1201UntilTheNextGoodGet) {
  FirmwareInstance& fw = Boot(3);
  const uint64_t handle = HandleOf(fw);
  for (const std::string_view text :
       {"rotorVelocity"sv, ":supplyVoltage"sv, "Rotor Sensor:velocity"sv, "X/RotorVelocity"sv, ""sv}) {
    SCOPED_TRACE(text);
    const SimTextView name = View(text);
    // A value that no successful get here would produce, so a write on the failing path shows.
    double value = -7.5;
    EXPECT_EQ(Api().GetPhysicsValue(handle, &name, &value), 1201);
    EXPECT_EQ(value, -7.5);
    // Reading the error does not clear it: the same 1201 is read again below, after a successful
    // set.
    EXPECT_EQ(Api().GetLastError(), 1201);
  }
  const SimTextView supply = View("SupplyVoltage");
  EXPECT_EQ(Api().SetPhysicsInput(handle, &supply, 12.0), 0);
  EXPECT_EQ(Api().GetLastError(), 1201);  // sets do not touch the word
  double value = 0;
  EXPECT_EQ(Api().GetPhysicsValue(handle, &supply, &value), 0);
  EXPECT_EQ(Api().GetLastError(), 0);
}

TEST_F(PhysicsNames, NamesAreBoundedByTheirLengthNotByANul) {
  FirmwareInstance& fw = Boot(3);
  const uint64_t handle = HandleOf(fw);
  const char text[] = "SupplyVoltageXYZ";
  // 13 is the length of "SupplyVoltage"; the XYZ behind it must not be read as part of the name.
  const SimTextView name{text, 13};
  ASSERT_EQ(Api().SetPhysicsInput(handle, &name, 12.0), 0);
  double value = 0;
  ASSERT_EQ(Api().GetPhysicsValue(handle, &name, &value), 0);
  EXPECT_GT(value, 11.9);

  // The length of 22 leaves out the '!', so the alias lookup has to respect the bound too. The
  // reading was nonzero before, so the 0 below proves that this set arrived.
  const SimTextView aliasView{"Motor[3]:supplyVoltage!", 22};
  EXPECT_EQ(Api().SetPhysicsInput(handle, &aliasView, 0.0), 0);
  EXPECT_EQ(fw.hostInputs.supplyReading, 0);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
