// A previous-generation controller in the simulation build, end to end: the
// library loaded with dlopen (its plug-ins beside it) in a fresh working
// directory, a Brisant created once per process, its inputs set and read back
// through the platform exports. A device id can be created once per process,
// so the scenario runs in a child process of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/child_test.hpp"
#include "tests/support/loaded_library.hpp"
#include "tests/support/scratch_directory.hpp"

namespace {

using qorv::tarvane::testing::LoadedLibrary;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::ScratchDirectory;

constexpr int kBrisantType = 0;

TEST(SimBrisant, ACreatedBrisantTakesItsInputsAndWritesNoFiles) {
  const auto child = RunTestInChild("SimBrisantChild.DISABLED_CreateSetAndRead");
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

TEST(SimBrisantChild, DISABLED_CreateSetAndRead) {
  const ScratchDirectory scratch("tarvane-brisant");
  ASSERT_TRUE(scratch.Ready());
  LoadedLibrary lib(TARVANE_SIM_LIB);  // keeps the diagnostics server from starting
  ASSERT_TRUE(lib.Loaded()) << dlerror();
  auto* create = lib.Get<int(int32_t, int32_t)>("c_qorv_tarvane6_platform_sim_create");
  auto* destroyAll = lib.Get<int()>("c_qorv_tarvane6_platform_sim_destroy_all");
  auto* setPhysics =
      lib.Get<int(int32_t, int32_t, const char*, double)>("c_qorv_tarvane6_platform_sim_set_physics_input");
  auto* getPhysics =
      lib.Get<int(int32_t, int32_t, const char*, double*)>("c_qorv_tarvane6_platform_sim_get_physics_value");
  ASSERT_TRUE(create && destroyAll && setPhysics && getPhysics);

  ASSERT_EQ(create(kBrisantType, 5), 0);
  EXPECT_EQ(create(kBrisantType, 5), 1202);
  EXPECT_EQ(create(kBrisantType, 63), 1202);
  ASSERT_EQ(setPhysics(kBrisantType, 5, "BusVoltage", 12.0), 0);
  double value = 0;
  ASSERT_EQ(getPhysics(kBrisantType, 5, "BusVoltage", &value), 0);
  EXPECT_EQ(value, 12.0);
  EXPECT_EQ(setPhysics(kBrisantType, 5, "Nope", 1.0), 1201);
  ASSERT_EQ(setPhysics(kBrisantType, 5, "Fwd Limit:value", 1.0), 0);
  ASSERT_EQ(getPhysics(kBrisantType, 5, "LimitFwd", &value), 0);
  EXPECT_EQ(value, 1.0);

  destroyAll();
  EXPECT_TRUE(std::filesystem::is_empty(scratch.Path()));
}

}  // namespace
