// A run recorded by the simulation build (sim_record: a Drakmor 3 and a
// Quellis 4 driven at duty cycle 0.25, then by voltage, then neutral, with
// "Speed" logged every 100 ms) replayed by the replay build, stepped 100 ms at
// a time, and read back through the ordinary status-signal read, a stream
// session and the user-signal read. The file is read on its own with the vesk
// reader to know what the replay must give.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "logger/compressed_file.hpp"
#include "logger/vesk_code_tables.hpp"
#include "logger/vesk_format.hpp"
#include "tarvane/platform.h"
#include "tarvane/platform_can.hpp"
#include "tarvane/signals.h"
#include "tests/support/child_test.hpp"
#include "tests/support/loaded_library.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/scratch_directory.hpp"
#include "tests/support/sim_record.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using qorv::tarvane::testing::LoadedLibrary;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::ScratchDirectory;
using qorv::tarvane::testing::TempDir;

constexpr const char* kFileVar = "TARVANE_REPLAY_ROAD_FILE";
constexpr const char* kFramesVar = "TARVANE_REPLAY_ROAD_FRAMES";  // the file's frame ids, in time order
constexpr const char* kSpeedVar = "TARVANE_REPLAY_ROAD_SPEED";    // "<value bits> <time µs>" of the last Speed
constexpr const char* kEndVar = "TARVANE_REPLAY_ROAD_END";        // the last frame's replay time in µs

constexpr uint32_t kDutyCycle = 2032;
constexpr uint32_t kMotorVoltage = 2028;
constexpr uint32_t kSupplyVoltage = 2037;
constexpr uint32_t kRotorVelocity = 2041;
constexpr uint32_t kDrakmor = 0x83;
constexpr uint32_t kQuellis = 0x10084;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// What the file holds, read on its own.
struct FileContents {
  std::vector<uint32_t> frameIds;  // in their stable time order
  uint64_t endUs = 0;              // the last frame's time on the replay timeline
  double lastSpeed = std::nan("");
  uint64_t lastSpeedUs = 0;  // on the replay timeline
};

FileContents ReadFile(const std::string& path) {
  FileContents contents;
  can::BuildVeskCodeTables();
  can::CompressedFile reader;
  if (reader.OpenRead(path.c_str()) != 0) return contents;
  std::vector<std::pair<uint64_t, uint32_t>> frames;
  std::map<uint32_t, std::string> names;
  uint64_t base = std::numeric_limits<uint64_t>::max();
  uint64_t speedAt = 0;
  can::VeskRecord record;
  while (reader.ReadRecord(record) > 0) {
    if (record.IsFrame()) {
      frames.emplace_back(record.OffsetUs(), record.FrameId());
      base = std::min(base, record.OffsetUs());
      continue;
    }
    if (record.Kind() == can::kVeskKindName) {
      names.emplace(record.Index(), std::string(reinterpret_cast<const char*>(record.data.data()), record.UserLength()));
      continue;
    }
    if (record.Kind() == can::kVeskKindUnits) continue;
    base = std::min(base, record.OffsetUs());
    const auto name = names.find(record.Index());
    if (record.Kind() == can::kVeskKindValue && name != names.end() && name->second == "Speed" &&
        record.UserLength() == 8 && record.OffsetUs() >= speedAt) {
      uint64_t bits = 0;
      std::memcpy(&bits, record.data.data(), 8);
      contents.lastSpeed = std::bit_cast<double>(bits);
      speedAt = record.OffsetUs();
    }
  }
  std::stable_sort(frames.begin(), frames.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [time, id] : frames) contents.frameIds.push_back(id);
  if (!frames.empty()) contents.endUs = frames.back().first - base;
  contents.lastSpeedUs = speedAt - base;
  return contents;
}

