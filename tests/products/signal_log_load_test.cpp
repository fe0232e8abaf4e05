// The signal log under load, as a robot program gets it: the product libraries
// loaded with dlopen in a fresh process, traffic at the rates a real bus
// carries, and the vesk files decoded with the project's reader and compared
// frame by frame with what the network carried. Whatever the machine manages
// to send in the time is the measure: every frame carried must be in the
// file, in the order of its sender. A sender that a stall of the machine held
// up skips what it missed beyond a few ms, as no bus carries the missed time
// in one burst.
//
// - Simulation build: robot frames from 4 threads at an even rate, a network
//   listener of the test counting what the network carried.
// - Hardware build (the hardware test library, scripted adapters as the
//   machine's USB devices): 4 buses, each receiving a classic bus's full rate
//   while the robot program sends on it; a stream session of the test per
//   bus, and each adapter's record of what it received, count what crossed.
// - User signals dated far from now (and every other bad latency) on
//   every writer, in the middle of a run: no other record moves, in the file
//   or when the replay build plays it back.
// - A user signal logged while the write pass is held (its report of the new
//   file stuck on a full standard error) is taken at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "logger/vesk_format.hpp"
#include "tarvane/platform.h"
#include "tarvane/platform_can.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/loaded_library.hpp"
#include "tests/support/log_traffic.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/process_state.hpp"
#include "tests/support/scratch_directory.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
namespace fs = std::filesystem;
using can::canframe_t;
using qorv::tarvane::testing::EvenRate;
using qorv::tarvane::testing::LoadedLibrary;
using qorv::tarvane::testing::Numbered;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::RunPaced;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::ScratchDirectory;
using qorv::tarvane::testing::ScriptedBuses;
using qorv::tarvane::testing::SequenceOf;
using qorv::tarvane::testing::SimNetworkWitness;
using qorv::tarvane::testing::VeskFiles;

constexpr int kWaitMs = 30000;
constexpr auto kRunTime = std::chrono::seconds(6);
constexpr int kSenders = 4;
// A classic bus at 1 Mbit/s full of 8-byte frames.
constexpr int kClassicBusFrames = 8748;
// How much of a stall a sender makes up; the rest it skips.
constexpr auto kCatchUp = std::chrono::milliseconds(10);

void ExpectChildPasses(const std::string& name) {
  const auto child = RunTestInChild(name);
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

// The steady clock in µs: the library's clock in the simulation and hardware builds.
uint64_t SteadyUs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

using Record = qorv::tarvane::testing::VeskFileRecord;

std::vector<Record> ReadVesk(const fs::path& path) {
  const auto contents = qorv::tarvane::testing::ReadVeskFile(path);
  EXPECT_TRUE(contents.opened) << path;
  EXPECT_EQ(contents.end, 0) << path;  // the end code, not a cut record
  return contents.records;
}

// A product library loaded as a robot program loads it, with the calls of
// the signal log.
struct LoggingLibrary {
  explicit LoggingLibrary(const char* path) : lib(path) {}
  bool Ready() const { return lib.Loaded() && start && stop && send && writeDouble; }
  // Starts the logger: 0, or (simulation build) LoggerNotRunning when the
  // worker took longer than 100 ms to be ready; it goes on starting.
  bool Start() const {
    const int32_t started = start();
    return started == 0 || started == -10031;
  }

  LoadedLibrary lib;
  decltype(c_qorv_tarvane6_platform_start_logger)* start =
      TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_start_logger);
  decltype(c_qorv_tarvane6_platform_stop_logger)* stop =
      TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_stop_logger);
  decltype(c_qorv_tarvane6_platform_canbus_sendmessage)* send =
      TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_canbus_sendmessage);
  decltype(c_qorv_tarvane6_platform_write_double)* writeDouble =
      TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_write_double);
};

