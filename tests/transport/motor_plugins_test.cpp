// The two motor-controller plug-ins side by side in the simulation build. Both
// carry the same host and firmware source, each with its own plug-in-wide
// firmware state: creating a Drakmor after a Quellis leaves the Quellis its own
// calibration.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "tarvane/platform.h"
#include "tarvane/sim_types.hpp"

namespace {

using qorv::tarvane::platform::DeviceType;

constexpr int kQuellis = static_cast<int>(DeviceType::ZelQuellis);
constexpr int kDrakmor = static_cast<int>(DeviceType::ZelDrakmor);

// A fresh working directory for the devices' flash files.
class MotorPlugins : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvane-motor-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    c_qorv_tarvane6_platform_sim_destroy(kQuellis, 1);
    c_qorv_tarvane6_platform_sim_destroy(kDrakmor, 2);
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path previous_;
  std::filesystem::path dir_;
};

TEST_F(MotorPlugins, EachKeepsTheSupplyScaleOfItsOwnCalibration) {
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_create(kQuellis, 1), 0);
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_create(kDrakmor, 2), 0);
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_set_physics_input(kQuellis, 1, "SupplyVoltage", 12.0), 0);
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_set_physics_input(kDrakmor, 2, "SupplyVoltage", 12.0), 0);
  double quellis = 0;
  double drakmor = 0;
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_get_physics_value(kQuellis, 1, "SupplyVoltage", &quellis), 0);
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_get_physics_value(kDrakmor, 2, "SupplyVoltage", &drakmor), 0);
  EXPECT_DOUBLE_EQ(quellis, 11.992125);      // 1356 readings of 1132 / 128 mV
  EXPECT_DOUBLE_EQ(drakmor, 11.995546875);  // 1651 readings of 930 / 128 mV
  // Each booted from its own flash files.
  EXPECT_TRUE(std::filesystem::is_directory("qorv_sim"));
}

}  // namespace
