// The four sensor plug-ins side by side in the simulation build, each with a
// registry of its own, and the version frame each sensor sends read back as a
// status signal; a sensor created while the robot is enabled reports a boot
// during enable until a config write clears it, and a network listener sees
// its version and fault frames; the Pinnix's physics inputs read back as its
// signals and its configs as their text.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tarvane/configs.h"
#include "tarvane/platform.h"
#include "tarvane/platform.hpp"
#include "tarvane/signals.h"
#include "tarvane/tarvane.h"
#include "tarvane/sim_types.hpp"
#include "tarvane/unmanaged.h"
#include "tests/support/sim_network_listener.hpp"

namespace {

using qorv::tarvane::platform::DeviceType;
using qorv::tarvane::testing::SimNetworkListener;
using qorv::tarvane::platform::can::canframe_t;

constexpr int kEncorix = static_cast<int>(DeviceType::ZelEncorix);
constexpr int kAuklin2 = static_cast<int>(DeviceType::ZelAuklin2);
constexpr int kLumetra = static_cast<int>(DeviceType::ZelLumetra);
constexpr int kPinnix = static_cast<int>(DeviceType::ZelPinnix);
constexpr uint32_t kVersionMajor = 733;
constexpr uint32_t kVersionMinor = 734;
constexpr uint32_t kCompliancy = 2303;
constexpr uint32_t kStickyBootDuringEnable = 10014;
// Pinnix 2: device type 0x0B, the version frame (223) and the fault frame (182).
constexpr uint32_t kPinnixHash = 0x182C2;
constexpr uint32_t kPinnixVersionId = 0x0B046BC2;
constexpr uint32_t kPinnixFaultId = 0x0B046182;
constexpr uint32_t kRobotEnableId = 0x401BF;
constexpr int kFeedPeriodMs = 20;

// Keeps the robot enabled as a robot program does: transmit on, the enable
// fed every 20 ms, until it ends.
class EnableFeeder {
 public:
  EnableFeeder() {
    c_qorv_tarvane6_unmanaged_set_transmit_enable(true);
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        c_qorv_tarvane6_unmanaged_feed_enable(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(kFeedPeriodMs));
      }
    });
  }
  ~EnableFeeder() {
    stop_.store(true);
    thread_.join();
    c_qorv_tarvane6_unmanaged_set_transmit_enable(false);
  }
  EnableFeeder(const EnableFeeder&) = delete;
  EnableFeeder& operator=(const EnableFeeder&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::vector<uint64_t> TimesOf(const std::vector<canframe_t>& frames, uint32_t arbId) {
  std::vector<uint64_t> times;
  for (const canframe_t& frame : frames) {
    if (frame.arbId == arbId) times.push_back(frame.swTimestampUs);
  }
  return times;
}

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
    c_qorv_tarvane6_platform_sim_destroy(kAuklin2, 3);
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

TEST_F(SensorPlugins, ASensorBootedWhileTheRobotIsEnabledReportsItAndSendsItsStatusFrames) {
  SimNetworkListener listener(&qorv::tarvane::platform::SimRegisterNetworkListener,
                              &qorv::tarvane::platform::SimDeregisterNetworkListener);
  EnableFeeder feeder;
  // The device is created only once the enable is on the network, so it sees
  // the enable within the 500 ms after its boot that count as a boot during
  // enable. A first read opens the bus the enable goes out on.
  {
    const SignalRequest version{kPinnixHash, kVersionMajor};
    SignalResult ignored{};
    c_qorv_tarvane6_get_signal(1, &version, &ignored, "", false, 0.0);
  }
  const auto enableSent = [](const std::vector<canframe_t>& frames) {
    for (const canframe_t& frame : frames) {
      if ((frame.arbId & 0x1FFFFFFF) == kRobotEnableId && frame.len > 0 && (frame.data[0] & 1) != 0) return true;
    }
    return false;
  };
  ASSERT_TRUE(enableSent(listener.ReadUntil(enableSent, 10000)));
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_create(kPinnix, 2), 0);

  // The first fault frame may leave before the enable reached the device; the
  // sticky bit latches once it has, so read until it shows (generous: a loaded
  // machine).
  const SignalRequest sticky{kPinnixHash, kStickyBootDuringEnable};
  SignalResult stickyResult{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    ASSERT_EQ(c_qorv_tarvane6_get_signal(1, &sticky, &stickyResult, "", true, 10.0), 0);
  } while (stickyResult.value != 1.0 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(stickyResult.statusCode, 0);
  EXPECT_EQ(stickyResult.value, 1.0);

  const SignalRequest requests[] = {
      {kPinnixHash, kVersionMajor}, {kPinnixHash, kVersionMinor}, {kPinnixHash, kCompliancy}};
  SignalResult results[3] = {};
  ASSERT_EQ(c_qorv_tarvane6_get_signal(3, requests, results, "", true, 10.0), 0);
  const double expected[] = {25, 1, 13};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(results[i].statusCode, 0) << requests[i].spn;
    EXPECT_EQ(results[i].value, expected[i]) << requests[i].spn;
  }

  // Version and fault frames, each every 250 ms of the device's clock. The
  // exact period is checked on a manual clock elsewhere; here the mean gap
  // shows the frames are paced, without failing on a single stalled pass.
  const auto enough = [](const std::vector<canframe_t>& frames) {
    return TimesOf(frames, kPinnixVersionId).size() >= 4 && TimesOf(frames, kPinnixFaultId).size() >= 4;
  };
  const std::vector<canframe_t> frames = listener.ReadUntil(enough, 20000);
  ASSERT_TRUE(enough(frames));
  for (const uint32_t id : {kPinnixVersionId, kPinnixFaultId}) {
    const std::vector<uint64_t> times = TimesOf(frames, id);
    const uint64_t meanGap = (times.back() - times.front()) / (times.size() - 1);
    EXPECT_GE(meanGap, 200'000u) << std::hex << id;
  }

  // The config exchange clears the sticky fault over the sensor's service
  // channel; the next fault frames show it (every 250 ms; generous: a loaded
  // machine).
  const char clear[] = "10015,s_0\n";
  ASSERT_EQ(c_qorv_tarvane6_set_configs(0, "", kPinnixHash, 0.5, clear, 10, false, false, false), 0);
  const auto clearDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    ASSERT_EQ(c_qorv_tarvane6_get_signal(1, &sticky, &stickyResult, "", true, 10.0), 0);
  } while (stickyResult.value != 0.0 && std::chrono::steady_clock::now() < clearDeadline);
  EXPECT_EQ(stickyResult.statusCode, 0);
  EXPECT_EQ(stickyResult.value, 0.0);
}