// The simulation build with a device, so that its engine runs.
bool SimulationReady(const LoggingLibrary& sim) {
  auto* create = TARVANE_LOADED_EXPORT(sim.lib, c_qorv_tarvane6_platform_sim_create);
  return sim.Ready() && create != nullptr && create(4, 1) == 0;
}

// Checks that the frames of `id` in the records are numbers 0 to count - 1 in order.
void ExpectEveryFrameInOrder(const std::vector<Record>& records, uint32_t id, uint32_t count) {
  SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << id);
  uint32_t next = 0;
  for (const Record& record : records) {
    if (!record.frame || record.id != id) continue;
    ASSERT_GE(record.data.size(), 4u);
    ASSERT_EQ(SequenceOf(record.data.data()), next) << "frame " << next << " of " << count;
    ++next;
  }
  EXPECT_EQ(next, count);
}

// ---- Simulation build: robot frames at an even rate ----

constexpr uint32_t kSenderIdBase = 0x1ABC000;

void RunSimulationAt(int framesPerSecond) {
  const ScratchDirectory scratch("tarvane-log-load");
  ASSERT_TRUE(scratch.Ready());
  const fs::path logs = scratch.Path() / "logs";
  const LoggingLibrary sim(TARVANE_SIM_LIB);
  ASSERT_TRUE(SimulationReady(sim)) << dlerror();
  SimNetworkWitness witness(sim.lib, kSenderIdBase, kSenders);
  ASSERT_TRUE(witness.Registered());
  ASSERT_TRUE(sim.Start());

  std::atomic<uint32_t> sent[kSenders] = {};
  std::atomic<int> failed{0};
  std::vector<EvenRate> rates(kSenders, EvenRate(framesPerSecond / static_cast<double>(kSenders), kCatchUp));
  const auto begin = std::chrono::steady_clock::now();
  std::vector<std::thread> senders;
  for (int k = 0; k < kSenders; ++k) {
    senders.push_back(RunPaced(kRunTime, std::chrono::microseconds(500), [&, k](auto elapsed) {
      const uint32_t due = rates[k].Due(elapsed, sent[k].load());
      while (sent[k].load() < due) {
        const auto data = Numbered(sent[k].load(), k);
        if (sim.send(kSenderIdBase + static_cast<uint32_t>(k), data.data(), 8, "", false) != 0) {
          failed.fetch_add(1);
          break;  // the same number again at the next step
        }
        sent[k].fetch_add(1);
      }
    }));
  }
  // The file is there while the traffic still flows.
  EXPECT_TRUE(PollUntil([&] { return !VeskFiles(logs).empty(); }, kWaitMs));
  const auto fileAfter = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(fileAfter, kRunTime) << "no file until the traffic stopped";
  for (std::thread& sender : senders) sender.join();

  uint64_t total = 0;
  uint64_t skipped = 0;
  for (int k = 0; k < kSenders; ++k) {
    total += sent[k].load();
    skipped += rates[k].Skipped();
  }
  // What the network carried has reached the witness, and so the logger's listener.
  const bool carried = PollUntil(
      [&] {
        for (int k = 0; k < kSenders; ++k) {
          if (witness.Seen(k) < sent[k].load()) return false;
        }
        return true;
      },
      kWaitMs);
  ASSERT_EQ(sim.stop(), 0);
  ASSERT_TRUE(carried);
  EXPECT_FALSE(witness.OutOfOrder());
  EXPECT_EQ(failed.load(), 0);
  std::printf("%d frames/s asked: %llu sent in %lld s (%llu skipped in stalls), the file after %lld ms\n",
              framesPerSecond, static_cast<unsigned long long>(total), static_cast<long long>(kRunTime.count()),
              static_cast<unsigned long long>(skipped),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(fileAfter).count()));

  const std::vector<fs::path> files = VeskFiles(logs);
  ASSERT_EQ(files.size(), 1u);
  const std::vector<Record> records = ReadVesk(files[0]);
  for (int k = 0; k < kSenders; ++k) {
    ExpectEveryFrameInOrder(records, kSenderIdBase + static_cast<uint32_t>(k), sent[k].load());
  }
}

