// The replay engine as its callers drive it: vesk files written by a log
// session (or record by record), loaded, played, paused, stepped and sped up,
// with the frames read from the receive queue or from a bus manager on it,
// the user signals looked up by name, the library clock read through
// GetTimeSourceNow and the messages read from standard error as bytes.
//
// The engine is one per process and lives on from test to test; every test
// closes its file. Its pacing clock is a hand-stepped one, so the replay
// advances only when a test moves that clock.
#include "transport/replay/replay_engine.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/bus_mgr.hpp"
#include "core/iso_task.hpp"
#include "core/time_source.hpp"
#include "tarvane/status_code.hpp"
#include "tests/replay/replay_files.hpp"
#include "tests/support/captured_output.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/process_state.hpp"
#include "tests/support/replay_instruments.hpp"
#include "tests/support/sim_record.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/transport/sim_test_support.hpp"

namespace qorv::tarvane {
namespace {

using platform::can::canframe_t;
using platform::can::ReplayEngine;
using platform::can::RobotFrameDispatcher;
using platform::can::UserDataType;
using testing::CapturedOutput;
using testing::FileBytes;
using testing::Frame;
using testing::FrameRecord;
using testing::NameRecord;
using testing::PollUntil;
using testing::RawRecord;
using testing::TempDir;
using testing::UnitsRecord;
using testing::UserSample;
using testing::ValueRecord;
using testing::WriteFileBytes;
using testing::WriteLog;
using testing::WriteRaw;
using tarvane6::utils::GetTimeSourceNow;

// --- The engine's real clock, stepped by hand ---------------------------------

// The engine thread reads the clock once at the start of every pass, before
// its locks; there it counts the pass and, while held, waits. A held pass
// goes on with the time it read before it was held.
std::atomic<int64_t> g_steadyNs{5'000'000'000'000};
// Raised before the hold is looked at, so a held pass is already counted.
std::atomic<uint64_t> g_passes{0};
std::mutex g_holdLock;
// Serves both directions: the engine thread reports that it is held, and the test reports that it
// may go on.
std::condition_variable g_holdChanged;
// The request, set by the test; g_held below is the engine thread's answer. Both are read and
// written under g_holdLock.
bool g_hold = false;
bool g_held = false;

// The thread is known by its name. The buffer has 16 bytes because Linux limits thread names to 15
// characters and the terminator.
bool OnEngineThread() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return std::strcmp(name, "QORV:Replay") == 0;
}

int64_t SteadyNow() {
  const int64_t now = g_steadyNs.load();
  // Test threads read this clock too, through GetTimeSourceNow. They must not count as passes, and
  // must not wait below: a test that holds the engine would then block itself before it could call
  // Release.
  if (!OnEngineThread()) return now;
  g_passes.fetch_add(1);
  std::unique_lock guard(g_holdLock);
  if (g_hold) {
    g_held = true;
    g_holdChanged.notify_all();
    // The wait gives up g_holdLock, which lets the test take it in HoldNextPass and Release. The
    // predicate catches spurious wake-ups.
    g_holdChanged.wait(guard, [] { return !g_hold; });
    g_held = false;
  }
  return now;
}
// Takes microseconds while the clock counts nanoseconds: AdvanceUs(1000) moves it by 1 ms. The
// replay notices at its next pass or when its clock is read.
void AdvanceUs(int64_t us) { g_steadyNs.fetch_add(us * 1000); }

// Waits until `n` more passes have ended: the last of them began after the
// call, and the one after it has begun.
bool WaitPasses(uint64_t n) {
  // With the counter at 10 and n = 2 the target is 13. Pass 10 may still be under way and may have
  // read an old clock; 11 and 12 began after the call, and the start of 13 shows that 12 has
  // ended.
  const uint64_t target = g_passes.load() + n + 1;
  return PollUntil([&] { return g_passes.load() >= target; });
}

// Does no harm when nothing is held, so TearDown can call it after every test.
void Release() {
  {
    std::lock_guard guard(g_holdLock);
    g_hold = false;
  }
  g_holdChanged.notify_all();
}

// Holds the playing engine at the start of its next pass: whether it got
// there. A hold that does not take is withdrawn.
bool HoldNextPass() {
  std::unique_lock guard(g_holdLock);
  g_hold = true;
  if (g_holdChanged.wait_for(guard, std::chrono::seconds(30), [] { return g_held; })) return true;
  // Release takes the same mutex, which is not recursive, so the lock has to be given up first.
  guard.unlock();
  Release();
  return false;
}

// The library clock answers in nanoseconds; the division drops what is below a microsecond.
uint64_t ClockUs() { return static_cast<uint64_t>(GetTimeSourceNow()) / 1000; }

// The tail that ends each engine message on standard error. Tests compare whole texts with it, so
// an extra or missing message fails them.
std::string Message(const std::string& text) { return text + "\n\t\n"; }

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Gives the bytes as they lie in memory, so user signal values are compared bit for bit and not
// within a tolerance.
std::vector<uint8_t> DoubleBytes(double value) {
  std::vector<uint8_t> out(8);
  std::memcpy(out.data(), &value, 8);
  return out;
}

// Gives each test the shared engine and a directory of its own. The members are destroyed after
// TearDown, so the file is closed while dir_ still exists.
class ReplayTest : public ::testing::Test {
 protected:
  // Runs before the fixture is first constructed, so the hand-stepped clock is in place before
  // engine_ calls GetInstance. ReplayBusChild inherits this, which matters because its tests run
  // in other processes.
  static void SetUpTestSuite() {
    testing::SetReplaySteadyClock(&SteadyNow);
    platform::can::BuildVeskCodeTables();
  }

  void SetUp() override { engine_.SetSpeed(1.0); }
  void TearDown() override {
    Release();  // a test that failed while holding the engine
    // Closing comes before draining, so that no pass queues more frames after the queue was
    // emptied. Frames left behind would show up in the next test, as the queue lives on with the
    // engine.
    engine_.CloseFile();
    Drain();
    engine_.SetSpeed(1.0);
  }

  // Every frame queued for the robot program, without waiting.
  std::vector<canframe_t> Drain() {
    std::vector<canframe_t> out;
    // Reads in batches of 64 until a read reports something other than 0: a backlog of 100 frames
    // comes as 64, then 36, then the failing read on the empty queue ends the loop.
    std::vector<canframe_t> batch(64);
    uint32_t count = 0;
    while (engine_.ReadRobotFrames(batch.data(), 64, &count, 0) == 0) out.insert(out.end(), batch.begin(), batch.begin() + count);
    return out;
  }
  // The ids of the frames queued now.
  std::vector<uint32_t> DrainIds() {
    std::vector<uint32_t> ids;
    for (const canframe_t& frame : Drain()) ids.push_back(frame.arbId);
    return ids;
  }
  // Loads and pauses after the first passes: the clock stands, so they find
  // the replay at 0 and deliver only what lies at 0.
  void LoadPaused(const std::string& path) {
    // A failed ASSERT in a helper leaves the helper and not the test that called it; the test body
    // runs on with the failure recorded.
    ASSERT_EQ(engine_.LoadFile(path.c_str()), 0);
    ASSERT_TRUE(WaitPasses(2));
    engine_.Pause();
  }
  // A single step, waited for until the replay is paused again.
  void Step(double seconds) {
    // StepTiming is accepted on a paused replay and returns before the step is done. The step
    // needs no AdvanceUs: the engine covers the given time while the hand-stepped clock stands.
    ASSERT_EQ(engine_.StepTiming(seconds), 0);
    ASSERT_TRUE(PollUntil([&] { return !engine_.IsRunning(0); }));
  }

