// A run recorded by the simulation build (sim_record: a Drakmor 3 and a
// Quellis 4 driven at duty cycle 0.25, then by voltage, then neutral, with
// "Speed" logged every 100 ms) replayed by the replay build, stepped 100 ms at
// a time, and read back through the ordinary status-signal read, a stream
// session and the user-signal read. The file is read on its own with the vesk
// reader, and its status frames cut up with the signal descriptors and the
// frame decoder, to know what the replay must give.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/frame_decoder.hpp"
#include "protocol/spn_descriptor.hpp"
#include "tarvane/platform.h"
#include "tarvane/platform_can.hpp"
#include "tarvane/signals.h"
#include "tests/support/child_test.hpp"
#include "tests/support/loaded_library.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/scratch_directory.hpp"
#include "tests/support/sim_record.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vesk_files.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using qorv::tarvane::testing::LoadedLibrary;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::ReadVeskFile;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::ScratchDirectory;
using qorv::tarvane::testing::TempDir;
using qorv::tarvane::testing::VeskFileRecord;

constexpr const char* kFileVar = "TARVANE_REPLAY_ROAD_FILE";
constexpr const char* kFramesVar = "TARVANE_REPLAY_ROAD_FRAMES";  // the file's frame ids, in time order
constexpr const char* kSpeedVar = "TARVANE_REPLAY_ROAD_SPEED";    // "<value bits> <time µs>" of the last Speed
constexpr const char* kEndVar = "TARVANE_REPLAY_ROAD_END";        // the last frame's replay time in µs
// A file with the values the signal reads must give (WriteExpected).
constexpr const char* kExpectedVar = "TARVANE_REPLAY_ROAD_EXPECTED";

constexpr uint32_t kDutyCycle = 2032;
constexpr uint32_t kMotorVoltage = 2028;
constexpr uint32_t kSupplyVoltage = 2037;
// The oldest frame a signal read without a wait takes, in µs.
constexpr uint64_t kMaxAgeUs = 300'000;
constexpr uint32_t kRotorVelocity = 2041;
constexpr uint32_t kDrakmor = 0x83;
constexpr uint32_t kQuellis = 0x10084;

const SignalRequest kRequests[] = {
    {kDrakmor, kDutyCycle},     {kDrakmor, kMotorVoltage},     {kDrakmor, kSupplyVoltage},
    {kDrakmor, kRotorVelocity}, {kQuellis, kDutyCycle},        {kQuellis, kMotorVoltage},
    {kQuellis, kSupplyVoltage}, {kQuellis, kRotorVelocity},
};
constexpr size_t kSignals = sizeof kRequests / sizeof kRequests[0];

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

struct FileFrame {
  uint64_t timeUs = 0;  // on the replay timeline
  uint32_t id = 0;
  std::vector<uint8_t> data;
};

// What the file holds, read on its own.
struct FileContents {
  std::vector<FileFrame> frames;   // in their stable time order
  std::vector<uint32_t> frameIds;  // the same, ids only
  bool isFD = false;
  uint64_t endUs = 0;  // the last frame's time on the replay timeline
  double lastSpeed = std::nan("");
  uint64_t lastSpeedUs = 0;  // on the replay timeline
};

FileContents ReadFile(const std::string& path) {
  FileContents contents;
  std::vector<FileFrame> frames;
  uint64_t base = std::numeric_limits<uint64_t>::max();
  uint64_t speedAt = 0;
  for (const VeskFileRecord& record : ReadVeskFile(path).records) {
    base = std::min(base, record.offsetUs);
    if (record.frame) {
      frames.push_back({record.offsetUs, record.id, record.data});
      if (record.fd) contents.isFD = true;
      continue;
    }
    if (record.name == "Speed" && record.data.size() == 8 && record.offsetUs >= speedAt) {
      uint64_t bits = 0;
      std::memcpy(&bits, record.data.data(), 8);
      contents.lastSpeed = std::bit_cast<double>(bits);
      speedAt = record.offsetUs;
    }
  }
  std::stable_sort(frames.begin(), frames.end(), [](const auto& a, const auto& b) { return a.timeUs < b.timeUs; });
  for (FileFrame& frame : frames) {
    frame.timeUs -= base;
    contents.frameIds.push_back(frame.id);
  }
  if (!frames.empty()) contents.endUs = frames.back().timeUs;
  contents.frames = std::move(frames);
  contents.lastSpeedUs = speedAt - base;
  return contents;
}

