// The signal log's time stamps and its producers, as a robot program gets
// them: the product libraries loaded with dlopen in a fresh process, and the
// vesk files decoded with the project's reader.
//
// - User signals dated far from now (and every other bad latency) on every
//   writer, in the middle of a run: no other record moves, in the file or
//   when the replay build plays it back.
// - A user signal logged while the write pass is held (its report of the new
//   file stuck on a full standard error) is taken at once.
//
// The logger at the rates a bus carries: signal_log_rate_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "logger/vesk_format.hpp"
#include "tarvane/platform.h"
#include "tests/support/captured_output.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/loaded_library.hpp"
#include "tests/support/log_traffic.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/process_state.hpp"
#include "tests/support/scratch_directory.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
namespace fs = std::filesystem;
using qorv::tarvane::testing::CapturedOutput;
using qorv::tarvane::testing::LoadedLibrary;
using qorv::tarvane::testing::LoggingLibrary;
using qorv::tarvane::testing::Numbered;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::ReadVeskFile;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::ScratchDirectory;
using qorv::tarvane::testing::ScriptedBuses;
using qorv::tarvane::testing::SequenceOf;
using qorv::tarvane::testing::SteadyClockUs;
using qorv::tarvane::testing::VeskFiles;
using Record = qorv::tarvane::testing::VeskFileRecord;

constexpr int kWaitMs = 30000;
constexpr uint32_t kRobotFrameId = 0x1ABC000;

void ExpectChildPasses(const std::string& name) {
  const auto child = RunTestInChild(name);
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

// The records of a file, which must have been read to its end code (not a cut record).
std::vector<Record> ReadVesk(const fs::path& path) {
  const auto contents = ReadVeskFile(path);
  EXPECT_TRUE(contents.Complete()) << path;
  return contents.records;
}

// ---- User signals dated far from now ----

// Every writer with one latency; the name tells which.
std::vector<std::function<int32_t(const char*, double)>> Writers(const LoadedLibrary& lib) {
  auto* raw = TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_write_raw);
  auto* boolean = TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_write_boolean);
  auto* integer = TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_write_integer);
  auto* single = TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_write_float);
  auto* real = TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_write_double);
  auto* text = TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_write_string);
  auto* booleans = TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_write_boolean_array);
  auto* integers = TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_write_integer_array);
  auto* singles = TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_write_float_array);
  auto* reals = TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_write_double_array);
  if (!(raw && boolean && integer && single && real && text && booleans && integers && singles && reals)) return {};
  static const uint8_t kBytes[2] = {1, 2};
  static const bool kFlags[2] = {true, false};
  static const int64_t kIntegers[2] = {1, -2};
  static const float kSingles[2] = {1.5f, -2.5f};
  static const double kReals[2] = {1.25, -2.25};
  return {
      [=](const char* n, double l) { return raw(n, kBytes, 2, l); },
      [=](const char* n, double l) { return boolean(n, true, l); },
      [=](const char* n, double l) { return integer(n, 7, "u", l); },
      [=](const char* n, double l) { return single(n, 7.5f, "u", l); },
      [=](const char* n, double l) { return real(n, 7.25, "u", l); },
      [=](const char* n, double l) { return text(n, "seven", l); },
      [=](const char* n, double l) { return booleans(n, kFlags, 2, l); },
      [=](const char* n, double l) { return integers(n, kIntegers, 2, "u", l); },
      [=](const char* n, double l) { return singles(n, kSingles, 2, "u", l); },
      [=](const char* n, double l) { return reals(n, kReals, 2, "u", l); },
  };
}

constexpr const char* kFileVar = "TARVANE_SIGNAL_LOG_FILE";
constexpr double kFarFutureLatency = -100000.0;  // s
constexpr uint64_t kFarFutureUs = static_cast<uint64_t>(-kFarFutureLatency * 1e6);
constexpr auto kTickEvery = std::chrono::milliseconds(20);
constexpr int kTicks = 100;  // 2 s

// The 2 s run: a robot frame and a "Tick" value every 20 ms, each between two
// readings of the clock; in the middle a "Tick" dated 100000 s ahead, and
// every writer with every bad latency. The file keeps every record at its
// time, and the replay build plays the ticks back at their times.
TEST(SignalLogLoad, SignalsDatedFarAheadMoveNoOtherRecord) {
  const ScratchDirectory scratch("tarvane-log-future");
  ASSERT_TRUE(scratch.Ready());
  const std::string file = (scratch.Path() / "ticks.vesk").string();
  setenv(kFileVar, file.c_str(), 1);
  ExpectChildPasses("SignalLogLoadChild.DISABLED_FarAheadRecord");
  ASSERT_TRUE(fs::exists(file));
  ExpectChildPasses("SignalLogLoadChild.DISABLED_FarAheadReplay");
  unsetenv(kFileVar);
}