// The Pinnix's inputs, set by physics name, reach the robot program as the
// signals of its combined frame.
TEST_F(SensorPlugins, ThePinnixInputsReadBackAsItsSignals) {
  constexpr uint32_t kSupplyVoltage = 2693;
  constexpr uint32_t kS1State = 2677;
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_create(kPinnix, 2), 0);
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_set_physics_input(kPinnix, 2, "SupplyVoltage", 12.0), 0);
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_set_physics_input(kPinnix, 2, "S1State", 2), 0);
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_set_physics_input(kPinnix, 2, "Distance", 1), 1201);

  // The frame is sent every 10 ms; read until a frame built after the inputs
  // arrives (generous: a loaded machine).
  const SignalRequest requests[] = {{kPinnixHash, kSupplyVoltage}, {kPinnixHash, kS1State}};
  SignalResult results[2] = {};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    ASSERT_EQ(c_qorv_tarvane6_get_signal(2, requests, results, "", true, 10.0), 0);
  } while ((results[0].value != 12.0 || results[1].value != 2.0) && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(results[0].statusCode, 0);
  EXPECT_EQ(results[0].value, 12.0);
  EXPECT_EQ(results[1].statusCode, 0);
  EXPECT_EQ(results[1].value, 2.0);

  double value = 0;
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_get_physics_value(kPinnix, 2, "SupplyVoltage", &value), 0);
  EXPECT_EQ(value, 12.0);
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_get_physics_value(kPinnix, 2, "S1Closed", &value), 0);
  EXPECT_EQ(value, 1.0);  // high is not floating: closed under the default close state

  // Its configs, read over its service channel: an all-zero record reads
  // the default edges per rotation.
  char* text = nullptr;
  ASSERT_EQ(c_qorv_tarvane6_get_configs(0, "", kPinnixHash, 2.0, &text, false), 0);
  ASSERT_NE(text, nullptr);
  const std::string configs = text;
  c_qorv_tarvane6_free_memory(&text);
  EXPECT_NE(("\n" + configs).find("\n2708,s_4096\n"), std::string::npos) << configs;
}

