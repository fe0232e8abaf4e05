// A previous-generation controller in the simulation build, end to end: the
// library loaded with dlopen (its plug-ins beside it) in a fresh working
// directory, a Brisant created once per process, its inputs set and read back
// and its parameters written and read with parameter frames through the
// platform exports. A device id can be created once per process, so the
// scenario runs in a child process of its own.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "tests/support/child_test.hpp"
#include "tests/support/loaded_library.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/scratch_directory.hpp"

namespace {

using qorv::tarvane::testing::LoadedLibrary;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::ScratchDirectory;

constexpr int kBrisantType = 0;
constexpr int kWaitMs = 30000;

TEST(SimBrisant, ACreatedBrisantTakesItsInputsAnswersParameterFramesAndWritesNoFiles) {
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
  auto* send = lib.Get<int32_t(uint32_t, const uint8_t*, uint8_t, const char*, bool)>(
      "c_qorv_tarvane6_platform_canbus_sendmessage");
  auto* receive = lib.Get<int32_t(uint32_t, uint8_t*, uint8_t*, const char*, bool)>(
      "c_qorv_tarvane6_platform_canbus_receivemessage");
  ASSERT_TRUE(create && destroyAll && setPhysics && getPhysics && send && receive);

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

  // Parameter 303 (the neutral deadband) written as 20, then read: each reply
  // carries the value and echoes byte 6, which tells the two apart.
  std::array<uint8_t, 8> reply{};
  const auto replyWithByte6 = [&](uint8_t tag) {
    return PollUntil(
        [&] {
          uint8_t length = reply.size();
          return receive(0x02041845, reply.data(), &length, "", false) == 0 && length == 8 && reply[6] == tag;
        },
        kWaitMs);
  };
  const uint8_t write[8] = {0x12, 0xF0, 0x00, 0x00, 0x00, 0x14, 0x01, 0x77};
  ASSERT_EQ(send(0x02041885, write, 8, "", false), 0);
  ASSERT_TRUE(replyWithByte6(0x01));
  EXPECT_EQ(reply, (std::array<uint8_t, 8>{0x12, 0xF0, 0x00, 0x00, 0x00, 0x14, 0x01, 0x00}));
  const uint8_t read[8] = {0x12, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
  ASSERT_EQ(send(0x02041805, read, 8, "", false), 0);
  ASSERT_TRUE(replyWithByte6(0x02));
  EXPECT_EQ(reply, (std::array<uint8_t, 8>{0x12, 0xF0, 0x00, 0x00, 0x00, 0x14, 0x02, 0x00}));

  destroyAll();
  EXPECT_TRUE(std::filesystem::is_empty(scratch.Path()));
}

TEST(SimBrisant, ARobotProgramEnablesAndDrivesABrisantWithControlFrames) {
  const auto child = RunTestInChild("SimBrisantChild.DISABLED_EnableAndDrive");
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

// The robot program sends the robot-enable frame and control frame A (mode 0,
// output 512) itself, as the bus exports let it, and reads the general status
// frame from the receive cache until it shows the device enabled with that output.
TEST(SimBrisantChild, DISABLED_EnableAndDrive) {
  const ScratchDirectory scratch("tarvane-brisant");
  ASSERT_TRUE(scratch.Ready());
  LoadedLibrary lib(TARVANE_SIM_LIB);
  ASSERT_TRUE(lib.Loaded()) << dlerror();
  auto* create = lib.Get<int(int32_t, int32_t)>("c_qorv_tarvane6_platform_sim_create");
  auto* destroyAll = lib.Get<int()>("c_qorv_tarvane6_platform_sim_destroy_all");
  auto* send = lib.Get<int32_t(uint32_t, const uint8_t*, uint8_t, const char*, bool)>(
      "c_qorv_tarvane6_platform_canbus_sendmessage");
  auto* receive = lib.Get<int32_t(uint32_t, uint8_t*, uint8_t*, const char*, bool)>(
      "c_qorv_tarvane6_platform_canbus_receivemessage");
  ASSERT_TRUE(create && destroyAll && send && receive);
  ASSERT_EQ(create(kBrisantType, 5), 0);

  const uint8_t enable[8] = {0x01, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t frameA[8] = {0x00, 0x02, 0x00, 0, 0, 0x00, 0, 0};  // mode 0, output 512
  std::array<uint8_t, 8> status{};
  int sends = 0;
  const bool driven = PollUntil(
      [&] {
        // About every 10 ms a control frame, every 30 ms the enable: well within
        // the device's 100 ms time-outs.
        if (sends % 10 == 0) send(0x02040085, frameA, 8, "", false);
        if (sends % 30 == 0) send(0x401BF, enable, 8, "", false);
        ++sends;
        uint8_t length = status.size();
        if (receive(0x020401C5, status.data(), &length, "", false) != 0 || length != 8) return false;
        const int output = (status[3] & 7) << 8 | status[4];
        return (status[7] & 1) != 0 && output == 512;
      },
      kWaitMs);
  EXPECT_TRUE(driven) << "api 7 byte 3 " << int{status[3]} << " byte 4 " << int{status[4]} << " byte 7 "
                      << int{status[7]};
  destroyAll();
}

TEST(SimBrisant, AQuadraturePositionReachesTheSensorAndQuadratureStatusFrames) {
  const auto child = RunTestInChild("SimBrisantChild.DISABLED_QuadraturePosition");
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

// "QuadEncPos" set by name: the selected sensor (the quadrature encoder by
// default) in the api 81 frame and the encoder in the api 82 frame, read
// from the receive cache, both carry it in bytes 0-2.
TEST(SimBrisantChild, DISABLED_QuadraturePosition) {
  const ScratchDirectory scratch("tarvane-brisant");
  ASSERT_TRUE(scratch.Ready());
  LoadedLibrary lib(TARVANE_SIM_LIB);
  ASSERT_TRUE(lib.Loaded()) << dlerror();
  auto* create = lib.Get<int(int32_t, int32_t)>("c_qorv_tarvane6_platform_sim_create");
  auto* destroyAll = lib.Get<int()>("c_qorv_tarvane6_platform_sim_destroy_all");
  auto* setPhysics =
      lib.Get<int(int32_t, int32_t, const char*, double)>("c_qorv_tarvane6_platform_sim_set_physics_input");
  auto* receive = lib.Get<int32_t(uint32_t, uint8_t*, uint8_t*, const char*, bool)>(
      "c_qorv_tarvane6_platform_canbus_receivemessage");
  ASSERT_TRUE(create && destroyAll && setPhysics && receive);
  ASSERT_EQ(create(kBrisantType, 5), 0);
  ASSERT_EQ(setPhysics(kBrisantType, 5, "QuadEncPos", 1000.0), 0);

  const auto position = [&](uint32_t id) {
    std::array<uint8_t, 8> frame{};
    uint8_t length = frame.size();
    if (receive(id, frame.data(), &length, "", false) != 0 || length != 8) return -1;
    return frame[0] << 16 | frame[1] << 8 | frame[2];
  };
  int api81 = -1, api82 = -1;
  EXPECT_TRUE(PollUntil(
      [&] {
        api81 = position(0x02041445);
        api82 = position(0x02041485);
        return api81 == 1000 && api82 == 1000;
      },
      kWaitMs))
      << "api 81 " << api81 << ", api 82 " << api82;
  destroyAll();
}

}  // namespace