TEST(SignalLogLoadChild, DISABLED_FarAheadRecord) {
  const ScratchDirectory scratch("tarvane-log-future-child");
  ASSERT_TRUE(scratch.Ready());
  const LoggingLibrary sim(TARVANE_SIM_LIB);
  ASSERT_TRUE(sim.Ready() && sim.CreateSimulatedDevice()) << dlerror();
  const auto writers = Writers(sim.lib);
  ASSERT_EQ(writers.size(), 10u);
  ASSERT_TRUE(sim.Start());
  ASSERT_TRUE(PollUntil([&] { return !VeskFiles(scratch.Path() / "logs").empty(); }, kWaitMs));

  const double bad[] = {-std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::infinity(),
                        std::nan(""),
                        -1e300,
                        1e300,
                        kFarFutureLatency,
                        -kFarFutureLatency};
  struct Window {
    uint64_t fromUs, toUs;
  };
  std::vector<Window> ticks, frames;      // the calls' windows
  Window farTick{};                       // the call of the tick dated 100000 s ahead
  std::map<std::string, Window> samples;  // the bad latencies' calls
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < kTicks; ++i, next += kTickEvery) {
    std::this_thread::sleep_until(next);
    const auto data = Numbered(static_cast<uint32_t>(i), 0);
    const uint64_t before = SteadyClockUs();
    ASSERT_EQ(sim.send(kRobotFrameId, data.data(), 8, "", false), 0);
    const uint64_t between = SteadyClockUs();
    ASSERT_EQ(sim.writeDouble("Tick", i, "s", 0.0), 0);
    const uint64_t after = SteadyClockUs();
    frames.push_back({before, between});
    ticks.push_back({between, after});
    if (i != kTicks / 2) continue;
    farTick.fromUs = SteadyClockUs();
    ASSERT_EQ(sim.writeDouble("Tick", -1.0, "s", kFarFutureLatency), 0);
    farTick.toUs = SteadyClockUs();
    for (size_t w = 0; w < writers.size(); ++w) {
      for (size_t l = 0; l < std::size(bad); ++l) {
        const std::string name = "Bad" + std::to_string(w) + "." + std::to_string(l);
        const uint64_t from = SteadyClockUs();
        EXPECT_EQ(writers[w](name.c_str(), bad[l]), 0) << name;
        samples[name] = {from, SteadyClockUs()};
      }
    }
  }
  ASSERT_EQ(sim.stop(), 0);
  const uint64_t stoppedUs = SteadyClockUs();

  const std::vector<fs::path> files = VeskFiles(scratch.Path() / "logs");
  ASSERT_EQ(files.size(), 1u);
  const std::vector<Record> records = ReadVesk(files[0]);
  // The base: the whole second the first record's time lies in, which puts
  // the first tick's offset inside its call.
  uint64_t tickOffset0 = 0;
  for (const Record& r : records) {
    if (!r.frame && r.name == "Tick") {
      tickOffset0 = r.offsetUs;
      break;
    }
  }
  const uint64_t base = (ticks[0].fromUs - tickOffset0 + 999'999) / 1'000'000 * 1'000'000;
  // A sample dated after now keeps the low 36 bits of its distance from the
  // base, as every record does: `aheadUs` after a call within `call`.
  const auto expectAhead = [&](const Record& r, const Window& call, uint64_t aheadUs) {
    const uint64_t earliest = (call.fromUs + aheadUs - base) & can::kVeskMaxOffsetUs;
    EXPECT_LE((r.offsetUs - earliest) & can::kVeskMaxOffsetUs, call.toUs - call.fromUs) << r.name;
  };
  size_t tick = 0, frame = 0, far = 0;
  uint64_t lastFrameUs = 0;
  std::map<std::string, int> badSeen;
  for (const Record& r : records) {
    if (r.frame) {
      if (r.id != kRobotFrameId) continue;
      ASSERT_LT(frame, frames.size());
      EXPECT_EQ(SequenceOf(r.data.data()), frame);
      // Stamped when the engine hands it on: at the call or at the end of an
      // engine pass that ran meanwhile.
      EXPECT_GE(base + r.offsetUs, frames[frame].fromUs) << "frame " << frame;
      EXPECT_LE(base + r.offsetUs, stoppedUs) << "frame " << frame;
      EXPECT_GE(r.offsetUs, lastFrameUs) << "frame " << frame;
      lastFrameUs = r.offsetUs;
      ++frame;
      continue;
    }
    double value = 0;
    if (r.name == "Tick" && r.data.size() == 8) std::memcpy(&value, r.data.data(), 8);
    if (r.name == "Tick" && value < 0) {
      expectAhead(r, farTick, kFarFutureUs);
      ++far;
    } else if (r.name == "Tick") {
      ASSERT_LT(tick, ticks.size());
      EXPECT_EQ(value, static_cast<double>(tick));
      EXPECT_GE(base + r.offsetUs, ticks[tick].fromUs) << "tick " << tick;
      EXPECT_LE(base + r.offsetUs, ticks[tick].toUs) << "tick " << tick;
      ++tick;
    } else if (r.name.rfind("Bad", 0) == 0) {
      ++badSeen[r.name];
      const char latency = r.name.back();
      const Window& call = samples[r.name];
      if (latency == '0' || latency == '3') {  // dated at the end of the clock's range
        EXPECT_EQ(r.offsetUs, (std::numeric_limits<uint64_t>::max() - base) & can::kVeskMaxOffsetUs) << r.name;
      } else if (latency == '5') {  // 100000 s ahead
        expectAhead(r, call, kFarFutureUs);
      } else if (latency == '1' || latency == '4' || latency == '6') {  // before the clock began, or long ago: 0
        EXPECT_EQ(r.offsetUs, 0u) << r.name;
      } else {  // not a number: dated now
        EXPECT_GE(base + r.offsetUs, call.fromUs) << r.name;
        EXPECT_LE(base + r.offsetUs, call.toUs) << r.name;
      }
    }
  }
  EXPECT_EQ(tick, ticks.size());
  EXPECT_EQ(frame, frames.size());
  EXPECT_EQ(far, 1u);
  EXPECT_EQ(badSeen.size(), writers.size() * std::size(bad));
  for (const auto& [name, count] : badSeen) EXPECT_EQ(count, 1) << name;
  fs::copy_file(files[0], std::getenv(kFileVar));
}

