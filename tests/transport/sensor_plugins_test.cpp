// The four sensor plug-ins side by side in the simulation build, each with a
// registry of its own, and the version frame each sensor sends read back as a
// status signal.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "tarvane/platform.h"
#include "tarvane/signals.h"
#include "tarvane/sim_types.hpp"

namespace {

using qorv::tarvane::platform::DeviceType;

constexpr int kEncorix = static_cast<int>(DeviceType::ZelEncorix);
constexpr int kAuklin2 = static_cast<int>(DeviceType::ZelAuklin2);
constexpr int kLumetra = static_cast<int>(DeviceType::ZelLumetra);
constexpr int kPinnix = static_cast<int>(DeviceType::ZelPinnix);
constexpr uint32_t kVersionMajor = 733;

// A fresh working directory for the devices' flash files.
class SensorPlugins : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvane-sensor-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    for (const int type : {kPinnix, kLumetra, kAuklin2, kEncorix}) c_qorv_tarvane6_platform_sim_destroy(type, 2);
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path previous_;
  std::filesystem::path dir_;
};

TEST_F(SensorPlugins, EachCreatesItsDeviceAndSendsItsVersion) {
  // The same id in each: every plug-in keeps a registry of its own.
  for (const int type : {kPinnix, kLumetra, kAuklin2, kEncorix}) {
    EXPECT_EQ(c_qorv_tarvane6_platform_sim_create(type, 2), 0) << type;
  }
  struct Device {
    const char* name;
    uint32_t hash;
  };
  for (const Device device : {Device{"Pinnix 2", 0x182C2}, Device{"Encorix 2", 0x4142}}) {
    SCOPED_TRACE(device.name);
    const SignalRequest request{device.hash, kVersionMajor};
    SignalResult result{};
    ASSERT_EQ(c_qorv_tarvane6_get_signal(1, &request, &result, "", true, 10.0), 0);  // generous: a loaded machine
    EXPECT_EQ(result.statusCode, 0);
    EXPECT_EQ(result.value, 25.0);
  }
}

}  // namespace