TEST(ReplayRoad, ARecordedRunReplaysWithItsSignalValues) {
  const TempDir dir("tarvane-replay-road");
  const auto rec = qorv::tarvane::testing::RecordSimulation(TARVANE_SIM_RECORD, TARVANE_SIM_LIB, dir.Path());
  ASSERT_EQ(rec.exitCode, 0) << rec.out << rec.err;
  ASSERT_FALSE(rec.vesk.empty()) << rec.out << rec.err;
  const FileContents contents = ReadFile(rec.vesk);
  ASSERT_FALSE(contents.frameIds.empty());
  ASSERT_FALSE(std::isnan(contents.lastSpeed));

  std::string ids;
  for (uint32_t id : contents.frameIds) ids += std::to_string(id) + " ";
  setenv(kFileVar, rec.vesk.c_str(), 1);
  setenv(kFramesVar, ids.c_str(), 1);
  setenv(kSpeedVar,
         (std::to_string(std::bit_cast<uint64_t>(contents.lastSpeed)) + " " + std::to_string(contents.lastSpeedUs))
             .c_str(),
         1);
  setenv(kEndVar, std::to_string(contents.endUs).c_str(), 1);
  const auto child = RunTestInChild("ReplayRoad.DISABLED_Child");
  for (const char* name : {kFileVar, kFramesVar, kSpeedVar, kEndVar}) unsetenv(name);
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

TEST(ReplayRoad, DISABLED_Child) {
  const ScratchDirectory scratch("tarvane-replay-road-child");
  ASSERT_TRUE(scratch.Ready());
  LoadedLibrary lib(TARVANE_REPLAY_LIB);
  ASSERT_TRUE(lib.Loaded());
  auto* load = lib.Get<decltype(c_qorv_tarvane6_platform_replay_load_file)>("c_qorv_tarvane6_platform_replay_load_file");
  auto* pause = lib.Get<decltype(c_qorv_tarvane6_platform_replay_pause)>("c_qorv_tarvane6_platform_replay_pause");
  auto* step = lib.Get<decltype(c_qorv_tarvane6_platform_replay_step_timing)>(
      "c_qorv_tarvane6_platform_replay_step_timing");
  auto* isRunning =
      lib.Get<decltype(c_qorv_tarvane6_platform_replay_is_running)>("c_qorv_tarvane6_platform_replay_is_running");
  auto* getDouble =
      lib.Get<decltype(c_qorv_tarvane6_platform_replay_get_double)>("c_qorv_tarvane6_platform_replay_get_double");
  auto* freeMemory = lib.Get<void(char**)>("c_qorv_tarvane6_free_memory");
  auto* getSignal = lib.Get<decltype(c_qorv_tarvane6_get_signal)>("c_qorv_tarvane6_get_signal");
  auto* openStream = lib.Get<decltype(can::CANComm_OpenStreamSession)>(
      "_ZN4qorv7tarvane8platform3can25CANComm_OpenStreamSessionEPjjjjPiPKcb");
  auto* readStream = lib.Get<decltype(can::CANComm_ReadStreamSession)>(
      "_ZN4qorv7tarvane8platform3can25CANComm_ReadStreamSessionEjPNS2_10canframe_tEjPjPiPKcb");
  ASSERT_TRUE(load && pause && step && isRunning && getDouble && freeMemory && getSignal && openStream && readStream);

  std::vector<uint32_t> expectedIds;
  {
    const std::string text = Env(kFramesVar);
    size_t at = 0;
    while (at < text.size()) {
      size_t used = 0;
      expectedIds.push_back(static_cast<uint32_t>(std::stoul(text.substr(at), &used)));
      at += used + 1;
    }
  }
  const uint64_t endUs = std::stoull(Env(kEndVar));

  uint32_t handle = 0;
  int32_t status = 1;
  openStream(&handle, 0, 0, 30000, &status, "", false);
  ASSERT_EQ(status, 0);
  std::vector<uint32_t> received;
  auto drain = [&] {
    std::vector<can::canframe_t> frames(4096);
    uint32_t count = 0;
    do {
      count = 0;
      readStream(handle, frames.data(), static_cast<uint32_t>(frames.size()), &count, &status, "", false);
      EXPECT_EQ(status, 0);
      for (uint32_t i = 0; i < count; ++i) received.push_back(frames[i].arbId & 0x1FFFFFFF);
    } while (count > 0);
  };

  ASSERT_EQ(load(Env(kFileVar).c_str()), 0);
  ASSERT_EQ(pause(), 0);
  drain();
  ASSERT_TRUE(received.empty() || received.size() < expectedIds.size());

  const SignalRequest requests[] = {
      {kDrakmor, kDutyCycle},     {kDrakmor, kMotorVoltage},     {kDrakmor, kSupplyVoltage},
      {kDrakmor, kRotorVelocity}, {kQuellis, kDutyCycle},        {kQuellis, kMotorVoltage},
      {kQuellis, kSupplyVoltage}, {kQuellis, kRotorVelocity},
  };
  constexpr size_t kSignals = sizeof requests / sizeof requests[0];
  std::vector<double> quellisDuty;
  const int steps = static_cast<int>(endUs / 100'000) + 1;
  for (int k = 1; k <= steps; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(PollUntil([&] { return step(0.1) == 0; }));
    ASSERT_TRUE(PollUntil([&] { return !isRunning(0); }));
    // The frames of the step reach the bus manager's cache before the read.
    ASSERT_TRUE(PollUntil([&] {
      const size_t before = received.size();
      drain();
      return received.size() == before;
    }));
    for (size_t s = 0; s < kSignals; ++s) {
      SignalResult result{};
      getSignal(1, &requests[s], &result, "", false, 0.0);
      EXPECT_EQ(result.statusCode, 0) << std::hex << requests[s].deviceHash << std::dec << " " << requests[s].spn;
      if (requests[s].spn == kSupplyVoltage && result.statusCode == 0) {
        EXPECT_NEAR(result.value, 12.0, 0.05);
      }
      if (requests[s].deviceHash == kQuellis && requests[s].spn == kDutyCycle) quellisDuty.push_back(result.value);
    }
  }
  drain();

  // Every frame record, once, in its stable time order.
  EXPECT_EQ(received.size(), expectedIds.size());
  EXPECT_TRUE(received == expectedIds);

  // Driven at 0.25 in the duty phase, neutral at the end.
  ASSERT_FALSE(quellisDuty.empty());
  EXPECT_GT(std::count_if(quellisDuty.begin(), quellisDuty.end(), [](double d) { return std::fabs(d - 0.25) < 0.002; }),
            5);
  EXPECT_NEAR(quellisDuty.back(), 0.0, 0.002);

  // The last "Speed", dated on the replay timeline.
  const std::string speed = Env(kSpeedVar);
  const double lastSpeed = std::bit_cast<double>(static_cast<uint64_t>(std::stoull(speed)));
  const uint64_t lastSpeedUs = std::stoull(speed.substr(speed.find(' ') + 1));
  double value = 0.0, stamp = -1.0;
  char* units = nullptr;
  ASSERT_EQ(getDouble("Speed", &value, &units, &stamp), 0);
  EXPECT_EQ(value, lastSpeed);
  ASSERT_NE(units, nullptr);
  EXPECT_EQ(std::string(units), "rps");
  freeMemory(&units);
  EXPECT_NEAR(stamp, static_cast<double>(lastSpeedUs) / 1e6, 1e-6);
}

}  // namespace