TEST(SignalLogLoad, SimulationAtTenThousandFramesPerSecond) {
  ExpectChildPasses("SignalLogLoadChild.DISABLED_Simulation10000");
}
TEST(SignalLogLoadChild, DISABLED_Simulation10000) { RunSimulationAt(10000); }

// About what a CAN FD bus at 8 Mbit/s carries of 8-byte frames.
TEST(SignalLogLoad, SimulationAtAFullCanFdBus) { ExpectChildPasses("SignalLogLoadChild.DISABLED_Simulation25000"); }
TEST(SignalLogLoadChild, DISABLED_Simulation25000) { RunSimulationAt(25000); }

// ---- Hardware build: four full classic buses ----

constexpr int kBuses = 4;
constexpr uint32_t kReceivedIdBase = 0x10000;
constexpr uint32_t kSentIdBase = 0x200;
constexpr int kSentPerSecond = 1000;

TEST(SignalLogLoad, HardwareFourFullClassicBuses) { ExpectChildPasses("SignalLogLoadChild.DISABLED_Hardware"); }
TEST(SignalLogLoadChild, DISABLED_Hardware) {
  const ScratchDirectory scratch("tarvane-log-load-hw");
  ASSERT_TRUE(scratch.Ready());
  const LoggingLibrary hardware(TARVANE_HW_TEST_LIB);
  ASSERT_TRUE(hardware.Ready()) << dlerror();
  // Each bus's stream session of the test is deep enough for every frame of the run.
  const ScriptedBuses buses(hardware.lib, kBuses, kReceivedIdBase, 1 << 16, kWaitMs);
  ASSERT_TRUE(buses.Ready());
  ASSERT_EQ(hardware.start(), 0);
  ASSERT_TRUE(PollUntil([&] { return VeskFiles(scratch.Path() / "logs").size() == kBuses; }, kWaitMs));

  std::atomic<uint32_t> injected[kBuses] = {};
  std::atomic<uint32_t> sent[kBuses] = {};
  std::atomic<int> failed{0};
  std::vector<EvenRate> received(kBuses, EvenRate(kClassicBusFrames, kCatchUp));
  std::vector<EvenRate> robotSent(kBuses, EvenRate(kSentPerSecond, kCatchUp));
  std::thread adapterSide = RunPaced(kRunTime, std::chrono::milliseconds(2), [&](auto elapsed) {
    for (int b = 0; b < kBuses; ++b) {
      const uint32_t due = received[b].Due(elapsed, injected[b].load());
      std::vector<canframe_t> frames;
      for (uint32_t n = injected[b].load(); n < due; ++n) {
        canframe_t frame{};
        frame.arbId = kReceivedIdBase + static_cast<uint32_t>(b);
        frame.len = 8;
        const auto data = Numbered(n, b);
        std::memcpy(frame.data, data.data(), 8);
        frame.hwTimestampUs = SteadyUs();
        frames.push_back(frame);
      }
      if (buses.Inject(b, frames) != 0) failed.fetch_add(1);
      injected[b].store(due);
    }
  });
  std::thread robotSide = RunPaced(kRunTime, std::chrono::milliseconds(1), [&](auto elapsed) {
    for (int b = 0; b < kBuses; ++b) {
      const uint32_t due = robotSent[b].Due(elapsed, sent[b].load());
      for (uint32_t n = sent[b].load(); n < due; ++n) {
        const auto data = Numbered(n, b);
        if (buses.SendOn(b, kSentIdBase + static_cast<uint32_t>(b), data.data(), 8) != 0) {
          failed.fetch_add(1);
          break;
        }
        sent[b].fetch_add(1);
      }
    }
  });
  adapterSide.join();
  robotSide.join();
  EXPECT_EQ(failed.load(), 0);

  // The numbers of the robot program's frames that the bus's adapter received.
  const auto sentSeen = [&](int b) {
    std::vector<uint32_t> numbers;
    for (const canframe_t& frame : buses.Received(b)) {
      if ((frame.arbId & 0x1FFFFFFF) == kSentIdBase + static_cast<uint32_t>(b))
        numbers.push_back(SequenceOf(frame.data));
    }
    return numbers;
  };
  // Every injected frame has crossed to the bus (the stream sessions of the
  // test), every sent frame to its adapter.
  std::vector<canframe_t> buffer(4096);
  uint32_t crossed[kBuses] = {};
  bool inOrder = true;
  const bool arrived = PollUntil(
      [&] {
        bool all = true;
        for (int b = 0; b < kBuses; ++b) {
          int32_t status = 0;
          const uint32_t count = buses.Read(b, buffer.data(), static_cast<uint32_t>(buffer.size()), status);
          EXPECT_EQ(status, 0);
          for (uint32_t i = 0; i < count; ++i) inOrder = inOrder && SequenceOf(buffer[i].data) == crossed[b]++;
          all = all && crossed[b] >= injected[b].load() && sentSeen(b).size() >= sent[b].load();
        }
        return all;
      },
      kWaitMs);
  ASSERT_EQ(hardware.stop(), 0);
  ASSERT_TRUE(arrived);
  EXPECT_TRUE(inOrder);

  for (int b = 0; b < kBuses; ++b) {
    SCOPED_TRACE(buses.Name(b));
    const std::vector<fs::path> files = VeskFiles(scratch.Path() / "logs", buses.Name(b) + "_");
    ASSERT_EQ(files.size(), 1u);
    ExpectEveryFrameInOrder(ReadVesk(files[0]), kReceivedIdBase + static_cast<uint32_t>(b), injected[b].load());
    // The robot program's frames reached the adapter, in order.
    const std::vector<uint32_t> numbers = sentSeen(b);
    ASSERT_EQ(numbers.size(), sent[b].load());
    for (uint32_t n = 0; n < numbers.size(); ++n) ASSERT_EQ(numbers[n], n);
  }
  std::printf("%u frames received and %u sent per bus in %lld s\n", injected[0].load(), sent[0].load(),
              static_cast<long long>(kRunTime.count()));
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
  ASSERT_TRUE(SimulationReady(sim)) << dlerror();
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
    const uint64_t before = SteadyUs();
    ASSERT_EQ(sim.send(kSenderIdBase, data.data(), 8, "", false), 0);
    const uint64_t between = SteadyUs();
    ASSERT_EQ(sim.writeDouble("Tick", i, "s", 0.0), 0);
    const uint64_t after = SteadyUs();
    frames.push_back({before, between});
    ticks.push_back({between, after});
    if (i != kTicks / 2) continue;
    farTick.fromUs = SteadyUs();
    ASSERT_EQ(sim.writeDouble("Tick", -1.0, "s", kFarFutureLatency), 0);
    farTick.toUs = SteadyUs();
    for (size_t w = 0; w < writers.size(); ++w) {
      for (size_t l = 0; l < std::size(bad); ++l) {
        const std::string name = "Bad" + std::to_string(w) + "." + std::to_string(l);
        const uint64_t from = SteadyUs();
        EXPECT_EQ(writers[w](name.c_str(), bad[l]), 0) << name;
        samples[name] = {from, SteadyUs()};
      }
    }
  }
  ASSERT_EQ(sim.stop(), 0);
  const uint64_t stoppedUs = SteadyUs();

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
      if (r.id != kSenderIdBase) continue;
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
void UserSignalWhileTheWritePassIsHeld(const char* path, bool hardware) {
  const ScratchDirectory scratch("tarvane-log-held");
  ASSERT_TRUE(scratch.Ready());
  const LoggingLibrary product(path);
  ASSERT_TRUE(product.Ready()) << dlerror();
  if (hardware) {  // a bus to log
    ASSERT_TRUE(ScriptedBuses(product.lib, 1, 0, 1, kWaitMs).Ready());
  }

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