TEST(SignalLogLoadChild, DISABLED_FarAheadReplay) {
  const char* path = std::getenv(kFileVar);
  ASSERT_NE(path, nullptr);
  const std::vector<Record> records = ReadVesk(path);
  ASSERT_FALSE(records.empty());
  // The replay's timeline starts at the earliest record.
  uint64_t earliest = std::numeric_limits<uint64_t>::max();
  for (const Record& r : records) earliest = std::min(earliest, r.offsetUs);
  std::vector<std::pair<uint64_t, double>> ticks;  // replay time, value
  for (const Record& r : records) {
    double value = 0;
    if (r.frame || r.name != "Tick" || r.data.size() != 8) continue;
    std::memcpy(&value, r.data.data(), 8);
    if (value >= 0) ticks.emplace_back(r.offsetUs - earliest, value);
  }
  ASSERT_EQ(ticks.size(), static_cast<size_t>(kTicks));

  const ScratchDirectory scratch("tarvane-log-future-replay");
  ASSERT_TRUE(scratch.Ready());
  LoadedLibrary lib(TARVANE_REPLAY_LIB);
  ASSERT_TRUE(lib.Loaded()) << dlerror();
  auto* load = TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_replay_load_file);
  auto* pause = TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_replay_pause);
  auto* step = TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_replay_step_timing);
  auto* isRunning = TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_replay_is_running);
  auto* getDouble = TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_replay_get_double);
  auto* freeMemory = lib.Get<void(char**)>("c_qorv_tarvane6_free_memory");
  auto* currentTime = lib.Get<double()>("c_qorv_tarvane6_get_current_time_seconds");
  ASSERT_TRUE(load && pause && step && isRunning && getDouble && freeMemory && currentTime);
  ASSERT_EQ(load(path), 0);
  ASSERT_EQ(pause(), 0);
  // While paused, the library clock is the replay clock. The replay may have
  // run a little before the pause; each step adds its 100 ms.
  uint64_t pausedUs = static_cast<uint64_t>(std::llround(currentTime() * 1e6));
  while (pausedUs <= ticks.back().first) {
    ASSERT_TRUE(PollUntil([&] { return step(0.1) == 0; }, kWaitMs));
    ASSERT_TRUE(PollUntil([&] { return !isRunning(0); }, kWaitMs));
    pausedUs += 100'000;
    SCOPED_TRACE(pausedUs);
    // The latest tick at or before the paused time, with its time.
    const auto last = std::find_if(ticks.rbegin(), ticks.rend(), [&](const auto& t) { return t.first <= pausedUs; });
    double value = -12345, stamp = -1;
    char* units = nullptr;
    const int status = getDouble("Tick", &value, &units, &stamp);
    freeMemory(&units);
    if (last == ticks.rend()) continue;
    ASSERT_EQ(status, 0);
    EXPECT_EQ(value, last->second);
    EXPECT_NEAR(stamp, static_cast<double>(last->first) / 1e6, 1e-6);
  }
}