// The expected-values file: the count of frames and their replay times in µs,
// then per signal (in kRequests order) the half of its resolution, the count
// of frames of its carrying id and, for each of them, its replay time and the
// value decoded from it. Doubles are written as their bits.
struct SignalHistory {
  double tolerance = 0.0;
  std::vector<std::pair<uint64_t, double>> values;  // in time order

  // The time and value of the last frame at or before `timeUs`; none before the first.
  std::optional<std::pair<uint64_t, double>> At(uint64_t timeUs) const {
    const auto after = std::upper_bound(values.begin(), values.end(), timeUs,
                                        [](uint64_t t, const auto& entry) { return t < entry.first; });
    if (after == values.begin()) return std::nullopt;
    return *std::prev(after);
  }
};

struct Expected {
  std::vector<uint64_t> frameTimesUs;
  std::vector<SignalHistory> signals;

  size_t FramesUpTo(uint64_t timeUs) const {
    return static_cast<size_t>(std::upper_bound(frameTimesUs.begin(), frameTimesUs.end(), timeUs) -
                               frameTimesUs.begin());
  }
};

bool WriteExpected(const std::string& path, const Expected& expected) {
  std::ofstream out(path);
  out << expected.frameTimesUs.size() << "\n";
  for (uint64_t t : expected.frameTimesUs) out << t << "\n";
  for (const SignalHistory& signal : expected.signals) {
    out << std::bit_cast<uint64_t>(signal.tolerance) << " " << signal.values.size() << "\n";
    for (const auto& [t, value] : signal.values) out << t << " " << std::bit_cast<uint64_t>(value) << "\n";
  }
  return static_cast<bool>(out.flush());
}

Expected ReadExpected(const std::string& path) {
  Expected expected;
  std::ifstream in(path);
  size_t count = 0;
  in >> count;
  expected.frameTimesUs.resize(count);
  for (uint64_t& t : expected.frameTimesUs) in >> t;
  expected.signals.resize(kSignals);
  for (SignalHistory& signal : expected.signals) {
    uint64_t bits = 0;
    in >> bits >> count;
    signal.tolerance = std::bit_cast<double>(bits);
    signal.values.resize(count);
    for (auto& [t, value] : signal.values) {
      in >> t >> bits;
      value = std::bit_cast<double>(bits);
    }
  }
  if (!in) expected.signals.clear();
  return expected;
}

// What each signal read must give, from the file's frames: the signal's
// descriptor for the file's network kind names its frame, the library's
// addressing gives that frame's id for the device, and the frame decoder cuts
// the value out of every frame of that id.
Expected ExpectedSignals(const FileContents& contents, uint32_t (*frameId)(int32_t, uint32_t, uint32_t, uint32_t)) {
  namespace signals = qorv::tarvane6::signals;
  Expected expected;
  for (const FileFrame& frame : contents.frames) expected.frameTimesUs.push_back(frame.timeUs);
  const uint32_t network = contents.isFD ? signals::kNetworkFD : signals::kNetworkClassic;
  for (const SignalRequest& request : kRequests) {
    SCOPED_TRACE(request.spn);
    SignalResult holder{};
    const signals::SpnDescriptor descriptor =
        signals::DescribeSpnById(static_cast<uint16_t>(request.spn), network, &holder, nullptr);
    EXPECT_EQ(static_cast<int32_t>(descriptor.status), 0);
    EXPECT_NE(descriptor.frameIndex, 0u);
    // None of these shares its field with other signals through a selector.
    EXPECT_NE(static_cast<int32_t>(signals::DescribeSelector(static_cast<uint16_t>(request.spn), network).status), 0);
    const uint32_t id =
        frameId(0, descriptor.frameIndex, request.deviceHash & 0x3F, (request.deviceHash >> 6) & 0xFFFF);
    SignalHistory history;
    // Half a step of the field; a float field is carried as it is.
    history.tolerance = descriptor.kind == signals::SpnKind::Float32 ? 1e-6 : descriptor.scale / 2;
    for (const FileFrame& frame : contents.frames) {
      if (frame.id != id) continue;
      double value = 0.0;
      const auto status = qorv::tarvane6::networking::FrameDecoder(frame.data.data(),
                                                                   static_cast<uint8_t>(frame.data.size()))
                              .Decode(descriptor, &value);
      EXPECT_EQ(static_cast<int32_t>(status), 0);
      history.values.emplace_back(frame.timeUs, value);
    }
    EXPECT_FALSE(history.values.empty()) << std::hex << id;
    expected.signals.push_back(std::move(history));
  }
  return expected;
}

