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

// The simulation build loaded in a fresh working directory (which keeps the
// diagnostics server from starting), with the platform exports the scenarios
// use. The devices it created are destroyed with it.
struct SimBuild {
  ~SimBuild() {
    if (destroyAll != nullptr) destroyAll();
  }
  bool Complete() const {
    return scratch.Ready() && lib.Loaded() && create && destroyAll && setPhysics && getPhysics && send && receive;
  }
  // The newest frame of that id in the receive cache, when it has 8 bytes.
  bool Receive(uint32_t id, std::array<uint8_t, 8>& frame) {
    uint8_t length = frame.size();
    return receive(id, frame.data(), &length, "", false) == 0 && length == 8;
  }
  // Sends frame A to Brisant 5 about every 10 ms and the robot enable about
  // every 30 ms, well within the device's 100 ms time-outs, until `done`.
  template <typename Done>
  bool Drive(const uint8_t (&frameA)[8], Done done) {
    static constexpr uint8_t kEnable[8] = {0x01, 0, 0, 0, 0, 0, 0, 0};
    int sends = 0;
    return PollUntil(
        [&] {
          if (sends % 10 == 0) send(0x02040085, frameA, 8, "", false);
          if (sends % 30 == 0) send(0x401BF, kEnable, 8, "", false);
          ++sends;
          return done();
        },
        kWaitMs);
  }

  ScratchDirectory scratch{"tarvane-brisant"};  // removed after the library is closed
  LoadedLibrary lib{TARVANE_SIM_LIB};
  int (*create)(int32_t, int32_t) = lib.Get<int(int32_t, int32_t)>("c_qorv_tarvane6_platform_sim_create");
  int (*destroyAll)() = lib.Get<int()>("c_qorv_tarvane6_platform_sim_destroy_all");
  int (*setPhysics)(int32_t, int32_t, const char*, double) =
      lib.Get<int(int32_t, int32_t, const char*, double)>("c_qorv_tarvane6_platform_sim_set_physics_input");
  int (*getPhysics)(int32_t, int32_t, const char*, double*) =
      lib.Get<int(int32_t, int32_t, const char*, double*)>("c_qorv_tarvane6_platform_sim_get_physics_value");
  int32_t (*send)(uint32_t, const uint8_t*, uint8_t, const char*, bool) =
      lib.Get<int32_t(uint32_t, const uint8_t*, uint8_t, const char*, bool)>(
          "c_qorv_tarvane6_platform_canbus_sendmessage");
  int32_t (*receive)(uint32_t, uint8_t*, uint8_t*, const char*, bool) =
      lib.Get<int32_t(uint32_t, uint8_t*, uint8_t*, const char*, bool)>(
          "c_qorv_tarvane6_platform_canbus_receivemessage");
};

// The output that api 7 reports: 11 bits of bytes 3 and 4.
int ReportedOutput(const std::array<uint8_t, 8>& status) { return (status[3] & 7) << 8 | status[4]; }