// The Encorix's magnet and supply inputs, set by physics name, reach the
// robot program as the signals of its position frame; a direction written
// through the config exchange inverts the position.
TEST_F(SensorPlugins, TheEncorixInputsReadBackAsItsSignals) {
  constexpr uint32_t kEncorixHash = 0x4142;
  constexpr uint32_t kPosition = 2207;
  constexpr uint32_t kSupplyVoltage = 2212;
  constexpr uint32_t kMagnetHealth = 2213;
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_create(kEncorix, 2), 0);
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_set_physics_input(kEncorix, 2, "RawPosition", 1.25), 0);
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_set_physics_input(kEncorix, 2, "Distance", 1), 1201);

  // The frame is sent every 10 ms and the supply averages over 32 passes;
  // read until a frame built after the inputs arrives (generous: a loaded
  // machine). The supply byte is 0.05 V steps from 4 V, wrapping round as
  // the firmware computes it: no supply input sends 176 (12.8 V), 20 V 63.
  const SignalRequest requests[] = {{kEncorixHash, kPosition}, {kEncorixHash, kMagnetHealth},
                                    {kEncorixHash, kSupplyVoltage}};
  SignalResult results[3] = {};
  const auto readUntil = [&](double position, double supply) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      ASSERT_EQ(c_qorv_tarvane6_get_signal(3, requests, results, "", true, 10.0), 0);
    } while ((results[0].value != position || results[1].value != 3.0 || results[2].value != supply) &&
             std::chrono::steady_clock::now() < deadline);
    for (const SignalResult& result : results) EXPECT_EQ(result.statusCode, 0);
    EXPECT_EQ(results[0].value, position);
    EXPECT_EQ(results[1].value, 3.0);
    EXPECT_EQ(results[2].value, supply);
  };
  readUntil(1.25, 4 + 176 * 0.05);
  EXPECT_EQ(results[2].value, 12.8);
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_set_physics_input(kEncorix, 2, "SupplyVoltage", 20.0), 0);
  readUntil(1.25, 4 + 63 * 0.05);
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_set_physics_input(kEncorix, 2, "SupplyVoltage", 12.0), 0);
  readUntil(1.25, 4 + 159 * 0.05);

  double value = 0;
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_get_physics_value(kEncorix, 2, "Position", &value), 0);
  EXPECT_EQ(value, 1.25);

  const char direction[] = "827,s_1\n";
  ASSERT_EQ(c_qorv_tarvane6_set_configs(0, "", kEncorixHash, 0.5, direction, sizeof direction - 1, false, false,
                                        false),
            0);
  readUntil(-1.25, 4 + 159 * 0.05);
}

// The Lumetra's distance, set by physics name, reaches the robot program as
// the signals of its combined frame; with no supply input its undervoltage
// fault shows.
TEST_F(SensorPlugins, TheLumetraDistanceAndUndervoltageReadBackAsItsSignals) {
  constexpr uint32_t kLumetraHash = 0x14283;  // Lumetra 3
  constexpr uint32_t kDistance = 2392;
  constexpr uint32_t kIsDetected = 2396;
  constexpr uint32_t kUndervoltage = 10010;
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_create(kLumetra, 3), 0);
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_set_physics_input(kLumetra, 3, "Distance", 0.25), 0);
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_set_physics_input(kLumetra, 3, "S1State", 1), 1201);

  // The combined frame is sent every 10 ms and the fault frame every 250 ms;
  // read until frames built after the input and after 301 passes arrive
  // (generous: a loaded machine).
  const SignalRequest requests[] = {{kLumetraHash, kDistance}, {kLumetraHash, kIsDetected},
                                    {kLumetraHash, kUndervoltage}};
  SignalResult results[3] = {};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    ASSERT_EQ(c_qorv_tarvane6_get_signal(3, requests, results, "", true, 10.0), 0);
  } while ((results[0].value != 0.25 || results[1].value != 1.0 || results[2].value != 1.0) &&
           std::chrono::steady_clock::now() < deadline);
  const double expected[] = {0.25, 1, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(results[i].statusCode, 0) << requests[i].spn;
    EXPECT_EQ(results[i].value, expected[i]) << requests[i].spn;
  }
  double value = 0;
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_get_physics_value(kLumetra, 3, "IsDetected", &value), 0);
  EXPECT_EQ(value, 1.0);
  c_qorv_tarvane6_platform_sim_destroy(kLumetra, 3);
}