// ---- A user signal while the write pass is held ----

// Standard error replaced by a pipe that is full, so that the next write to
// it blocks until Release drains the pipe (and puts standard error back).
class FullStandardError {
 public:
  FullStandardError() {
    if (pipe(pipe_) != 0) return;
    saved_ = dup(STDERR_FILENO);
    fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
    const char fill[4096] = {};
    while (write(pipe_[1], fill, sizeof fill) > 0) {
    }
    while (write(pipe_[1], fill, 1) > 0) {
    }
    fcntl(pipe_[1], F_SETFL, 0);
    held_ = dup2(pipe_[1], STDERR_FILENO) == STDERR_FILENO;
  }
  ~FullStandardError() { Release(); }
  bool Held() const { return held_; }

  // Standard error back, and what was written to the pipe read to its end:
  // a write blocked on it completes.
  std::string Release() {
    if (saved_ < 0) return text_;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
    close(pipe_[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_[0], buffer, sizeof buffer)) != 0;) {
      if (n > 0) text_.append(buffer, static_cast<size_t>(n));
    }
    close(pipe_[0]);
    return text_;
  }

 private:
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
  bool held_ = false;
  std::string text_;
};

// The logger's worker is stuck in its first write pass, reporting the file it
// just opened; the robot program's write_double is taken all the same.
// Nothing else of the library writes to standard error while it is held: the
// one report the library makes on its own after it loaded (its start-up is
// complete, about 3 s later) has come before. Had it come later, it would
// hold the stream's lock, blocked on the full pipe, ahead of the worker.
void UserSignalWhileTheWritePassIsHeld(const char* path, bool hardware) {
  const ScratchDirectory scratch("tarvane-log-held");
  ASSERT_TRUE(scratch.Ready());
  const CapturedOutput err(STDERR_FILENO);  // from the load on
  const LoggingLibrary product(path);
  ASSERT_TRUE(product.Ready()) << dlerror();
  if (hardware) {  // a bus to log
    ASSERT_TRUE(ScriptedBuses(product.lib, 1, 0, 1, kWaitMs).Ready());
  }
  ASSERT_TRUE(PollUntil(
      [&] { return err.Text().find("[tarvane] Library initialization is complete.") != std::string::npos; },
      kWaitMs));

  FullStandardError held;
  ASSERT_TRUE(held.Held());
  ASSERT_TRUE(product.Start());
  long worker = 0;
  const bool stuck = PollUntil(
      [&] {
        const std::vector<long> ids = qorv::tarvane::testing::ThreadIdsNamed("tarvane-log");
        if (ids.size() != 1 || VeskFiles(scratch.Path() / "logs").empty()) return false;
        worker = ids[0];
        return qorv::tarvane::testing::IsThreadWritingTo(worker, STDERR_FILENO);
      },
      kWaitMs);
  std::future<int32_t> written;
  bool taken = false;
  if (stuck) {
    written = std::async(std::launch::async, [&] { return product.writeDouble("Held", 2.5, "u", 0.0); });
    taken = written.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
    EXPECT_TRUE(qorv::tarvane::testing::IsThreadWritingTo(worker, STDERR_FILENO));  // still held
  }
  const std::string reported = held.Release();
  ASSERT_TRUE(stuck) << "the worker never wrote to the full standard error";
  EXPECT_TRUE(taken) << "write_double waited for the write pass";
  EXPECT_EQ(written.get(), 0);
  EXPECT_NE(reported.find("[tarvane] Signal Logger Started"), std::string::npos) << reported.size();
  ASSERT_EQ(product.stop(), 0);

  const std::vector<fs::path> files = VeskFiles(scratch.Path() / "logs");
  ASSERT_EQ(files.size(), 1u);
  size_t values = 0;
  for (const Record& r : ReadVesk(files[0])) {
    if (r.frame || r.name != "Held") continue;
    double value = 0;
    ASSERT_EQ(r.data.size(), 8u);
    std::memcpy(&value, r.data.data(), 8);
    EXPECT_EQ(value, 2.5);
    ++values;
  }
  EXPECT_EQ(values, 1u);
}

TEST(SignalLogLoad, AUserSignalNeverWaitsForTheWritePass) {
  ExpectChildPasses("SignalLogLoadChild.DISABLED_HeldSimulation");
  ExpectChildPasses("SignalLogLoadChild.DISABLED_HeldHardware");
}
TEST(SignalLogLoadChild, DISABLED_HeldSimulation) { UserSignalWhileTheWritePassIsHeld(TARVANE_SIM_LIB, false); }
TEST(SignalLogLoadChild, DISABLED_HeldHardware) { UserSignalWhileTheWritePassIsHeld(TARVANE_HW_TEST_LIB, true); }

}  // namespace