TEST(SimBrisant, ACreatedBrisantTakesItsInputsAnswersParameterFramesAndWritesNoFiles) {
  const auto child = RunTestInChild("SimBrisantChild.DISABLED_CreateSetAndRead");
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

TEST(SimBrisantChild, DISABLED_CreateSetAndRead) {
  SimBuild sim;
  ASSERT_TRUE(sim.Complete()) << dlerror();

  ASSERT_EQ(sim.create(kBrisantType, 5), 0);
  EXPECT_EQ(sim.create(kBrisantType, 5), 1202);
  EXPECT_EQ(sim.create(kBrisantType, 63), 1202);
  ASSERT_EQ(sim.setPhysics(kBrisantType, 5, "BusVoltage", 12.0), 0);
  double value = 0;
  ASSERT_EQ(sim.getPhysics(kBrisantType, 5, "BusVoltage", &value), 0);
  EXPECT_EQ(value, 12.0);
  EXPECT_EQ(sim.setPhysics(kBrisantType, 5, "Nope", 1.0), 1201);
  ASSERT_EQ(sim.setPhysics(kBrisantType, 5, "Fwd Limit:value", 1.0), 0);
  ASSERT_EQ(sim.getPhysics(kBrisantType, 5, "LimitFwd", &value), 0);
  EXPECT_EQ(value, 1.0);

  // Parameter 303 (the neutral deadband) written as 20, then read: each reply
  // carries the value and echoes byte 6, which tells the two apart.
  std::array<uint8_t, 8> reply{};
  const auto replyWithByte6 = [&](uint8_t tag) {
    return PollUntil([&] { return sim.Receive(0x02041845, reply) && reply[6] == tag; }, kWaitMs);
  };
  const uint8_t write[8] = {0x12, 0xF0, 0x00, 0x00, 0x00, 0x14, 0x01, 0x77};
  ASSERT_EQ(sim.send(0x02041885, write, 8, "", false), 0);
  ASSERT_TRUE(replyWithByte6(0x01));
  EXPECT_EQ(reply, (std::array<uint8_t, 8>{0x12, 0xF0, 0x00, 0x00, 0x00, 0x14, 0x01, 0x00}));
  const uint8_t read[8] = {0x12, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
  ASSERT_EQ(sim.send(0x02041805, read, 8, "", false), 0);
  ASSERT_TRUE(replyWithByte6(0x02));
  EXPECT_EQ(reply, (std::array<uint8_t, 8>{0x12, 0xF0, 0x00, 0x00, 0x00, 0x14, 0x02, 0x00}));

  sim.destroyAll();
  EXPECT_TRUE(std::filesystem::is_empty(sim.scratch.Path()));
}

TEST(SimBrisant, ARobotProgramEnablesAndDrivesABrisantWithControlFrames) {
  const auto child = RunTestInChild("SimBrisantChild.DISABLED_EnableAndDrive");
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

// The robot program sends the robot-enable frame and control frame A (mode 0,
// output 512) itself, as the bus exports let it, and reads the general status
// frame from the receive cache until it shows the device enabled with that output.
TEST(SimBrisantChild, DISABLED_EnableAndDrive) {
  SimBuild sim;
  ASSERT_TRUE(sim.Complete()) << dlerror();
  ASSERT_EQ(sim.create(kBrisantType, 5), 0);

  const uint8_t frameA[8] = {0x00, 0x02, 0x00, 0, 0, 0x00, 0, 0};  // mode 0, output 512
  std::array<uint8_t, 8> status{};
  const bool driven = sim.Drive(frameA, [&] {
    return sim.Receive(0x020401C5, status) && (status[7] & 1) != 0 && ReportedOutput(status) == 512;
  });
  EXPECT_TRUE(driven) << "api 7 byte 3 " << int{status[3]} << " byte 4 " << int{status[4]} << " byte 7 "
                      << int{status[7]};
}

TEST(SimBrisant, AQuadraturePositionReachesTheSensorAndQuadratureStatusFrames) {
  const auto child = RunTestInChild("SimBrisantChild.DISABLED_QuadraturePosition");
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

// "QuadEncPos" set by name: the selected sensor (the quadrature encoder by
// default) in the api 81 frame and the encoder in the api 82 frame, read
// from the receive cache, both carry it in bytes 0-2.
TEST(SimBrisantChild, DISABLED_QuadraturePosition) {
  SimBuild sim;
  ASSERT_TRUE(sim.Complete()) << dlerror();
  ASSERT_EQ(sim.create(kBrisantType, 5), 0);
  ASSERT_EQ(sim.setPhysics(kBrisantType, 5, "QuadEncPos", 1000.0), 0);

  const auto position = [&](uint32_t id) {
    std::array<uint8_t, 8> frame{};
    return sim.Receive(id, frame) ? frame[0] << 16 | frame[1] << 8 | frame[2] : -1;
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
}

TEST(SimBrisant, AProportionalLoopDrivesTheOutputFromThePositionError) {
  const auto child = RunTestInChild("SimBrisantChild.DISABLED_PositionLoop");
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

// Position control with kP 0.1 (419430 in slot 0, written with parameter
// 310): the encoder at 0 and a demand of 1000 in frame A mode 1 give an error
// of 1000 and an output of 99, which the api 7 frame reports and
// "PercentOutput" reads as 99 / 1023.
TEST(SimBrisantChild, DISABLED_PositionLoop) {
  SimBuild sim;
  ASSERT_TRUE(sim.Complete()) << dlerror();
  ASSERT_EQ(sim.create(kBrisantType, 5), 0);
  ASSERT_EQ(sim.setPhysics(kBrisantType, 5, "QuadEncPos", 0.0), 0);

  // Parameter 310, slot 0, = 419430; the reply echoes byte 6.
  const uint8_t kP[8] = {0x13, 0x60, 0x00, 0x06, 0x66, 0x66, 0x01, 0x00};
  ASSERT_EQ(sim.send(0x02041885, kP, 8, "", false), 0);
  std::array<uint8_t, 8> reply{};
  ASSERT_TRUE(PollUntil([&] { return sim.Receive(0x02041845, reply) && reply[6] == 0x01; }, kWaitMs));
  EXPECT_EQ(reply, (std::array<uint8_t, 8>{0x13, 0x60, 0x00, 0x06, 0x66, 0x66, 0x01, 0x00}));

  const uint8_t frameA[8] = {0x00, 0x03, 0xE8, 0, 0, 0x01, 0, 0};  // mode 1, demand 0 = 1000
  std::array<uint8_t, 8> status{};
  double percent = 0;
  const bool driven = sim.Drive(frameA, [&] {
    // Read while the frames keep the device enabled.
    return sim.Receive(0x020401C5, status) && sim.getPhysics(kBrisantType, 5, "PercentOutput", &percent) == 0 &&
           (status[7] & 1) != 0 && ReportedOutput(status) == 99 && percent == 99.0 / 1023;
  });
  EXPECT_TRUE(driven) << "api 7 byte 3 " << int{status[3]} << " byte 4 " << int{status[4]} << " byte 7 "
                      << int{status[7]} << ", percent output " << percent;
}

}  // namespace
