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

#include "logger/compressed_file.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/loaded_library.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/scratch_directory.hpp"

namespace {

using namespace qorv::tarvane::platform::can;
using qorv::tarvane::testing::LoadedLibrary;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::ScratchDirectory;

constexpr int kWaitMs = 30000;

bool HasVeskFile(const std::filesystem::path& dir) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().extension() == ".vesk") return true;
  }
  return false;
}

TEST(SimLog, RobotFrameAndUserSignalLandInTheVeskFile) {
  const auto child = RunTestInChild("SimLog.DISABLED_Child");
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
  EXPECT_NE(child.err.find("[tarvane] Signal Logger Started (Network: sim)\n\t\n"), std::string::npos) << child.err;
  EXPECT_NE(child.err.find("[tarvane] Signal Logger Stopped (Network: sim)\n\t\n"), std::string::npos) << child.err;
}

TEST(SimLog, DISABLED_Child) {
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint64_t elapsedUs = 0;  // from before the send to after the user signal
  const ScratchDirectory scratch("tarvane-sim-log");
  ASSERT_TRUE(scratch.Ready());
  {
    LoadedLibrary lib(TARVANE_SIM_LIB);
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    auto* create = lib.Get<int(int32_t, int32_t)>("c_qorv_tarvane6_platform_sim_create");
    auto* start = lib.Get<int32_t()>("c_qorv_tarvane6_platform_start_logger");
    auto* stop = lib.Get<int32_t()>("c_qorv_tarvane6_platform_stop_logger");
    auto* send = lib.Get<int32_t(uint32_t, const uint8_t*, uint8_t, const char*, bool)>(
        "c_qorv_tarvane6_platform_canbus_sendmessage");
    auto* writeDouble =
        lib.Get<int32_t(const char*, double, const char*, double)>("c_qorv_tarvane6_platform_write_double");
    ASSERT_TRUE(create && start && stop && send && writeDouble);
    ASSERT_EQ(create(4, 1), 0);
    // 0, or LoggerNotRunning when the worker took longer than 100 ms to be
    // ready (it goes on starting); its first write pass creates the file.
    const int32_t started = start();
    ASSERT_TRUE(started == 0 || started == -10031) << started;
    ASSERT_TRUE(PollUntil([&] { return HasVeskFile(scratch.Path() / "logs"); }, kWaitMs));
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(send(0x123, data, 8, "", false), 0);
    ASSERT_EQ(writeDouble("Speed", 1.5, "m/s", 0), 0);
    elapsedUs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before).count());
    ASSERT_EQ(stop(), 0);
  }

  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.Path() / "logs")) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_EQ(name.rfind("sim_", 0), 0u) << name;
  EXPECT_EQ(files[0].extension(), ".vesk");

  BuildVeskCodeTables();
  CompressedFile reader;
  ASSERT_EQ(reader.OpenRead(files[0].c_str()), 0);
  EXPECT_EQ(std::string(reader.Header().adapterText), "Simulation");
  EXPECT_EQ(reader.Header().firmwareText[0], '\0');
  std::vector<VeskRecord> frames, values, names;
  VeskRecord record;
  int result = 0;
  while ((result = reader.ReadRecord(record)) == 1) {
    if (record.IsFrame()) {
      if (record.FrameId() == 0x123) frames.push_back(record);
    } else if (record.Kind() == kVeskKindName) {
      names.push_back(record);
    } else if (record.Kind() == kVeskKindValue) {
      values.push_back(record);
    }
  }
  EXPECT_EQ(result, 0);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Tag() & (1u << 30), 1u << 30);  // read back with flags 3
  EXPECT_EQ(frames[0].DataBytes(), 8);
  EXPECT_EQ(std::memcmp(frames[0].data.data(), data, 8), 0);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(names[0].data.data()), names[0].UserLength()), "Speed");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].Index(), names[0].Index());
  double value = 0;
  std::memcpy(&value, values[0].data.data(), 8);
  EXPECT_EQ(value, 1.5);
  const uint64_t frameUs = frames[0].OffsetUs();
  const uint64_t valueUs = values[0].OffsetUs();
  // Both are stamped on the library's clock: the value at most as long after
  // the frame as the two calls took (well below 2 ms on an idle machine).
  EXPECT_GE(valueUs, frameUs);
  EXPECT_LE(valueUs - frameUs, elapsedUs + 1) << frameUs << " " << valueUs;
  if (elapsedUs < 1000) {
    EXPECT_LT(valueUs - frameUs, 2000u);
  }
}

}  // namespace