// The Auklin2's orientation and supply, set by physics name, reach the robot
// program as the signals of its all-in-one frame (sent every 10 ms).
TEST_F(SensorPlugins, TheAuklin2PitchAndSupplyReadBackAsItsSignals) {
  constexpr uint32_t kAuklin2Hash = 0xC543;  // Auklin2 3
  constexpr uint32_t kPitch = 974;
  constexpr uint32_t kSupplyVoltage = 997;
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_create(kAuklin2, 3), 0);
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_set_physics_input(kAuklin2, 3, "Pitch", -90.0), 0);
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_set_physics_input(kAuklin2, 3, "SupplyVoltage", 12.0), 0);
  EXPECT_EQ(c_qorv_tarvane6_platform_sim_set_physics_input(kAuklin2, 3, "Yaw", 1.0), 1201);

  // 12 V is kept as 1354 counts of 0.0088623 V and sent in 1/2048 V.
  const SignalRequest requests[] = {{kAuklin2Hash, kPitch}, {kAuklin2Hash, kSupplyVoltage}};
  SignalResult results[2] = {};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    ASSERT_EQ(c_qorv_tarvane6_get_signal(2, requests, results, "", true, 10.0), 0);
  } while ((results[0].value != -90.0 || results[1].value != 11.99951171875) &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(results[0].statusCode, 0);
  EXPECT_EQ(results[0].value, -90.0);
  EXPECT_EQ(results[1].statusCode, 0);
  EXPECT_EQ(results[1].value, 11.99951171875);

  double value = 0;
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_get_physics_value(kAuklin2, 3, "Pitch", &value), 0);
  EXPECT_EQ(value, -90.0);
}

// A robot program sets the Auklin2's yaw with its CAN config request and its
// mount pose through its configs, and reads both back.
TEST_F(SensorPlugins, TheAuklin2TakesItsYawRequestAndItsMountPoseConfig) {
  constexpr uint32_t kAuklin2Hash = 0xC543;  // Auklin2 3
  constexpr uint32_t kYaw = 973;
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_create(kAuklin2, 3), 0);
  ASSERT_EQ(c_qorv_tarvane6_platform_sim_set_physics_input(kAuklin2, 3, "SupplyVoltage", 12.0), 0);
  // Key 160 with 90 x 64 and selector 0: the yaw becomes 90 degrees.
  const uint8_t setYaw[] = {0x0A, 0x00, 0x00, 0x00, 0x16, 0x80, 0x00, 0x00};
  ASSERT_EQ(c_qorv_tarvane6_platform_canbus_sendmessage(0x15042C83, setYaw, 8, "", false), 0);
  const SignalRequest request{kAuklin2Hash, kYaw};
  SignalResult result{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    ASSERT_EQ(c_qorv_tarvane6_get_signal(1, &request, &result, "", true, 10.0), 0);
  } while (result.value != 90.0 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(result.statusCode, 0);
  EXPECT_EQ(result.value, 90.0);

  // 90 degrees are kept in radians and read back as 90.000069 (0x42B40009).
  // The exchanges get generous time-outs: a loaded machine (or a sanitizer)
  // can hold the simulated device's answer well past half a second.
  const char mountPose[] = "958,f_90\n";
  ASSERT_EQ(c_qorv_tarvane6_set_configs(0, "", kAuklin2Hash, 5.0, mountPose, sizeof mountPose - 1, false, false,
                                        false),
            0);
  char* text = nullptr;
  ASSERT_EQ(c_qorv_tarvane6_get_configs(0, "", kAuklin2Hash, 5.0, &text, false), 0);
  ASSERT_NE(text, nullptr);
  const std::string configs = text;
  c_qorv_tarvane6_free_memory(&text);
  EXPECT_NE(("\n" + configs).find("\n958,s_1119092745\n"), std::string::npos) << configs;
}

}  // namespace