  ReplayEngine& engine_ = ReplayEngine::GetInstance();
  TempDir dir_{"tarvane-replay"};
};

// Frames of ids 0x100 + i at 0, 10 ms, 20 ms, ... from 7 s on.
std::vector<canframe_t> Ramp(int count, uint64_t periodUs = 10'000) {
  std::vector<canframe_t> frames;
  for (int i = 0; i < count; ++i) {
    // The first data byte is the frame's index, which the bus manager test checks. A period of
    // 60'000'000 puts the second frame a minute away, so tests that move the clock by milliseconds
    // do not reach the end of the file.
    frames.push_back(Frame(0x100 + i, 7'000'000 + i * periodUs, Bytes({i, i + 1, 2, 3, 4, 5, 6, 7})));
  }
  return frames;
}

// --- Load --------------------------------------------------------------------

TEST_F(ReplayTest, RefusedFilesLeaveTheEngineEmptyWithTheirErrorText) {
  // The file from which the damaged ones are made by changing a single byte, so each refusal comes
  // from that byte alone.
  const std::string good = WriteLog(dir_, Ramp(3), {{"Speed", "", UserDataType::Double, 7'000'000, DoubleBytes(1)}});
  const auto patched = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> bytes = FileBytes(good);
    bytes[at] = value;
    // The name carries position and value, so the variants do not overwrite each other.
    const std::string path = dir_.File("patched" + std::to_string(at) + "_" + std::to_string(value) + ".vesk");
    WriteFileBytes(path, bytes);
    return path;
  };
  // This file is readable but holds no frame. It is refused after reading, which is why its case
  // expects two messages where the others expect one.
  const std::string onlyUsers =
      WriteLog(dir_, {}, {{"Speed", "", UserDataType::Double, 7'000'000, DoubleBytes(1)}});
  const struct {
    std::string path;
    int32_t status;
    std::string text;
  } cases[] = {
      {patched(70, 12), StatusCode::VeskLogTooOld,
       "[tarvane-replay] vesk log requires an older version of Tarvane API, cannot replay."},
      {patched(70, 14), StatusCode::VeskLogTooNew,
       "[tarvane-replay] vesk log requires a newer version of Tarvane API, cannot replay."},
      {patched(71, 1), StatusCode::InvalidFile, "[tarvane-replay] Could not open or read vesk log."},
      {dir_.File("missing.vesk"), StatusCode::InvalidFile, "[tarvane-replay] Could not open or read vesk log."},
      {onlyUsers, StatusCode::InvalidFile,
       "[tarvane-replay] Reading vesk log...\n\t\n"
       "[tarvane-replay] No device signals found in vesk log, cannot replay."},
  };
  for (const auto& c : cases) {
    CapturedOutput err(STDERR_FILENO);
    EXPECT_EQ(engine_.LoadFile(c.path.c_str()), c.status) << c.path;
    EXPECT_EQ(err.Text(), Message(c.text)) << c.path;
    EXPECT_FALSE(engine_.IsFileLoaded());
    EXPECT_FALSE(engine_.IsRunning(0));
    uint8_t data[64];
    // Starts at a value that is not 0, so the check below shows that the failed lookup wrote the
    // length.
    uint8_t length = 9;
    UserDataType type{};
    double time = 0;
    EXPECT_EQ(engine_.GetUserSignal("Speed", nullptr, type, data, length, time), StatusCode::SignalLookupFailed);
    EXPECT_EQ(length, 0);
  }
  EXPECT_EQ(engine_.Play(), StatusCode::InvalidFile);
  EXPECT_EQ(engine_.StepTiming(0.02), StatusCode::InvalidFile);
  // The good file still loads afterwards.
  EXPECT_EQ(engine_.LoadFile(good.c_str()), 0);
}

TEST_F(ReplayTest, ASuccessfulLoadSaysWhatItLoadedAndPlaysAtOnce) {
  const std::string path = WriteLog(dir_, Ramp(3), {});
  CapturedOutput err(STDERR_FILENO);
  ASSERT_EQ(engine_.LoadFile(path.c_str()), 0);
  // Read as soon as LoadFile returns, so the three messages must be out by then. The last one
  // comes without a call to Play.
  EXPECT_EQ(err.Text(), Message("[tarvane-replay] Reading vesk log...") +
                            Message("[tarvane-replay] Loaded vesk log: " + path) +
                            Message("[tarvane-replay] Starting log replay"));
  EXPECT_TRUE(engine_.IsFileLoaded());
  EXPECT_TRUE(engine_.IsRunning(0));
}