TEST(ReplayRoad, ARecordedRunReplaysWithItsSignalValues) {
  const TempDir dir("tarvane-replay-road");
  const auto rec = qorv::tarvane::testing::RecordSimulation(TARVANE_SIM_RECORD, TARVANE_SIM_LIB, dir.Path());
  ASSERT_EQ(rec.exitCode, 0) << rec.out << rec.err;
  ASSERT_FALSE(rec.vesk.empty()) << rec.out << rec.err;
  const FileContents contents = ReadFile(rec.vesk);
  ASSERT_FALSE(contents.frameIds.empty());
  ASSERT_FALSE(std::isnan(contents.lastSpeed));
  Expected expected;
  {
    // Only the device addressing is taken from the library.
    const LoadedLibrary lib(TARVANE_REPLAY_LIB);
    ASSERT_TRUE(lib.Loaded());
    auto* frameId = lib.Get<uint32_t(int32_t, uint32_t, uint32_t, uint32_t)>(
        "_ZN4qorv8tarvane65utils18FrameArbitrationIdEijjj");
    ASSERT_NE(frameId, nullptr);
    expected = ExpectedSignals(contents, frameId);
  }
  ASSERT_EQ(expected.signals.size(), kSignals);
  const std::string expectedPath = (dir.Path() / "expected.txt").string();
  ASSERT_TRUE(WriteExpected(expectedPath, expected));

  std::string ids;
  for (uint32_t id : contents.frameIds) ids += std::to_string(id) + " ";
  setenv(kFileVar, rec.vesk.c_str(), 1);
  setenv(kFramesVar, ids.c_str(), 1);
  setenv(kSpeedVar,
         (std::to_string(std::bit_cast<uint64_t>(contents.lastSpeed)) + " " + std::to_string(contents.lastSpeedUs))
             .c_str(),
         1);
  setenv(kEndVar, std::to_string(contents.endUs).c_str(), 1);
  setenv(kExpectedVar, expectedPath.c_str(), 1);
  const auto child = RunTestInChild("ReplayRoad.DISABLED_Child");
  for (const char* name : {kFileVar, kFramesVar, kSpeedVar, kEndVar, kExpectedVar}) unsetenv(name);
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
  auto* currentTime = lib.Get<double()>("c_qorv_tarvane6_get_current_time_seconds");
  auto* openStream = lib.Get<decltype(can::CANComm_OpenStreamSession)>(
      "_ZN4qorv7tarvane8platform3can25CANComm_OpenStreamSessionEPjjjjPiPKcb");
  auto* readStream = lib.Get<decltype(can::CANComm_ReadStreamSession)>(
      "_ZN4qorv7tarvane8platform3can25CANComm_ReadStreamSessionEjPNS2_10canframe_tEjPjPiPKcb");
  ASSERT_TRUE(load && pause && step && isRunning && getDouble && freeMemory && getSignal && currentTime && openStream &&
              readStream);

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
  const Expected expected = ReadExpected(Env(kExpectedVar));
  ASSERT_EQ(expected.signals.size(), kSignals);
  ASSERT_EQ(expected.frameTimesUs.size(), expectedIds.size());
  // While paused, the library clock is the replay clock, in whole µs.
  const auto replayTimeUs = [&] { return static_cast<uint64_t>(std::llround(currentTime() * 1e6)); };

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

  // The replay may have run a little before the pause (and its clock may
  // stand ahead of the frames delivered so far, which the next pass brings);
  // each step adds its 100 ms to where it stood.
  uint64_t pausedUs = replayTimeUs();
  std::vector<double> quellisDuty;
  std::vector<double> drivenSupply;  // both devices' supply at the last step the Quellis was driven
  const int steps = static_cast<int>(endUs / 100'000) + 1;
  for (int k = 1; k <= steps; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(PollUntil([&] { return step(0.1) == 0; }));
    ASSERT_TRUE(PollUntil([&] { return !isRunning(0); }));
    pausedUs += 100'000;
    ASSERT_EQ(replayTimeUs(), pausedUs);
    // Every frame up to the paused time reaches the stream session, which the
    // bus manager feeds after its received-frame cache.
    const size_t due = expected.FramesUpTo(pausedUs);
    ASSERT_TRUE(PollUntil([&] {
      drain();
      return received.size() >= due;
    }));
    ASSERT_EQ(received.size(), due);
    std::optional<double> stepDuty;
    std::vector<double> stepSupply;
    for (size_t s = 0; s < kSignals; ++s) {
      const SignalRequest& request = kRequests[s];
      SCOPED_TRACE(testing::Message() << std::hex << request.deviceHash << std::dec << " " << request.spn);
      SignalResult result{};
      result.value = -12345.0;
      getSignal(1, &request, &result, "", false, 0.0);
      const auto last = expected.signals[s].At(pausedUs);
      if (!last) {
        // No frame of its id yet: the read finds none and leaves the value.
        EXPECT_EQ(result.statusCode, static_cast<int32_t>(qorv::tarvane::StatusCode::RxTimeout));
        EXPECT_EQ(result.value, -12345.0);
        continue;
      }
      // A read without a wait takes frames up to 300 ms old. A recording made
      // on a loaded machine can hold longer gaps between a device's frames;
      // past them the read says the frame is stale and still decodes it.
      // Within a millisecond of the limit either answer is right.
      const uint64_t ageUs = pausedUs - last->first;
      if (ageUs > kMaxAgeUs + 1000) {
        EXPECT_EQ(result.statusCode, static_cast<int32_t>(qorv::tarvane::StatusCode::CanMessageStale));
      } else if (ageUs + 1000 < kMaxAgeUs) {
        EXPECT_EQ(result.statusCode, 0);
      } else {
        EXPECT_TRUE(result.statusCode == 0 ||
                    result.statusCode == static_cast<int32_t>(qorv::tarvane::StatusCode::CanMessageStale))
            << result.statusCode;
      }
      EXPECT_NEAR(result.value, last->second, expected.signals[s].tolerance);
      if (request.spn == kSupplyVoltage) stepSupply.push_back(result.value);
      if (request.deviceHash == kQuellis && request.spn == kDutyCycle) stepDuty = result.value;
    }
    if (stepDuty) {
      quellisDuty.push_back(*stepDuty);
      if (std::fabs(*stepDuty - 0.25) < 0.002) drivenSupply = stepSupply;
    }
  }
  drain();

  // By the end of the duty phase both devices see the 12 V supply the recorder
  // set. Not from its start: a device's supply reading is an average of its
  // samples, among them those taken before the program set the supply, and on a
  // busy machine the simulation's passes, which take the samples, come further
  // apart, so the first driven steps may show it still rising.
  ASSERT_EQ(drivenSupply.size(), 2u);
  for (double supply : drivenSupply) EXPECT_NEAR(supply, 12.0, 0.05);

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
