// The simulation build's signal log as a robot program gets it: the library
// loaded with dlopen in a fresh process and working directory, a device
// created, the logger started, one robot frame sent and one user signal
// logged, the logger stopped; then the vesk file under "./logs" is decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_test.hpp"
#include "tests/support/log_traffic.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/scratch_directory.hpp"
#include "tests/support/vesk_files.hpp"

namespace {

using qorv::tarvane::testing::LoggingLibrary;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::ReadVeskFile;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::ScratchDirectory;
using qorv::tarvane::testing::VeskFileContents;
using qorv::tarvane::testing::VeskFileRecord;
using qorv::tarvane::testing::VeskFiles;

constexpr int kWaitMs = 30000;

TEST(SimLog, RobotFrameAndUserSignalLandInTheVeskFile) {
  const auto child = RunTestInChild("SimLog.DISABLED_Child");
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
  EXPECT_NE(child.err.find("[tarvane] Signal Logger Started (Network: sim)\n\t\n"), std::string::npos) << child.err;
  EXPECT_NE(child.err.find("[tarvane] Signal Logger Stopped (Network: sim)\n\t\n"), std::string::npos) << child.err;
}

TEST(SimLog, DISABLED_Child) {
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint64_t elapsedUs = 0;  // from before the send to after the logger stopped
  const ScratchDirectory scratch("tarvane-sim-log");
  ASSERT_TRUE(scratch.Ready());
  {
    const LoggingLibrary sim(TARVANE_SIM_LIB);
    ASSERT_TRUE(sim.lib.Loaded()) << dlerror();
    ASSERT_TRUE(sim.Ready());
    ASSERT_TRUE(sim.CreateSimulatedDevice());
    // 0, or LoggerNotRunning when the worker took longer than 100 ms to be
    // ready (it goes on starting); its first write pass creates the file.
    const int32_t started = sim.start();
    ASSERT_TRUE(started == 0 || started == -10031) << started;
    ASSERT_TRUE(PollUntil([&] { return !VeskFiles(scratch.Path() / "logs").empty(); }, kWaitMs));
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(sim.send(0x123, data, 8, "", false), 0);
    ASSERT_EQ(sim.writeDouble("Speed", 1.5, "m/s", 0), 0);
    ASSERT_EQ(sim.stop(), 0);
    elapsedUs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before).count());
  }

  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.Path() / "logs")) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_EQ(name.rfind("sim_", 0), 0u) << name;
  EXPECT_EQ(files[0].extension(), ".vesk");

  const VeskFileContents file = ReadVeskFile(files[0]);
  ASSERT_TRUE(file.opened);
  EXPECT_EQ(std::string(file.header.adapterText), "Simulation");
  EXPECT_EQ(file.header.firmwareText[0], '\0');
  std::vector<VeskFileRecord> frames, values;
  for (const VeskFileRecord& record : file.records) {
    if (!record.frame) {
      values.push_back(record);
    } else if (record.id == 0x123) {
      frames.push_back(record);
    }
  }
  EXPECT_EQ(file.end, 0);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].fd);  // read back with flags 3
  ASSERT_EQ(frames[0].data.size(), 8u);
  EXPECT_EQ(std::memcmp(frames[0].data.data(), data, 8), 0);
  EXPECT_EQ(file.names, std::vector<std::string>{"Speed"});
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, "Speed");  // the value's index is the name's
  double value = 0;
  ASSERT_EQ(values[0].data.size(), 8u);
  std::memcpy(&value, values[0].data.data(), 8);
  EXPECT_EQ(value, 1.5);
  const uint64_t frameUs = frames[0].offsetUs;
  const uint64_t valueUs = values[0].offsetUs;
  // Both are stamped on the library's clock: the value when it is written,
  // the frame when the simulated bus takes it, which on a busy machine can
  // come after the value's write. They lie at most as far apart as the send,
  // the write and the stop took.
  const uint64_t apartUs = valueUs > frameUs ? valueUs - frameUs : frameUs - valueUs;
  EXPECT_LE(apartUs, elapsedUs + 1) << frameUs << " " << valueUs;
}

}  // namespace