TEST_F(ReplayTest, ASecondLoadIsRefusedAndTheFirstFilePlaysOn) {
  const std::string first = WriteLog(dir_, Ramp(4), {});
  // The id does not occur in the first file, so a mix-up of the two would show in the ids drained
  // at the end.
  const std::string second = WriteLog(dir_, {Frame(0x777, 7'000'000, Bytes({1}))}, {});
  ASSERT_EQ(engine_.LoadFile(first.c_str()), 0);
  ASSERT_TRUE(WaitPasses(2));
  {
    CapturedOutput err(STDERR_FILENO);
    EXPECT_EQ(engine_.LoadFile(second.c_str()), StatusCode::MultipleReplayNotSupported);
    EXPECT_EQ(err.Text(), Message("[tarvane-replay] Cannot replay multiple vesk files. Ensure that only one file "
                                  "is loaded at a time."));
  }
  EXPECT_TRUE(engine_.IsRunning(0));
  // Reaches the fourth frame at 3 × 10 ms in one go. A single pass counts at most 32'767 µs, so a
  // much larger jump would be cut short and the replay would not complete.
  AdvanceUs(30'000);
  ASSERT_TRUE(PollUntil([&] { return !engine_.IsRunning(0); }));
  EXPECT_EQ(DrainIds(), (std::vector<uint32_t>{0x100, 0x101, 0x102, 0x103}));
}

TEST_F(ReplayTest, ATruncatedBodyLoadsWhatCameBeforeTheCutAndSaysSo) {
  // The last record carries 64 bytes that do not repeat, so a cut in the
  // middle of the body lands in its data.
  std::vector<uint8_t> noise(64);
  // 37 is odd, so the 64 values stay distinct modulo 256: 11, 48, 85 and so on. Repeating data
  // could compress to so little that a cut of 30 bytes would reach earlier records.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 + 11);
  std::vector<canframe_t> frames = Ramp(2);
  frames.push_back(Frame(0x200, 7'100'000, noise));
  const std::string whole = WriteLog(dir_, frames, {});
  const std::vector<uint8_t> bytes = FileBytes(whole);
  // Makes sure that the cut of 30 bytes lands well behind the start of the file.
  ASSERT_GT(bytes.size(), 150u);
  const std::string cut = dir_.File("cut.vesk");
  WriteFileBytes(cut, std::vector<uint8_t>(bytes.begin(), bytes.end() - 30));

  CapturedOutput err(STDERR_FILENO);
  ASSERT_EQ(engine_.LoadFile(cut.c_str()), 0);
  // Searched for and not compared whole, as the load writes other messages too.
  EXPECT_NE(err.Text().find(Message("[tarvane-replay] Could not read to end of vesk log, some data may be lost.")),
            std::string::npos);
  // No pass is waited for here. Whether 0x100 came before the pause or comes with the step, it is
  // in the queue when the ids are drained.
  engine_.Pause();
  Step(1.0);
  EXPECT_EQ(DrainIds(), (std::vector<uint32_t>{0x100, 0x101}));
}

// --- Timeline ----------------------------------------------------------------

TEST_F(ReplayTest, TheEarliestRecordIsTimeZeroAndEqualTimesKeepFileOrder) {
  // Written out of time order; the user signal is the earliest record.
  const std::vector<canframe_t> frames = {
      Frame(0x301, 7'300'000, Bytes({1})), Frame(0x302, 7'100'000, Bytes({2})), Frame(0x303, 7'100'000, Bytes({3})),
      Frame(0x304, 7'200'000, Bytes({4})), Frame(0x305, 7'100'000, Bytes({5}))};
  const std::string path = WriteLog(dir_, frames, {{"First", "", UserDataType::Double, 7'050'000, DoubleBytes(2)}});
  LoadPaused(path);
  // Time zero belongs to the user signal at 7'050'000, and the first frames follow 50 ms later.
  EXPECT_TRUE(Drain().empty());
  uint8_t data[64];
  uint8_t length = 0;
  UserDataType type{};
  double time = -1;
  ASSERT_EQ(engine_.GetUserSignal("First", nullptr, type, data, length, time), 0);
  EXPECT_EQ(time, 0.0);

  Step(1.0);
  const std::vector<canframe_t> out = Drain();
  ASSERT_EQ(out.size(), 5u);
  // Three frames share 7'100'000 and keep the order 0x302, 0x303, 0x305 in which they were
  // written. Their time is 7'100'000 - 7'050'000 = 50'000; the other two follow at 150'000 and
  // 250'000.
  const uint32_t ids[] = {0x302, 0x303, 0x305, 0x304, 0x301};
  const uint64_t times[] = {50'000, 50'000, 50'000, 150'000, 250'000};
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].arbId, ids[i]);
    EXPECT_EQ(out[i].hwTimestampUs, times[i]);
    // Both timestamps carry replay time, not the time at which the frame was recorded.
    EXPECT_EQ(out[i].swTimestampUs, times[i]);
    EXPECT_EQ(out[i].flags, 3u);
    EXPECT_EQ(out[i].len, 1);
  }
  EXPECT_TRUE(engine_.GetBusIsFD());
}

TEST_F(ReplayTest, TheFdBitOfTheFramesGivesTheFrameFlagsAndTheBusKind) {
  for (const bool fd : {false, true}) {
    const std::string path = WriteLog(dir_, {Frame(0x10, 7'000'000, Bytes({1, 2, 3}))}, {}, fd ? 1 : 0);
    ASSERT_EQ(engine_.LoadFile(path.c_str()), 0);
    // The single frame lies at time zero and is also the last record, so the replay completes
    // without the clock being moved.
    ASSERT_TRUE(PollUntil([&] { return !engine_.IsRunning(0); }));
    const std::vector<canframe_t> out = Drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags, fd ? 3u : 0u);
    EXPECT_EQ(engine_.GetBusIsFD(), fd);
    // The next round loads another file, which would be refused while this one is open.
    engine_.CloseFile();
  }
  CapturedOutput err(STDERR_FILENO);
  EXPECT_FALSE(engine_.GetBusIsFD());  // no file: false, with a report at most every 3 s
  EXPECT_FALSE(engine_.GetBusIsFD());
  EXPECT_EQ(err.Text(), Message("[tarvane-replay] Cannot get CAN bus information before a vesk file is loaded. "
                                "Ensure a file is loaded before constructing any devices or checking CAN bus status."));
}

// --- Play, pause, step ---------------------------------------------------------

