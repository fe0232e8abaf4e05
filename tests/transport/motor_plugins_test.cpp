// The two motor-controller plug-ins side by side in the simulation build. Both
// carry the same host and firmware source, each with its own plug-in-wide
// firmware state: creating a Drakmor after a Quellis leaves the Quellis its own
// calibration. The previous-generation controller answers the core's ISO
// 15765-2 task on its diagnostic channel too.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/iso15765.hpp"
#include "core/iso_task.hpp"
#include "tarvane/platform.h"
#include "tarvane/sim_types.hpp"

namespace {

using qorv::tarvane::platform::DeviceType;
namespace can = qorv::tarvane::platform::can;

constexpr int kQuellis = static_cast<int>(DeviceType::ZelQuellis);
constexpr int kDrakmor = static_cast<int>(DeviceType::ZelDrakmor);
constexpr int kBrisant = static_cast<int>(DeviceType::Brisant);

// One request and its reply. The device runs in simulated real time and gives
// up a long reply whose flow control comes too late; on a loaded machine that
// happens now and then, so a request without reply is sent again.
bool Exchange(can::IsoTask& task, const uint8_t* request, size_t length) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (task.Send(request, length, false) != 0) continue;
    if (task.WaitForRx(10000) == 0) return true;
  }
  return false;
}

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

// The core's config transfer with a simulated device over the simulated bus:
// a read of all configs, a write, and the read that shows it.
TEST_F(MotorPlugins, TheConfigTransferReadsAndWritesTheConfigsOfASimulatedDevice) {
  // A device of its own: a plug-in keeps the devices it created.
  constexpr int kId = 5;
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_create(kQuellis, kId), 0);
  struct Destroy {
    ~Destroy() { c_qorv_tarvane6_platform_sim_destroy(kQuellis, kId); }
  } destroy;
  std::vector<std::vector<uint8_t>> messages;
  can::IsoTask task(can::kConfigTransferPollUs, [&](const char*, uint32_t, const uint8_t* data, uint64_t length) {
    messages.emplace_back(data, data + length);
  });
  uint8_t buffer[can::kConfigTransferRxCapacity];
  const can::ConfigTransferIds ids = can::GetConfigTransferIds(0, kId, 1026, 0);
  task.Channel() = can::MakeConfigTransferChannel("", buffer, ids);
  // Config_StatorCurrentLimit, the 7th config of the list: its element at 1 + 4 + 6 * 6.
  const auto statorLimit = [&](const std::vector<uint8_t>& reply) {
    EXPECT_EQ(reply[41] | reply[42] << 8, 2160);
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) bits = bits << 8 | reply[43 + i];
    return std::bit_cast<float>(bits);
  };

  const auto exchange = [&](const uint8_t* request, size_t length) { return Exchange(task, request, length); };

  const uint8_t readAll[] = {0xC3};
  ASSERT_TRUE(exchange(readAll, sizeof readAll));
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_EQ(messages[0].size(), 563u);
  EXPECT_EQ(std::vector<uint8_t>(messages[0].begin(), messages[0].begin() + 5), (std::vector<uint8_t>{3, 13, 0, 0, 0}));
  EXPECT_EQ(statorLimit(messages[0]), 120.0f);

  const uint32_t forty = std::bit_cast<uint32_t>(40.0f);
  const uint8_t write[] = {0xC4, 13, 0, 0, 0, 0x70, 0x08, static_cast<uint8_t>(forty), static_cast<uint8_t>(forty >> 8),
                           static_cast<uint8_t>(forty >> 16), static_cast<uint8_t>(forty >> 24)};
  ASSERT_TRUE(exchange(write, sizeof write));
  ASSERT_EQ(messages.size(), 2u);
  std::vector<uint8_t> written(sizeof write + 1, 0x00);
  written[0] = 0x04;
  EXPECT_EQ(messages[1], written);

  ASSERT_TRUE(exchange(readAll, sizeof readAll));
  ASSERT_EQ(messages.size(), 3u);
  ASSERT_EQ(messages[2].size(), 563u);
  EXPECT_EQ(statorLimit(messages[2]), 40.0f);
}

// The previous-generation controller's diagnostic services through the core's
// task on the device's own channel: requests on 0x0204FC06, answers from
// 0x0204FC46.
TEST_F(MotorPlugins, ASimulatedBrisantAnswersItsDeviceInformationAndConfigurationImage) {
  // The plug-in keeps a created device for the whole process (its destroy
  // calls nothing): no other test of this program creates this id.
  constexpr int kId = 6;
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_create(kBrisant, kId), 0);
  struct Destroy {
    ~Destroy() { c_qorv_tarvane6_platform_sim_destroy(kBrisant, kId); }
  } destroy;
  std::vector<std::vector<uint8_t>> messages;
  std::vector<uint32_t> from;
  can::IsoTask task(can::kConfigTransferPollUs, [&](const char*, uint32_t arbId, const uint8_t* data, uint64_t length) {
    messages.emplace_back(data, data + length);
    from.push_back(arbId);
  });
  uint8_t buffer[can::kConfigTransferRxCapacity];
  task.Channel() = can::MakeConfigTransferChannel("", buffer, can::ConfigTransferIds{0x0204FC06, 0x0204FC46});

  const uint8_t information[] = {0xB0};
  ASSERT_TRUE(Exchange(task, information, sizeof information));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(from[0], 0x0204FC46u);
  ASSERT_EQ(messages[0].size(), 23u);
  EXPECT_EQ(std::vector<uint8_t>(messages[0].begin(), messages[0].begin() + 5),
            (std::vector<uint8_t>{0xF0, 0x16, 0x00, 0x03, 0x01}));

  const uint8_t image[] = {0xC3};
  ASSERT_TRUE(Exchange(task, image, sizeof image));
  ASSERT_EQ(messages.size(), 2u);
  ASSERT_EQ(messages[1].size(), 357u);
  EXPECT_EQ(messages[1][0], 0x03);
  EXPECT_EQ(std::vector<uint8_t>(messages[1].begin() + 1, messages[1].begin() + 5),
            (std::vector<uint8_t>{2, 0, 0, 0}))
      << "format word 2";
}

}  // namespace
