// The start and stop of a library loaded as a robot program loads it: every
// product library and the tests' library (tarvane_common with the loopback
// transport) stop everything they started, on dlclose and on exit(), and the
// tests' library shows the order of its unload steps. Unload cases run in a
// child process, which tells its parent what it saw through standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/replay/replay_files.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/loaded_library.hpp"
#include "tests/support/music_file.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/process_state.hpp"

namespace {

using qorv::tarvane::testing::ChildResult;
using qorv::tarvane::testing::LoadedLibrary;
using qorv::tarvane::testing::MusicBytes;
using qorv::tarvane::testing::MusicFileOnDisk;
using qorv::tarvane::testing::HasThreadNamed;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::ThreadsNotNamedLikeMain;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kEnableFrameId = 0x401BF;
constexpr uint32_t kToneFrameId = 0x204423F;

// The child's parameters, passed through its environment.
constexpr const char* kLibraryVar = "TARVANE_LIFECYCLE_LIBRARY";
constexpr const char* kUnloadVar = "TARVANE_LIFECYCLE_UNLOAD";  // "exit" or "dlclose"
constexpr const char* kActivityVar = "TARVANE_LIFECYCLE_ACTIVITY";  // "busy" or "idle"
constexpr const char* kWorkDirVar = "TARVANE_LIFECYCLE_WORKDIR";  // the child's working directory

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

ChildResult RunChild(const std::string& testName, const std::vector<std::pair<const char*, std::string>>& vars) {
  for (const auto& [name, value] : vars) setenv(name, value.c_str(), 1);
  ChildResult child = RunTestInChild(testName);
  for (const auto& [name, value] : vars) unsetenv(name);
  return child;
}

// Runs after every exit handler of a library loaded later.
void ReportThreadsAtExit() { std::fprintf(stderr, "library threads after unload: %zu\n", ThreadsNotNamedLikeMain().size()); }

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Unloads the library the child case loaded, as its environment says. After
// exit() nothing of the test body runs any more.
void Unload(LoadedLibrary& lib) {
  if (Env(kUnloadVar) == "exit") std::exit(::testing::Test::HasFailure() ? 1 : 0);
  EXPECT_TRUE(lib.Close()) << "the library stayed loaded";
  EXPECT_EQ(ThreadsNotNamedLikeMain(), std::vector<std::string>{}) << "threads left after dlclose";
}

// --- Every library stops cleanly ---

struct LibraryCase {
  const char* name;
  const char* path;
};

// Under ASan the child's exit also checks for leaks: what the library built at
// load (its config documents among them) is gone after dlclose.
class EveryLibrary : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(EveryLibrary, StopsEverythingOnDlcloseAndOnExit) {
  for (const char* unload : {"dlclose", "exit"}) {
    const ChildResult child =
        RunChild("Lifecycle.DISABLED_RunOneSecondThenUnload", {{kLibraryVar, GetParam().path}, {kUnloadVar, unload}});
    EXPECT_EQ(child.exitCode, 0) << unload << "\n" << child.out << child.err;
    EXPECT_EQ(Occurrences(child.err, "[tarvane] Library shutdown cleanly\n"), 1u) << unload << "\n" << child.err;
    if (std::string(unload) == "exit") {
      EXPECT_EQ(Occurrences(child.err, "library threads after unload: 0\n"), 1u) << child.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, EveryLibrary,
                         ::testing::Values(LibraryCase{"Hardware", TARVANE_HW_LIB},
                                           LibraryCase{"Simulation", TARVANE_SIM_LIB},
                                           LibraryCase{"Replay", TARVANE_REPLAY_LIB},
                                           LibraryCase{"TestLibrary", TARVANE_TEST_LIB}),
                         [](const auto& info) { return std::string(info.param.name); });

// A robot program's second: a bus in use and the enable fed every 20 ms.
TEST(Lifecycle, DISABLED_RunOneSecondThenUnload) {
  if (Env(kUnloadVar) == "exit") std::atexit(&ReportThreadsAtExit);  // before the library's own
  LoadedLibrary lib(Env(kLibraryVar));
  ASSERT_TRUE(lib.Loaded()) << dlerror();
  auto* isFd = lib.Get<bool(const char*)>("c_qorv_tarvane6_platform_canbus_is_network_fd");
  auto* feed = lib.Get<void(int)>("c_qorv_tarvane6_unmanaged_feed_enable");
  ASSERT_TRUE(isFd != nullptr && feed != nullptr);
  isFd("can0");
  for (const auto end = Clock::now() + std::chrono::seconds(1); Clock::now() < end;) {
    feed(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Unload(lib);
}

// The replay build after playing a file to its end: its engine thread
// ("QORV:Replay") and its bus stop at unload.
TEST(Lifecycle, ReplayStopsItsEngineAfterPlayingOnDlcloseAndOnExit) {
  using namespace qorv::tarvane::testing;
  const TempDir work("tarvane-lifecycle-replay");
  const std::string file = (work.Path() / "played.vesk").string();
  const uint64_t speed = std::bit_cast<uint64_t>(2.5);
  std::vector<uint8_t> value(8);
  for (int i = 0; i < 8; ++i) value[i] = static_cast<uint8_t>(speed >> (8 * i));
  WriteRaw(file, {NameRecord(1, "Speed"), FrameRecord(0x204AC83, 1000, {1, 2, 3, 4, 5, 6, 7, 8}),
                  ValueRecord(1, 20'000, value), FrameRecord(0x204AC83, 50'000, {8, 7, 6, 5, 4, 3, 2, 1})});
  for (const char* unload : {"dlclose", "exit"}) {
    const ChildResult child = RunChild("Lifecycle.DISABLED_ReplayThenUnload",
                                       {{kUnloadVar, unload}, {kWorkDirVar, file}});
    EXPECT_EQ(child.exitCode, 0) << unload << "\n" << child.out << child.err;
    EXPECT_EQ(Occurrences(child.err, "[tarvane] Library shutdown cleanly\n"), 1u) << unload << "\n" << child.err;
    if (std::string(unload) == "exit") {
      EXPECT_EQ(Occurrences(child.err, "library threads after unload: 0\n"), 1u) << child.err;
    }
  }
}

TEST(Lifecycle, DISABLED_ReplayThenUnload) {
  if (Env(kUnloadVar) == "exit") std::atexit(&ReportThreadsAtExit);  // before the library's own
  LoadedLibrary lib(TARVANE_REPLAY_LIB);
  ASSERT_TRUE(lib.Loaded()) << dlerror();
  auto* load = lib.Get<int(const char*)>("c_qorv_tarvane6_platform_replay_load_file");
  auto* isRunning = lib.Get<bool(uint16_t)>("c_qorv_tarvane6_platform_replay_is_running");
  auto* getDouble = lib.Get<int(const char*, double*, char**, double*)>("c_qorv_tarvane6_platform_replay_get_double");
  ASSERT_TRUE(load != nullptr && isRunning != nullptr && getDouble != nullptr);
  ASSERT_EQ(load(Env(kWorkDirVar).c_str()), 0);  // the file to play
  // The engine thread names itself once it runs, and stays until the unload
  // (it only idles after the file's end).
  EXPECT_TRUE(PollUntil([] { return HasThreadNamed("QORV:Replay"); }));
  double speed = 0.0, stamp = 0.0;
  EXPECT_TRUE(PollUntil([&] { return getDouble("Speed", &speed, nullptr, &stamp) == 0 && !isRunning(0); }));
  EXPECT_EQ(speed, 2.5);
  Unload(lib);
  if (Env(kUnloadVar) != "exit") {
    EXPECT_FALSE(HasThreadNamed("QORV:Replay"));
  }
}

// A robot thread still waiting on the bus when the program exits keeps that
// bus's manager alive through the unload: the manager's threads stop with the
// transport all the same, nothing reaches the freed engine, and no engine,
// thread or bus is built again while the last exit handlers run.
class WaitingAtExit : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(WaitingAtExit, LeavesNothingRunningAndBuildsNothingAgain) {
  const ChildResult child = RunChild("Lifecycle.DISABLED_ExitWhileWaitingOnTheBus", {{kLibraryVar, GetParam().path}});
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
  EXPECT_EQ(Occurrences(child.err, "runtime error"), 0u) << child.err;
  EXPECT_EQ(Occurrences(child.err, "[tarvane] Library shutdown cleanly\n"), 1u) << child.err;
  EXPECT_EQ(Occurrences(child.out, "[tarvane] CANbus Connected: "), 1u) << child.out;
  EXPECT_EQ(Occurrences(child.err, "library threads after the last exit handlers:\n"), 1u) << child.err;
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, WaitingAtExit,
                         ::testing::Values(LibraryCase{"Simulation", TARVANE_SIM_LIB},
                                           LibraryCase{"Replay", TARVANE_REPLAY_LIB}),
                         [](const auto& info) { return std::string(info.param.name); });

// Registered before the library is loaded, so it runs after every exit
// handler of the library. A receive thread left running would act within its
// 10 ms wait; the pause gives it many of those.
void ReportLateThreadsAtExit() {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string names;
  // The robot thread still waiting carries the main thread's name and is not counted.
  for (const std::string& name : ThreadsNotNamedLikeMain()) names += " " + name;
  std::fprintf(stderr, "library threads after the last exit handlers:%s\n", names.c_str());
}

TEST(Lifecycle, DISABLED_ExitWhileWaitingOnTheBus) {
  std::atexit(&ReportLateThreadsAtExit);
  LoadedLibrary lib(Env(kLibraryVar));
  ASSERT_TRUE(lib.Loaded()) << dlerror();
  using WaitFn = void(const std::set<uint32_t>&, uint16_t, int32_t*, const char*, bool);
  auto* wait = lib.Get<WaitFn>(
      "_ZN4qorv7tarvane8platform3can23CANComm_WaitForMessagesERKSt3setIjSt4lessIjESaIjEEtPiPKcb");
  ASSERT_NE(wait, nullptr);
  std::thread waiter([wait] {
    int32_t status = 0;
    wait({0x1234}, 5000, &status, "", false);  // no frame of that id ever comes
  });
  waiter.detach();
  // The wait has fetched the bus, whose manager has started its threads.
  ASSERT_TRUE(PollUntil([] { return HasThreadNamed("tarvane-rx"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the wait proper
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

// The simulation build with a device stepped by its engine, its bus in use
// and its logger's worker recording: everything stops at unload.
TEST(Lifecycle, SimulationStopsItsEngineBusAndLoggerOnDlcloseAndOnExit) {
  for (const char* unload : {"dlclose", "exit"}) {
    // The logger writes its file into the working directory's "./logs".
    const TempDir work("tarvane-lifecycle-sim");
    const ChildResult child = RunChild("Lifecycle.DISABLED_SimulateThenUnload",
                                       {{kUnloadVar, unload}, {kWorkDirVar, work.Path().string()}});
    EXPECT_EQ(child.exitCode, 0) << unload << "\n" << child.out << child.err;
    size_t logs = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(work.Path() / "logs", error)) {
      logs += entry.path().extension() == ".vesk" ? 1 : 0;
    }
    EXPECT_EQ(logs, 1u) << unload << ": the unload closes the log";
    if (std::string(unload) == "exit") {
      EXPECT_EQ(Occurrences(child.err, "library threads after unload: 0\n"), 1u) << child.err;
    }
  }
}

TEST(Lifecycle, DISABLED_SimulateThenUnload) {
  if (Env(kUnloadVar) == "exit") std::atexit(&ReportThreadsAtExit);  // before the library's own
  ASSERT_EQ(chdir(Env(kWorkDirVar).c_str()), 0);
  LoadedLibrary lib(TARVANE_SIM_LIB);
  ASSERT_TRUE(lib.Loaded()) << dlerror();
  auto* create = lib.Get<int(int32_t, int32_t)>("c_qorv_tarvane6_platform_sim_create");
  auto* startLogger = lib.Get<int32_t()>("c_qorv_tarvane6_platform_start_logger");
  auto* send = lib.Get<int32_t(uint32_t, const uint8_t*, uint8_t, const char*, bool)>(
      "c_qorv_tarvane6_platform_canbus_sendmessage");
  ASSERT_TRUE(create != nullptr && startLogger != nullptr && send != nullptr);
  ASSERT_EQ(create(4, 1), 0);
  // 0, or LoggerNotRunning when its worker took longer than 100 ms to be ready
  // (a loaded machine); the worker goes on starting either way.
  const int32_t started = startLogger();
  ASSERT_TRUE(started == 0 || started == -10031) << started;
  const uint8_t data[8] = {};
  ASSERT_EQ(send(0x7F, data, 8, "", false), 0);
  // The engine, the bus's receive and transmit threads and the logger's worker.
  for (const char* name : {"QORV:Sim", "tarvane-rx", "tarvane-tx", "tarvane-log"}) {
    EXPECT_TRUE(PollUntil([&] { return HasThreadNamed(name); })) << name;
  }
  Unload(lib);
}

// --- The tests' library ---

// The tests' library with its probe.
struct TestLibrary {
  explicit TestLibrary(bool keepDiagnosticsOff = true) : lib(TARVANE_TEST_LIB, keepDiagnosticsOff) {}

  LoadedLibrary lib;
  int (*addBus)(const char*) = lib.Get<int(const char*)>("tarvane_probe_add_bus");
  uint64_t (*sentCount)(const char*, uint32_t) = lib.Get<uint64_t(const char*, uint32_t)>("tarvane_probe_sent_count");
  uint64_t (*passCount)() = lib.Get<uint64_t()>("tarvane_probe_pass_count");
  int (*startLogSession)() = lib.Get<int()>("tarvane_probe_start_log_session");
  uint64_t (*logRecords)() = lib.Get<uint64_t()>("tarvane_probe_log_records");
  void (*traceUnload)() = lib.Get<void()>("tarvane_probe_trace_unload");
  int (*diagnosticsState)() = lib.Get<int()>("tarvane_probe_diagnostics_state");
  void (*setTransmitEnable)(bool) = lib.Get<void(bool)>("c_qorv_tarvane6_unmanaged_set_transmit_enable");
  int (*setSecondsToStart)(double) = lib.Get<int(double)>("c_Tarvane_Diagnostics_SetSecondsToStart");

  bool Complete() const {
    return lib.Loaded() && addBus && sentCount && passCount && startLogSession && logRecords && traceUnload &&
           diagnosticsState && setTransmitEnable && setSecondsToStart;
  }
};

TEST(TestLibrary, FreshLoadSendsNoEnableFrameUntilTransmitIsOn) {
  const ChildResult child = RunChild("TestLibrary.DISABLED_FreshLoad", {});
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

TEST(TestLibrary, DISABLED_FreshLoad) {
  TestLibrary test;
  ASSERT_TRUE(test.Complete()) << dlerror();
  // The server never starts, so its thread has ended by itself.
  ASSERT_TRUE(PollUntil([&] { return test.diagnosticsState() == 5; }));
  ASSERT_EQ(test.addBus("fresh-a"), 0);
  ASSERT_EQ(test.addBus("fresh-b"), 0);
  const uint64_t start = test.passCount();
  ASSERT_TRUE(PollUntil([&] { return test.passCount() >= start + 100; }));  // about 1 s
  EXPECT_EQ(test.sentCount("fresh-a", kEnableFrameId), 0u);
  EXPECT_EQ(test.sentCount("fresh-b", kEnableFrameId), 0u);

  test.setTransmitEnable(true);
  EXPECT_TRUE(PollUntil([&] {
    return test.sentCount("fresh-a", kEnableFrameId) > 0 && test.sentCount("fresh-b", kEnableFrameId) > 0;
  }));
}

// An orchestra still playing when the library goes: its runner thread is
// joined and its instances destroyed (LSan checks the exit).
TEST(TestLibrary, APlayingOrchestraStopsWithTheLibrary) {
  for (const char* unload : {"dlclose", "exit"}) {
    const ChildResult child = RunChild("TestLibrary.DISABLED_PlayThenUnload", {{kUnloadVar, unload}});
    EXPECT_EQ(child.exitCode, 0) << unload << "\n" << child.out << child.err;
    if (std::string(unload) == "exit") {
      EXPECT_EQ(Occurrences(child.err, "library threads after unload: 0\n"), 1u) << child.err;
    }
  }
}

TEST(TestLibrary, DISABLED_PlayThenUnload) {
  if (Env(kUnloadVar) == "exit") std::atexit(&ReportThreadsAtExit);  // before the library's own
  TestLibrary test;
  ASSERT_TRUE(test.Complete()) << dlerror();
  auto* create = test.lib.Get<int(uint16_t*)>("c_qorv_tarvane6_orchestra_Create");
  auto* addDevice = test.lib.Get<int(int, const char*, int)>("c_qorv_tarvane6_orchestra_AddDevice");
  auto* loadMusic = test.lib.Get<int(int, const char*)>("c_qorv_tarvane6_orchestra_LoadMusic");
  auto* play = test.lib.Get<int(int)>("c_qorv_tarvane6_orchestra_Play");
  ASSERT_TRUE(create && addDevice && loadMusic && play);
  uint16_t id = 0;
  ASSERT_EQ(create(&id), 0);
  ASSERT_EQ(addDevice(id, "unload-orchestra", 0x83), 0);
  {
    const MusicFileOnDisk music(MusicBytes({{{440, 0, 0, 600000}}}));
    ASSERT_EQ(loadMusic(id, music.Path().c_str()), 0);
  }
  ASSERT_EQ(play(id), 0);
  ASSERT_TRUE(PollUntil([&] { return test.sentCount("unload-orchestra", kToneFrameId) >= 3; }));
  Unload(test.lib);
}

// The lines of the unload trace, and the library's own lines among them.
std::vector<std::string> TraceLines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    for (const char* prefix : {"unload: ", "timer: ", "[tarvane] Library shutdown", "[tarvane-bootstrap] "}) {
      if (line.rfind(prefix, 0) == 0) {
        lines.push_back(line);
        break;
      }
    }
  }
  return lines;
}

struct OrderCase {
  const char* name;
  const char* activity;
  const char* unload;
};

// The threads of the library once it runs, sorted as the trace lists them. The
// engine runs from the diagnostics bus poll's first look at the bus list on;
// then the server's control workers, its plot workers, its bus poll and its own
// thread, and the network thread. Busy: the logger's worker and the receive and
// transmit threads of two buses as well.
std::vector<std::string> RunningThreads(bool busy) {
  std::vector<std::string> names = {"LoopbackEngine", "QORV:DiagCtl",  "QORV:DiagCtlOld", "QORV:DiagPlot",
                                    "QORV:DiagPlotV2", "QORV:DiagPoll", "tarvane-diag"};
  if (busy) names.push_back("tarvane-log");
  names.push_back("tarvane-network");
  if (busy) names.insert(names.end(), {"tarvane-rx", "tarvane-rx", "tarvane-tx", "tarvane-tx"});
  return names;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

class UnloadOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(UnloadOrder, FollowsTheLoadInReverse) {
  const OrderCase& c = GetParam();
  // The logger writes the files of the buses it records there.
  const TempDir work("tarvane-lifecycle-order");
  const ChildResult child = RunChild("Lifecycle.DISABLED_TraceTheUnload", {{kActivityVar, c.activity},
                                                                           {kUnloadVar, c.unload},
                                                                           {kWorkDirVar, work.Path().string()}});
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;

  const bool busy = std::string(c.activity) == "busy";
  // The engine stops with the transport. Busy: the bus threads stop with it,
  // the logger's worker with the logger.
  const std::string logger = busy ? "tarvane-log " : "";
  const std::string busThreads = busy ? " tarvane-rx tarvane-rx tarvane-tx tarvane-tx" : "";
  const std::string running = "LoopbackEngine " + logger + "tarvane-network" + busThreads;
  const std::string afterNetwork = busy ? ": LoopbackEngine tarvane-log" + busThreads : ": LoopbackEngine";
  const std::string afterLogger = ": LoopbackEngine" + busThreads;
  std::vector<std::string> expected = {
      "timer: begin 1",
      "timer: throttling 1 5 0 accepted",
      "unload: tracing: " + Joined(RunningThreads(busy)),
      "[tarvane-bootstrap] State Transition0 => 5",
      "unload: detach",
      "unload: later objects",
      "unload: diagnostics: " + running,
      "unload: orchestra: " + running,
      "unload: update periods: " + running,
      "[tarvane] Library shutdown cleanly",
      "unload: network" + afterNetwork,
  };
  if (busy) expected.push_back("unload: log session released");
  // Those built before it go after it, in reverse order of their building:
  // the self-test page templates, which connection threads read, only once no
  // thread of the library runs.
  expected.insert(expected.end(), {"unload: logger" + afterLogger, "unload: transport:", "timer: end 1",
                                   "unload: self-test pages:", "unload: earlier objects",
                                   "unload: config document Skarn EV", "unload: config document Auklin 2 B",
                                   "unload: config document Auklin 2 A",
                                   "unload: config document BMS", "unload: config document Encorix",
                                   "unload: config document Drakmor"});
  EXPECT_EQ(TraceLines(child.err), expected) << child.err;
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, UnloadOrder,
                         ::testing::Values(OrderCase{"BusyOnDlclose", "busy", "dlclose"},
                                           OrderCase{"BusyOnExit", "busy", "exit"},
                                           OrderCase{"IdleOnDlclose", "idle", "dlclose"},
                                           OrderCase{"IdleOnExit", "idle", "exit"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Lifecycle, DISABLED_TraceTheUnload) {
  // This case follows the diagnostics server into its final state: it is kept
  // in its start delay, far longer than the case runs, instead of disabled.
  ASSERT_EQ(chdir(Env(kWorkDirVar).c_str()), 0);
  TestLibrary test(false);
  ASSERT_TRUE(test.Complete()) << dlerror();
  ASSERT_EQ(test.setSecondsToStart(1000), 0);
  if (Env(kActivityVar) == "busy") {
    // Two buses get the enable frame, and the logger records it.
    ASSERT_EQ(test.addBus("order-a"), 0);
    ASSERT_EQ(test.addBus("order-b"), 0);
    ASSERT_EQ(test.startLogSession(), 0);
    test.setTransmitEnable(true);
    ASSERT_TRUE(PollUntil([&] {
      return test.sentCount("order-a", kEnableFrameId) >= 2 && test.sentCount("order-b", kEnableFrameId) >= 2 &&
             test.logRecords() >= 2;
    }));
  } else {
    const uint64_t start = test.passCount();
    ASSERT_TRUE(PollUntil([&] { return test.passCount() >= start + 5; }));
  }
  // Every thread has named itself, which a new thread does only once it runs:
  // on a busy machine that can be well after its start. (The diagnostics bus
  // poll has read the bus list, which starts the engine.)
  std::vector<std::string> names;
  ASSERT_TRUE(PollUntil([&] {
    names = ThreadsNotNamedLikeMain();
    std::sort(names.begin(), names.end());
    return names == RunningThreads(Env(kActivityVar) == "busy");
  })) << Joined(names);
  test.traceUnload();
  Unload(test.lib);
}

}  // namespace