TEST_F(ReplayTest, AStepDeliversExactlyItsRecordsAndLeavesTheReplayPaused) {
  const std::vector<canframe_t> frames = {Frame(0x1, 7'000'000, Bytes({1})), Frame(0x2, 7'010'000, Bytes({2})),
                                          Frame(0x3, 7'020'000, Bytes({3})), Frame(0x4, 7'020'001, Bytes({4})),
                                          Frame(0x5, 7'030'000, Bytes({5}))};
  const std::string path = WriteLog(dir_, frames, {});
  LoadPaused(path);
  EXPECT_EQ(DrainIds(), (std::vector<uint32_t>{0x1}));
  // Half a millisecond is too short a step; 0.001 s is accepted, as a later test shows.
  EXPECT_EQ(engine_.StepTiming(0.0005), StatusCode::InvalidParamValue);
  EXPECT_EQ(engine_.StepTiming(std::nan("")), StatusCode::InvalidParamValue);

  // The end of a step is included: 20 ms takes in 0x3 at exactly 20'000 µs and leaves 0x4 at
  // 20'001.
  Step(0.02);
  EXPECT_EQ(DrainIds(), (std::vector<uint32_t>{0x2, 0x3}));
  EXPECT_FALSE(engine_.IsRunning(0));
  EXPECT_EQ(ClockUs(), 20'000u);
  AdvanceUs(5'000'000);  // real time passes; a paused replay stands
  EXPECT_EQ(GetTimeSourceNow(), 20'000'000);

  ASSERT_EQ(engine_.Play(), 0);
  // The 5 s that went by during the pause are not made up, so the replay is still at 20 ms,
  // running and with records ahead, when it refuses the step.
  EXPECT_EQ(engine_.StepTiming(0.02), StatusCode::CannotStepWhileUnpaused);
  engine_.Pause();
}

TEST_F(ReplayTest, StopRewindsAndPlayPlaysAgainFromTimeZero) {
  const std::string path = WriteLog(dir_, Ramp(3), {});
  LoadPaused(path);
  // 15 ms covers the frames at 0 and 10 ms. The one at 0 was delivered during LoadPaused and was
  // still waiting in the queue.
  Step(0.015);
  EXPECT_EQ(DrainIds(), (std::vector<uint32_t>{0x100, 0x101}));
  {
    CapturedOutput err(STDERR_FILENO);
    EXPECT_EQ(engine_.Stop(), 0);
    EXPECT_EQ(err.Text(), Message("[tarvane-replay] Stopped log replay"));
  }
  EXPECT_EQ(GetTimeSourceNow(), 0);
  CapturedOutput err(STDERR_FILENO);
  ASSERT_EQ(engine_.Play(), 0);
  ASSERT_TRUE(WaitPasses(2));
  EXPECT_EQ(DrainIds(), (std::vector<uint32_t>{0x100}));
  // Goes past the last frame at 20 ms, so the replay completes by itself, yet stays below the
  // 32'767 µs that one pass can count.
  AdvanceUs(25'000);
  ASSERT_TRUE(PollUntil([&] { return !engine_.IsRunning(0); }));
  EXPECT_EQ(DrainIds(), (std::vector<uint32_t>{0x101, 0x102}));
  EXPECT_EQ(err.Text(), Message("[tarvane-replay] Starting log replay") +
                            Message("[tarvane-replay] Completed log replay"));
  // Play after completion completes again at the next pass, delivering nothing.
  ASSERT_EQ(engine_.Play(), 0);
  ASSERT_TRUE(PollUntil([&] { return !engine_.IsRunning(0); }));
  EXPECT_TRUE(Drain().empty());
}

TEST_F(ReplayTest, AHugeStepIsCutTo32BitsOfMicroseconds) {
  const std::string path = WriteLog(dir_, Ramp(2), {});
  LoadPaused(path);
  // 5000 s are 5'000'000'000 µs, more than 32 bits hold. The step stops at the largest value,
  // 4'294'967'295; wrapping around would give 705'032'704. The clock runs to the end of the step
  // although the last frame lies at 10 ms.
  Step(5000.0);
  EXPECT_EQ(ClockUs(), 4'294'967'295u);
  EXPECT_EQ(DrainIds(), (std::vector<uint32_t>{0x100, 0x101}));
}

// --- Clock ---------------------------------------------------------------------

TEST_F(ReplayTest, SpeedIsKeptInRangeAndNotANumberIsIgnored) {
  // The order of the cases matters: not-a-number leaves the speed as it was, so it reads 100 from
  // the case before it.
  const struct {
    double in;
    double out;
  } cases[] = {{0, 0.01}, {-3, 0.01}, {0.5, 0.5}, {500, 100}, {std::nan(""), 100},
               {std::numeric_limits<double>::infinity(), 100}};
  for (const auto& c : cases) {
    engine_.SetSpeed(c.in);
    EXPECT_EQ(engine_.Speed(), c.out) << c.in;
  }
}

TEST_F(ReplayTest, EachPassAddsTheRealTimeTimesTheSpeedAndTheFirstAddsNothing) {
  const std::string path = WriteLog(dir_, Ramp(2, 60'000'000), {});
  LoadPaused(path);
  Step(0.01);
  const uint64_t start = ClockUs();
  ASSERT_EQ(start, 10'000u);
  engine_.SetSpeed(2);
  AdvanceUs(40'000);  // while paused: no replay time
  ASSERT_EQ(engine_.Play(), 0);
  // The first pass after Play takes the current real time as its starting point, so neither the 40
  // ms of the pause nor the doubled speed shows yet.
  ASSERT_TRUE(WaitPasses(2));
  EXPECT_EQ(ClockUs(), start);
  for (int pass = 1; pass <= 3; ++pass) {
    AdvanceUs(1000);
    ASSERT_TRUE(WaitPasses(2));
    // 1000 µs of real time at speed 2 add 2000 each round: 12'000, 14'000, 16'000. Two passes are
    // waited for, but the clock stands between them, so the second adds nothing.
    EXPECT_EQ(ClockUs(), start + 2000u * pass);
  }
  // At the lowest speed the same 1000 µs add 10 µs, which gives 16'010.
  engine_.SetSpeed(0.01);
  AdvanceUs(1000);
  ASSERT_TRUE(WaitPasses(2));
  EXPECT_EQ(ClockUs(), start + 6000u + 10u);
  engine_.Pause();
}

TEST_F(ReplayTest, TheClockNeverFallsNorRunsAheadOfTheNextPassWhileTheEngineIsHeld) {
  const std::string path = WriteLog(dir_, Ramp(2, 60'000'000), {});
  ASSERT_EQ(engine_.LoadFile(path.c_str()), 0);
  // The first pass may come before or after this advance, so it is open whether the millisecond
  // counts. That is why the test starts from the time it reads below and not from a fixed number.
  AdvanceUs(1000);
  ASSERT_TRUE(WaitPasses(2));
  ASSERT_TRUE(HoldNextPass());
  const uint64_t lastPass = ClockUs();
  uint64_t previous = lastPass;
  // Between passes the clock runs on from the last pass as real time advances, up to 32'767 µs.
  // Here it gains 1000 µs per turn, reaches the limit in turn 33 and stands there for the rest of
  // the 100.
  for (int ms = 1; ms <= 100; ++ms) {
    AdvanceUs(1000);
    const uint64_t now = ClockUs();
    EXPECT_GE(now, previous);
    EXPECT_LE(now, lastPass + 32'767);
    previous = now;
  }
  EXPECT_EQ(previous, lastPass + 32'767);
  Release();
  // The hand-stepped clock stands now. These readings fall around the passes that follow the
  // release, where the time from the engine takes over from the time that readers worked out.
  for (int i = 0; i < 20; ++i) {
    const uint64_t now = ClockUs();
    EXPECT_GE(now, previous);
    previous = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The released pass goes on with the time it read before the hold and adds nothing. The next one
  // sees 100'000 µs and is cut to 32'767, the same limit that readers had, so both arrive at one
  // value.
  ASSERT_TRUE(WaitPasses(2));
  EXPECT_EQ(ClockUs(), lastPass + 32'767);  // the pass after it counted 32767 µs at most
  engine_.Pause();
}

// The engine has woken for a pass and read the real time when the command
// lands: that pass does nothing, and the clock stands until Play, whose first
// pass adds nothing either.
TEST_F(ReplayTest, APauseOrStopJustBeforeAPassStopsTheClockThere) {
  const std::string path = WriteLog(dir_, Ramp(2, 60'000'000), {});
  const struct {
    const char* name;
    int32_t (*command)(ReplayEngine&);
  } commands[] = {{"Pause", [](ReplayEngine& e) { return e.Pause(); }},
                  {"Stop", [](ReplayEngine& e) { return e.Stop(); }}};
  for (const auto& c : commands) {
    ASSERT_EQ(engine_.LoadFile(path.c_str()), 0) << c.name;
    ASSERT_TRUE(WaitPasses(2));
    // Puts the replay at 3000 µs first, so that Pause, which keeps the time, and Stop, which goes
    // back to 0, can be told apart below.
    AdvanceUs(3000);
    ASSERT_TRUE(WaitPasses(2));
    ASSERT_TRUE(HoldNextPass()) << c.name;
    c.command(engine_);
    Release();
    EXPECT_EQ(DrainIds(), (std::vector<uint32_t>{0x100})) << c.name;  // nothing again at time 0
    const uint64_t stood = ClockUs();
    EXPECT_EQ(stood, std::string(c.name) == "Stop" ? 0u : 3000u) << c.name;
    AdvanceUs(40'000);
    EXPECT_EQ(ClockUs(), stood) << c.name;
    ASSERT_EQ(engine_.Play(), 0);
    ASSERT_TRUE(WaitPasses(2));
    EXPECT_EQ(ClockUs(), stood) << c.name;
    // The next command needs a fresh load. The drain takes away the frame at time 0 that Play
    // delivers again after Stop.
    engine_.CloseFile();
    Drain();
  }
}

// A step the engine has not taken yet goes with the command that ends
// playing: the next Play or load plays on from where the replay stood.
TEST_F(ReplayTest, AStepOvertakenByPauseStopOrCloseIsDropped) {
  const std::string path = WriteLog(dir_, Ramp(3), {});
  // The last member lists the ids expected after the command. Pause goes on from time 0, whose
  // frame was already delivered, so nothing comes; after Stop or a new load the replay starts over
  // and 0x100 comes again.
  const struct {
    const char* name;
    void (*command)(ReplayEngine&, const std::string&);
    std::vector<uint32_t> then;
  } commands[] = {
      {"Pause",
       [](ReplayEngine& e, const std::string&) {
         e.Pause();
         ASSERT_EQ(e.Play(), 0);
       },
       {}},
      {"Stop",
       [](ReplayEngine& e, const std::string&) {
         e.Stop();
         ASSERT_EQ(e.Play(), 0);
       },
       {0x100}},
      {"CloseFile",
       [](ReplayEngine& e, const std::string& file) {
         e.CloseFile();
         ASSERT_EQ(e.LoadFile(file.c_str()), 0);
       },
       {0x100}},
  };
  for (const auto& c : commands) {
    ASSERT_EQ(engine_.LoadFile(path.c_str()), 0);
    ASSERT_TRUE(WaitPasses(2));
    Drain();
    // The engine is busy (held) when the step is asked for and overtaken.
    ASSERT_TRUE(HoldNextPass()) << c.name;
    // A step is refused while the replay runs, so it has to be paused first, even though the
    // engine thread is being held.
    engine_.Pause();
    // Half a second would run past the whole 20 ms of the file. Had the step survived, the clock
    // would not read 0 below, and 0x101 and 0x102 would be among the ids.
    EXPECT_EQ(engine_.StepTiming(0.5), 0);
    c.command(engine_, path);
    Release();
    ASSERT_TRUE(WaitPasses(2)) << c.name;
    EXPECT_TRUE(engine_.IsRunning(0)) << c.name;
    EXPECT_EQ(ClockUs(), 0u) << c.name;
    EXPECT_EQ(DrainIds(), c.then) << c.name;
    engine_.CloseFile();
    Drain();
  }
}

// A reader between the last pass and Pause saw the clock run on; the paused
// replay stands at that time, and what lies up to it comes with the next pass.
TEST_F(ReplayTest, APausedReplayStandsAtTheHighestTimeTheClockAnswered) {
  const std::string path = WriteLog(dir_, {Frame(0x1, 7'000'000, Bytes({1})), Frame(0x2, 7'008'000, Bytes({2}))}, {});
  ASSERT_EQ(engine_.LoadFile(path.c_str()), 0);
  ASSERT_TRUE(WaitPasses(2));
  ASSERT_TRUE(HoldNextPass());
  // The clock now answers 10 ms, but the held engine has not delivered 0x2, which was due at 8 ms.
  AdvanceUs(10'000);
  EXPECT_EQ(ClockUs(), 10'000u);
  engine_.Pause();
  Release();
  EXPECT_EQ(GetTimeSourceNow(), 10'000'000);
  EXPECT_EQ(DrainIds(), (std::vector<uint32_t>{0x1}));
  // The step leads from 10 to 11 ms and still brings the frame from 8 ms: delivery goes on from
  // the last record handed out, not from the time at which the replay was paused.
  Step(0.001);
  EXPECT_EQ(ClockUs(), 11'000u);
  EXPECT_EQ(DrainIds(), (std::vector<uint32_t>{0x2}));
}

TEST_F(ReplayTest, ASecondFileStartsAtItsOwnTimeZero) {
  const std::string first = WriteLog(dir_, Ramp(2), {});
  LoadPaused(first);
  Step(0.5);
  EXPECT_EQ(ClockUs(), 500'000u);
  engine_.CloseFile();
  // Closing sets the clock back without a Stop before it.
  EXPECT_EQ(GetTimeSourceNow(), 0);
  // Closing the file does not empty the receive queue, so the first file's frames are taken out
  // before the second is loaded.
  Drain();
  const std::string second = WriteLog(dir_, Ramp(3), {});
  LoadPaused(second);
  EXPECT_EQ(GetTimeSourceNow(), 0);
  EXPECT_EQ(DrainIds(), (std::vector<uint32_t>{0x100}));
}

// --- Waits ---------------------------------------------------------------------

TEST_F(ReplayTest, AnIsoWaitEndsOnRealTimeWhileTheReplayStandsStill) {
  const std::string path = WriteLog(dir_, Ramp(2), {});
  LoadPaused(path);
  platform::can::IsoTask task(1000, nullptr);
  // Measured with the system's own steady clock, since the hand-stepped one does not move here. A
  // wait that followed replay time would not end, as the replay is paused.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(task.WaitForRx(100), -1);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  EXPECT_LT(waited, std::chrono::seconds(1));
}

// --- The bus manager on the receive queue ----------------------------------------

// In a process of its own: from its creation on, the bus manager's receive
// thread reads the queue the other tests read.
TEST(ReplayBus, TheReplayBusManagerCachesTheReplayedFrames) {
  // The DISABLED_ prefix keeps the child test out of a normal run. It is started by this exact
  // name, so renaming the suite or the test means changing the string as well.
  const testing::ChildResult child = testing::RunTestInChild("ReplayBusChild.DISABLED_CachesTheReplayedFrames");
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

class ReplayBusChild : public ReplayTest {};

TEST_F(ReplayBusChild, DISABLED_CachesTheReplayedFrames) {
  std::shared_ptr<platform::canutil::BusMgr> bus;
  {
    CapturedOutput out(STDOUT_FILENO);
    bus = engine_.GetBus();
    EXPECT_EQ(out.Text(), "[tarvane] CANbus Connected: replay\n[tarvane] CANbus Network Up: replay\n");
  }
  // Later calls return the bus that the first one created.
  EXPECT_EQ(engine_.GetBus(), bus);
  // The batch is as large as the queue's capacity, so one read can take a full queue.
  EXPECT_EQ(bus->GetDriver().GetRxBatchSize(), 30000);
  EXPECT_EQ(bus->SendMessage(0x42, Bytes({1, 2, 3}).data(), 3), 0);  // goes nowhere
  const std::string path = WriteLog(dir_, Ramp(3), {});
  LoadPaused(path);
  Step(1.0);
  canframe_t frame{};
  // The bus manager's own thread takes the frames from the queue, so the test polls the manager's
  // cache and cannot use DrainIds.
  ASSERT_TRUE(PollUntil([&] { return bus->ReceiveMessage(0x102, frame) == 0; }));
  EXPECT_EQ(frame.hwTimestampUs, 20'000u);
  EXPECT_EQ(frame.flags, 3u);
  EXPECT_EQ(frame.data[0], 2);
  // The message sent above did not come back as a received frame.
  EXPECT_EQ(bus->ReceiveMessage(0x42, frame), StatusCode::RxTimeout);
}

// --- Unload ------------------------------------------------------------------------

TEST(ReplayShutdown, EndsTheThreadAndDropsTheFile) {
  const testing::ChildResult child = testing::RunTestInChild("ReplayBusChild.DISABLED_Shutdown");
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

TEST_F(ReplayBusChild, DISABLED_Shutdown) {
  // The thread must be up and carry its name before the counts of 0 after Shutdown can mean that
  // it ended.
  ASSERT_TRUE(PollUntil([] { return testing::ThreadsNamed("QORV:Replay") == 1; }));
  // The minute between frames keeps the replay running, so it is Shutdown that ends it and not the
  // end of the file.
  const std::string path = WriteLog(dir_, Ramp(3, 60'000'000), {});
  ASSERT_EQ(engine_.LoadFile(path.c_str()), 0);
  // Held as a caller waiting for frames holds it.
  const std::shared_ptr<platform::canutil::BusMgr> held = engine_.GetBus();
  // A listener read without time limit, under way.
  const platform::NetworkListener listener = engine_.RegisterListener();
  // The result comes through a future, so a read that does not return shows as a timed-out wait
  // and not as a join that blocks the test.
  std::promise<std::pair<int, unsigned int>> read;
  std::future<std::pair<int, unsigned int>> result = read.get_future();
  std::atomic<long> readerTid{0};
  std::thread reader([&read, &readerTid, id = listener.id, this] {
    canframe_t frame[1];
    unsigned int got = 99;
    // Published just before the read. The test then waits until this thread sleeps, so that
    // Shutdown meets a read that is really blocked.
    readerTid.store(gettid());
    const int status = engine_.ReadListenerFrames(id, frame, 1, &got, -1);
    read.set_value({status, got});
  });
  reader.detach();  // left behind if it never returns; the child then fails and exits
  ASSERT_TRUE(PollUntil([&] { return readerTid.load() != 0 && testing::IsThreadAsleep(readerTid.load()); }));
  ASSERT_TRUE(PollUntil([] { return testing::ThreadsNamed("tarvane-rx") == 1; }));  // named once it runs
  // The counts below are taken once, without polling: the threads must have ended by the time
  // Shutdown returns.
  engine_.Shutdown();
  EXPECT_EQ(testing::ThreadsNamed("QORV:Replay"), 0);
  EXPECT_EQ(testing::ThreadsNamed("tarvane-rx"), 0);
  EXPECT_EQ(testing::ThreadsNamed("tarvane-tx"), 0);
  EXPECT_FALSE(engine_.IsFileLoaded());
  EXPECT_FALSE(engine_.IsRunning(0));
  // GetBus still answers with a bus after Shutdown, but its transport is null.
  EXPECT_EQ(engine_.GetBus()->GetTransport(), nullptr);
  // The listener's read returned, and the listener is gone.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(result.get(), std::make_pair(-1, 0u));
  canframe_t frame[1];
  unsigned int got = 99;
  EXPECT_EQ(engine_.ReadListenerFrames(listener.id, frame, 1, &got, 0), StatusCode::InvalidParamValue);
  EXPECT_EQ(got, 0u);
}

// After the engine is gone, whatever still calls in creates nothing: no
// thread, no bus, no connection message; and the driver under a bus manager
// someone kept answers "nothing received" after its time-out.
TEST(ReplayUnload, NothingIsCreatedAgainAfterTheEngineIsDestroyed) {
  const testing::ChildResult child = testing::RunTestInChild("ReplayUnload.DISABLED_Child");
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

// A plain TEST and not the fixture, whose TearDown would call the destroyed engine through
// engine_.
TEST(ReplayUnload, DISABLED_Child) {
  ReplayEngine& first = ReplayEngine::GetInstance();
  const std::shared_ptr<platform::canutil::BusMgr> held = first.GetBus();
  // Both threads must be seen running first; otherwise the counts of 0 after the unload could come
  // from threads that had not started.
  ASSERT_TRUE(PollUntil([] {
    return testing::ThreadsNamed("QORV:Replay") == 1 && testing::ThreadsNamed("tarvane-rx") == 1;
  }));
  // The reference first must not be used from here on. The bus stays alive through held.
  ReplayEngine::DestroyAtUnload();
  EXPECT_EQ(testing::ThreadsNamed("QORV:Replay"), 0);
  EXPECT_EQ(testing::ThreadsNamed("tarvane-rx"), 0);

  CapturedOutput out(STDOUT_FILENO);
  // GetInstance still returns an object, the same one at each call, while Existing answers null.
  // Callers therefore need no null check on GetInstance, and Existing tells whether there is a
  // real engine.
  ReplayEngine& late = ReplayEngine::GetInstance();
  EXPECT_EQ(&ReplayEngine::GetInstance(), &late);
  EXPECT_EQ(ReplayEngine::Existing(), nullptr);
  EXPECT_EQ(late.GetBus()->GetTransport(), nullptr);
  EXPECT_FALSE(late.IsRunning(0));
  EXPECT_EQ(testing::ThreadsNamed("QORV:Replay"), 0);
  EXPECT_EQ(testing::ThreadsNamed("tarvane-rx"), 0);
  EXPECT_EQ(out.Text(), "");

  std::vector<canframe_t> frames(4);
  uint32_t count = 99;
  const auto start = std::chrono::steady_clock::now();
  // The driver waits out its 20 ms even without an engine, so a loop that keeps receiving on the
  // bus does not spin.
  EXPECT_EQ(held->GetDriver().ReceiveFrames(frames.data(), 4, count, 20, held->GetTransport()), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(held->GetDriver().GetRxBatchSize(), ReplayEngine::kRxCapacity);
}

// --- The receive queue -----------------------------------------------------------

TEST(ReplayReceiveQueue, PushesNeverDropAndAReadOfTooManyDiscardsTheBacklog) {
  RobotFrameDispatcher queue(ReplayEngine::kRxCapacity, RobotFrameDispatcher::WhenFull::kKeepAll, nullptr);
  std::vector<canframe_t> out(ReplayEngine::kRxCapacity);
  uint32_t count = 99;
  EXPECT_TRUE(queue.WaitEmpty(0));
  // A request for no frames is an error and not a time-out, and the count is set to 0 all the
  // same.
  EXPECT_EQ(queue.Read(out.data(), 0, &count, 1000), StatusCode::InvalidParamValue);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(queue.Read(out.data(), 4, &count, 0), -1);

  // Exactly the capacity, which can still be read. The read of 10 shows that a backlog larger than
  // the request is no reason to discard it.
  for (uint32_t i = 0; i < ReplayEngine::kRxCapacity; ++i) queue.Push(Frame(i, i, {}));
  EXPECT_FALSE(queue.WaitEmpty(0));
  EXPECT_EQ(queue.Read(out.data(), 10, &count, 0), 0);  // a partial read
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(out[9].arbId, 9u);
  EXPECT_FALSE(queue.WaitEmpty(0));
  EXPECT_EQ(queue.Read(out.data(), ReplayEngine::kRxCapacity, &count, 0), 0);
  EXPECT_EQ(count, ReplayEngine::kRxCapacity - 10u);
  EXPECT_TRUE(queue.WaitEmpty(0));

  // The loop runs one further than above and queues capacity + 1 frames. The push keeps them, but
  // the next read finds more than the capacity, returns -1 and empties the queue; after that it
  // works as before.
  for (uint32_t i = 0; i <= ReplayEngine::kRxCapacity; ++i) queue.Push(Frame(i, i, {}));
  EXPECT_EQ(queue.Read(out.data(), ReplayEngine::kRxCapacity, &count, 0), -1);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(queue.WaitEmpty(0));
  queue.Push(Frame(7, 7, {}));
  EXPECT_EQ(queue.Read(out.data(), 4, &count, 0), 0);
  EXPECT_EQ(count, 1u);
}

// --- User signals ------------------------------------------------------------------

struct Looked {
  int32_t status = 0;
  std::string units;
  UserDataType type{};
  std::vector<uint8_t> data;
  double time = -1;
};

// The length starts at 99, more than the buffer holds, so copying relies on GetUserSignal writing
// it on failure too. A failed lookup then gives empty data.
Looked Lookup(ReplayEngine& engine, std::string_view name) {
  Looked looked;
  uint8_t data[64] = {};
  uint8_t length = 99;
  looked.status = engine.GetUserSignal(name, &looked.units, looked.type, data, length, looked.time);
  looked.data.assign(data, data + length);
  return looked;
}

TEST_F(ReplayTest, UserSignalsBecomeTheLatestValueOfTheirNameAtTheirTimes) {
  std::vector<uint8_t> raw(64);
  // i stays below 64 and does not touch the two bits of 0xC0, so the bytes run from 0xC0 to 0xFF
  // without a repeat.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(0xC0 ^ i);
  // Time zero is the first frame at 7 s, so these values fall due at 10, 20 and 30 ms. Two of the
  // names differ in case alone.
  const std::vector<UserSample> samples = {
      {"Raw", "", UserDataType::Raw, 7'010'000, raw},
      {"Speed", "rps", UserDataType::Double, 7'010'000, DoubleBytes(1.5)},
      {"speed", "", UserDataType::Double, 7'010'000, DoubleBytes(-4)},
      {"Triple", "", UserDataType::Double, 7'020'000, DoubleBytes(1)},
      {"Triple", "", UserDataType::Double, 7'020'000, DoubleBytes(2)},
      {"Triple", "", UserDataType::Double, 7'020'000, DoubleBytes(3)},
      {"Speed", "rps", UserDataType::Double, 7'030'000, DoubleBytes(2.5)},
  };
  const std::string path = WriteLog(dir_, Ramp(5), samples);
  LoadPaused(path);
  // The name is in the file, but a signal cannot be found before its first value has been
  // delivered.
  EXPECT_EQ(Lookup(engine_, "Speed").status, StatusCode::SignalLookupFailed);
  EXPECT_TRUE(Lookup(engine_, "Speed").data.empty());

  Step(0.015);
  const Looked rawValue = Lookup(engine_, "Raw");
  EXPECT_EQ(rawValue.status, 0);
  EXPECT_EQ(rawValue.data, raw);
  EXPECT_EQ(rawValue.type, UserDataType::Raw);
  const Looked upper = Lookup(engine_, "Speed");
  EXPECT_EQ(upper.data, DoubleBytes(1.5));
  EXPECT_EQ(upper.units, "rps");
  EXPECT_EQ(upper.type, UserDataType::Double);
  // The lookup gives seconds of replay time: 10'000 µs are 0.01.
  EXPECT_DOUBLE_EQ(upper.time, 0.01);
  EXPECT_EQ(Lookup(engine_, "speed").data, DoubleBytes(-4));
  EXPECT_EQ(Lookup(engine_, "SPEED").status, StatusCode::SignalLookupFailed);
  EXPECT_EQ(Lookup(engine_, "Triple").status, StatusCode::SignalLookupFailed);

  // Moves on to 25 ms. The three values of Triple share one time, and the last in file order
  // remains.
  Step(0.01);
  EXPECT_EQ(Lookup(engine_, "Triple").data, DoubleBytes(3));
  Step(0.01);
  EXPECT_EQ(Lookup(engine_, "Speed").data, DoubleBytes(2.5));

  engine_.Stop();  // the delivered values stay
  EXPECT_EQ(Lookup(engine_, "Speed").data, DoubleBytes(2.5));
  engine_.CloseFile();
  EXPECT_EQ(Lookup(engine_, "Speed").status, StatusCode::SignalLookupFailed);
}

TEST_F(ReplayTest, NamesAndUnitsRecordsApplyToTheValuesThatFollowThem) {
  const std::string path = dir_.File("records.vesk");
  // The records are put in by hand, with times counted from 0. The first argument of the name,
  // units and value records is the index that ties them together. The last frame lies at 10 ms,
  // beyond the three steps.
  WriteRaw(path, {
                     FrameRecord(0x10, 0, Bytes({1})),
                     ValueRecord(1, 1000, DoubleBytes(-1)),  // before its name: dropped
                     NameRecord(1, "Volts"),
                     ValueRecord(1, 2000, DoubleBytes(1)),
                     UnitsRecord(1, "V"),
                     ValueRecord(1, 3000, DoubleBytes(2)),
                     UnitsRecord(7, "A"),  // no name: ignored
                     NameRecord(2, "First"),
                     NameRecord(2, "Second"),  // the first name stays
                     ValueRecord(2, 2000, DoubleBytes(5)),
                     FrameRecord(0x10, 10'000, Bytes({2})),
                 });
  LoadPaused(path);
  // Reaches 1.5 ms, past the value at 1 ms, which had no name when it was read.
  Step(0.0015);
  EXPECT_EQ(Lookup(engine_, "Volts").status, StatusCode::SignalLookupFailed);
  // Reaches 2.5 ms. The value at 2 ms comes after the name but before the units record in the
  // file, so its units are empty; units are not applied backwards.
  Step(0.001);
  Looked volts = Lookup(engine_, "Volts");
  EXPECT_EQ(volts.data, DoubleBytes(1));
  EXPECT_EQ(volts.units, "");
  EXPECT_EQ(Lookup(engine_, "First").data, DoubleBytes(5));
  EXPECT_EQ(Lookup(engine_, "Second").status, StatusCode::SignalLookupFailed);
  Step(0.001);
  volts = Lookup(engine_, "Volts");
  EXPECT_EQ(volts.data, DoubleBytes(2));
  EXPECT_EQ(volts.units, "V");
}

// --- A file of the simulation build ---------------------------------------------------

TEST_F(ReplayTest, ARecordedSimulationPlaysToCompletionFrameForFrame) {
  const testing::SimRecording rec = testing::RecordSimulation(TARVANE_SIM_RECORD, TARVANE_SIM_LIB, dir_.Path());
  ASSERT_EQ(rec.exitCode, 0) << rec.out << rec.err;
  ASSERT_FALSE(rec.vesk.empty()) << rec.out << rec.err;
  ASSERT_FALSE(rec.captured.empty());

  // What the file holds, decoded by the reader on its own.
  std::vector<canframe_t> expected;
  // Starts at the largest value, so the first record read replaces it.
  uint64_t base = std::numeric_limits<uint64_t>::max();
  uint64_t lastSpeedUs = 0;
  {
    // The block ends the reader's life before the engine opens the same file.
    platform::can::CompressedFile reader;
    ASSERT_EQ(reader.OpenRead(rec.vesk.c_str()), 0);
    platform::can::VeskRecord record;
    std::map<uint32_t, std::string> names;
    int result;
    // A positive result is a record and 0 the regular end; the check after the loop fails if
    // reading broke off for another reason.
    while ((result = reader.ReadRecord(record)) > 0) {
      if (!record.IsFrame()) {
        if (record.Kind() == platform::can::kVeskKindName) {
          // emplace keeps the first name given to an index, the rule the engine follows as well.
          names.emplace(record.Index(),
                        std::string(reinterpret_cast<const char*>(record.data.data()), record.UserLength()));
        } else if (record.Kind() != platform::can::kVeskKindUnits) {
          // Values count towards time zero as frames do; name and units records do not.
          base = std::min(base, record.OffsetUs());
          const auto name = names.find(record.Index());
          if (name != names.end() && name->second == "Speed") lastSpeedUs = std::max(lastSpeedUs, record.OffsetUs());
        }
        continue;
      }
      canframe_t frame{};
      frame.arbId = record.FrameId();
      frame.hwTimestampUs = record.OffsetUs();
      frame.len = record.DataBytes();
      std::memcpy(frame.data, record.data.data(), frame.len);
      frame.flags = (record.Tag() & platform::can::kVeskFdFlag) != 0 ? 3 : 0;
      base = std::min(base, frame.hwTimestampUs);
      expected.push_back(frame);
    }
    ASSERT_EQ(result, 0);
  }
  ASSERT_FALSE(expected.empty());
  // Must be stable, because the engine keeps file order among equal times and the comparison below
  // goes by position.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const canframe_t& a, const canframe_t& b) { return a.hwTimestampUs < b.hwTimestampUs; });
  // The recorder's last "Speed" lies before the last frame record, so the
  // replay delivers it before it completes.
  ASSERT_NE(lastSpeedUs, 0u);
  EXPECT_GT(expected.back().hwTimestampUs, lastSpeedUs)
      << "last Speed at " << lastSpeedUs << " µs, last frame at " << expected.back().hwTimestampUs << " µs";
  // The file holds what went over the simulated network.
  std::set<uint32_t> capturedIds;
  for (const canframe_t& frame : rec.captured) capturedIds.insert(frame.arbId);
  for (const canframe_t& frame : expected) EXPECT_EQ(capturedIds.count(frame.arbId), 1u) << std::hex << frame.arbId;

  ASSERT_EQ(engine_.LoadFile(rec.vesk.c_str()), 0);
  EXPECT_TRUE(engine_.GetBusIsFD());
  std::vector<canframe_t> delivered;
  ASSERT_TRUE(PollUntil([&] {
    // 20 ms stays below what one pass can count. Draining at each turn keeps the queue far from
    // its capacity, beyond which a read would throw the backlog away.
    AdvanceUs(20'000);
    const std::vector<canframe_t> batch = Drain();
    delivered.insert(delivered.end(), batch.begin(), batch.end());
    return !engine_.IsRunning(0);
  }));
  // The replay may deliver its last frames and complete between the drain and the check of
  // IsRunning, so the queue is read once more.
  const std::vector<canframe_t> rest = Drain();
  delivered.insert(delivered.end(), rest.begin(), rest.end());
  // Ends the test on a mismatch, as the loop indexes both lists with one counter.
  ASSERT_EQ(delivered.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const canframe_t& want = expected[i];
    const canframe_t& got = delivered[i];
    ASSERT_EQ(got.arbId, want.arbId) << i;
    ASSERT_EQ(got.hwTimestampUs, want.hwTimestampUs - base) << i;
    ASSERT_EQ(got.swTimestampUs, want.hwTimestampUs - base) << i;
    ASSERT_EQ(got.len, want.len) << i;
    ASSERT_EQ(got.flags, want.flags) << i;
    ASSERT_EQ(std::vector<uint8_t>(got.data, got.data + got.len), std::vector<uint8_t>(want.data, want.data + want.len))
        << i;
  }
  const Looked duty = Lookup(engine_, "DutyRequest");
  EXPECT_EQ(duty.data, DoubleBytes(0.25));
  EXPECT_EQ(duty.type, UserDataType::Double);
}

}  // namespace
}  // namespace qorv::tarvane

// The engine's thread ends before the process does.
class ReplayEngineShutdown : public ::testing::Environment {
 public:
  void TearDown() override {
    // Existing creates nothing, so a run that did not use the engine does not start it here, and a
    // child that destroyed it gets null.
    if (auto* engine = qorv::tarvane::platform::can::ReplayEngine::Existing()) engine->Shutdown();
  }
};
// Registered while static objects are set up, before the tests run. GoogleTest owns the
// environment and deletes it, so nothing here may.
const auto* const kShutdown = ::testing::AddGlobalTestEnvironment(new ReplayEngineShutdown);
