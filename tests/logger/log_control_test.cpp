// The signal logger over the buses of the transport engine (the loopback):
// one log session and vesk file per bus, new buses picked up while it runs,
// user signals into every file, each bus's frames into its own, a change of
// directory, and a bus's stream session that overflows. Each case runs in a
// process of its own, with the logger fresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/os/free_space.hpp"
#include "logger/can_logger.hpp"
#include "tarvane/platform_can.hpp"
#include "tarvane/status_code.hpp"
#include "tests/support/captured_output.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/process_state.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vesk_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qorv::tarvane::platform::can;
using qorv::tarvane::StatusCode;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::ReadVeskFile;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::TempDir;
using qorv::tarvane::testing::VeskFileContents;
using qorv::tarvane::testing::VeskFileRecord;
using qorv::tarvane::testing::VeskFiles;

constexpr int kWaitMs = 30000;

// The code tables, as the library's load would build them.
CanLogger& FreshLogger() {
  BuildVeskCodeTables();
  return *CanLogger::GetInstance();
}

void ExpectChildPasses(const std::string& name) {
  const auto child = RunTestInChild(name);
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

// The ids of a file's frames, in its order.
std::vector<uint32_t> FrameIds(const VeskFileContents& file) {
  std::vector<uint32_t> ids;
  for (const VeskFileRecord& record : file.records) {
    if (record.frame) ids.push_back(record.id);
  }
  return ids;
}

// A free-space query that can hold the worker inside its write pass: while
// holding, each call counts itself and waits for a pass permit. The answer is
// "unknown", which lets logging go on.
struct PassGate {
  std::mutex lock;
  std::condition_variable changed;
  bool holding = false;
  int permits = 0;
  int entered = 0;
};
PassGate g_gate;

std::optional<uint64_t> GatedFreeSpace(const std::string&) {
  std::unique_lock guard(g_gate.lock);
  if (!g_gate.holding) return std::nullopt;
  ++g_gate.entered;
  g_gate.changed.notify_all();
  g_gate.changed.wait(guard, [] { return !g_gate.holding || g_gate.permits > 0; });
  if (g_gate.holding) --g_gate.permits;
  return std::nullopt;
}

// Waits until the worker is held in its `count`-th pass since holding began.
bool WaitForHeldPass(int count) {
  std::unique_lock guard(g_gate.lock);
  return g_gate.changed.wait_for(guard, std::chrono::milliseconds(kWaitMs),
                                 [&] { return g_gate.entered >= count; });
}

void SetHolding(bool on) {
  std::lock_guard guard(g_gate.lock);
  g_gate.holding = on;
  g_gate.changed.notify_all();
}

void PermitOnePass() {
  std::lock_guard guard(g_gate.lock);
  ++g_gate.permits;
  g_gate.changed.notify_all();
}

// A bus the engine reports from now on.
void AddBus(const std::string& name) { ASSERT_EQ(RegisterCANbus(name.c_str(), false), 0); }

TEST(LogControl, Control) { ExpectChildPasses("LogControlChild.DISABLED_Control"); }
TEST(LogControlChild, DISABLED_Control) {
  CanLogger& logger = FreshLogger();
  const uint8_t one = 1;
  EXPECT_EQ(logger.LogUserSignal("early", "", UserDataType::Boolean, &one, 1, 0), StatusCode::LoggerNotRunning);
  EXPECT_EQ(logger.Stop(), 0);
  const TempDir dir("tarvane-log-control");
  ASSERT_EQ(logger.SetLoggerPath(dir.Path().c_str()), 0);
  EXPECT_EQ(logger.Start(), 0);  // no bus: after the wait for sessions
  EXPECT_EQ(logger.Start(), 0);
  EXPECT_TRUE(logger.IsRunning());
  const std::vector<std::string> threads = qorv::tarvane::testing::ThreadNames();
  EXPECT_EQ(std::count(threads.begin(), threads.end(), "tarvane-log"), 1);
  EXPECT_EQ(logger.LogUserSignal("nowhere", "", UserDataType::Boolean, &one, 1, 0), 0);
  EXPECT_EQ(logger.Stop(), 0);
  EXPECT_EQ(logger.Stop(), 0);
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(LogControl, SessionsFollowTheBuses) { ExpectChildPasses("LogControlChild.DISABLED_SessionsFollowTheBuses"); }
TEST(LogControlChild, DISABLED_SessionsFollowTheBuses) {
  CanLogger& logger = FreshLogger();
  const TempDir dir("tarvane-log-buses");
  ASSERT_EQ(logger.SetLoggerPath(dir.Path().c_str()), 0);
  AddBus("can0");
  LoopbackTransport::Get().Bus("can0")->SetAdapterName("Adapter A");
  LoopbackTransport::Get().Bus("can0")->SetAdapterFirmwareVersion("1.2.3");
  ASSERT_EQ(logger.Start(), 0);
  ASSERT_TRUE(PollUntil([&] { return VeskFiles(dir.Path(), "can0_").size() == 1; }, kWaitMs));

  AddBus("can1");
  ASSERT_TRUE(PollUntil([&] { return VeskFiles(dir.Path(), "can1_").size() == 1; }, kWaitMs));
  const uint8_t value = 1;
  ASSERT_EQ(logger.LogUserSignal("Armed", "", UserDataType::Boolean, &value, 1, 0), 0);

  // A frame on can0, seen by a reader of the bus of its own.
  StreamSessionGuard witness(0, 0, 16, "can0", false);
  LoopbackTransport::Get().Bus("can0")->Inject(0x321, {1, 2, 3});
  canframe_t seen[16];
  ASSERT_TRUE(PollUntil([&] { return witness.Read(seen, 16) > 0; }, kWaitMs));
  ASSERT_EQ(logger.Stop(), 0);

  const fs::path can0 = VeskFiles(dir.Path(), "can0_").at(0);
  const fs::path can1 = VeskFiles(dir.Path(), "can1_").at(0);
  const VeskFileContents a = ReadVeskFile(can0);
  const VeskFileContents b = ReadVeskFile(can1);
  const auto values = [](const VeskFileContents& file) {
    return std::count_if(file.records.begin(), file.records.end(), [](const auto& r) { return !r.frame; });
  };
  EXPECT_EQ(FrameIds(a), std::vector<uint32_t>{0x321});
  EXPECT_TRUE(FrameIds(b).empty());
  EXPECT_EQ(a.names, std::vector<std::string>{"Armed"});
  EXPECT_EQ(b.names, std::vector<std::string>{"Armed"});
  EXPECT_EQ(values(a), 1);
  EXPECT_EQ(values(b), 1);
  ASSERT_TRUE(a.opened);
  EXPECT_EQ(std::string(a.header.adapterText), "Adapter A");
  EXPECT_EQ(std::string(a.header.firmwareText, 5), "1.2.3");
}

TEST(LogControl, DirectoryChanges) { ExpectChildPasses("LogControlChild.DISABLED_DirectoryChanges"); }
TEST(LogControlChild, DISABLED_DirectoryChanges) {
  CanLogger& logger = FreshLogger();
  const TempDir first("tarvane-log-first");
  const TempDir second("tarvane-log-second");
  ASSERT_EQ(logger.SetLoggerPath(first.Path().c_str()), 0);
  AddBus("can0");
  qorv::tarvane::testing::CapturedOutput err(STDERR_FILENO);
  ASSERT_EQ(logger.Start(), 0);
  ASSERT_TRUE(PollUntil([&] { return VeskFiles(first.Path(), "can0_").size() == 1; }, kWaitMs));

  // Refused: a missing directory and a regular file; logging goes on.
  EXPECT_EQ(logger.SetLoggerPath((first.Path() / "missing").c_str()), StatusCode::DirectoryMissing);
  const fs::path file = second.Path() / "plain";
  qorv::tarvane::testing::WriteFileBytes(file.string(), {1});
  EXPECT_EQ(logger.SetLoggerPath(file.c_str()), StatusCode::DirectoryMissing);
  EXPECT_TRUE(logger.IsRunning());
  EXPECT_EQ(err.Text().find("Stopped"), std::string::npos);

  // Another directory: the file closes, a new one comes in the new directory.
  EXPECT_EQ(logger.SetLoggerPath(second.Path().c_str()), 0);
  EXPECT_NE(err.Text().find("[tarvane] Signal Logger Stopped (Network: can0)\n\t\n"), std::string::npos);
  ASSERT_TRUE(PollUntil([&] { return VeskFiles(second.Path(), "can0_").size() == 1; }, kWaitMs));
  EXPECT_EQ(VeskFiles(first.Path(), "can0_").size(), 1u);
  EXPECT_EQ(logger.Stop(), 0);
}

// More frames than the bus's stream session holds arrive between two reads:
// the read that reports the overflow is dropped with what the session still
// held, a new stream session is opened, and frames after it are logged. The
// worker is held in its write pass while the burst arrives, so the burst
// always lands between the same two reads.
TEST(LogControl, StreamOverflowReopens) { ExpectChildPasses("LogControlChild.DISABLED_StreamOverflowReopens"); }
TEST(LogControlChild, DISABLED_StreamOverflowReopens) {
  CanLogger& logger = FreshLogger();
  const TempDir dir("tarvane-log-overflow");
  ASSERT_EQ(logger.SetLoggerPath(dir.Path().c_str()), 0);
  AddBus("can0");
  qorv::tarvane::os::InstallFreeSpaceQuery(&GatedFreeSpace);
  ASSERT_EQ(logger.Start(), 0);
  ASSERT_TRUE(PollUntil([&] { return VeskFiles(dir.Path(), "can0_").size() == 1; }, kWaitMs));

  // A reader of the bus of its own, deep enough for everything injected: when
  // it has a frame, the logger's stream session has been offered it too.
  constexpr size_t kBurst = 2048 + 300;
  constexpr size_t kLater = 50;
  StreamSessionGuard witness(0, 0, 4096, "can0", false);
  std::vector<canframe_t> seen(4096);
  size_t witnessed = 0;
  const auto witnessAll = [&](size_t total) {
    return PollUntil(
        [&] {
          const int32_t n = witness.Read(seen.data(), static_cast<int32_t>(seen.size()));
          if (n > 0) witnessed += static_cast<size_t>(n);
          return witnessed >= total;
        },
        kWaitMs);
  };

  SetHolding(true);
  ASSERT_TRUE(WaitForHeldPass(1));
  auto bus = LoopbackTransport::Get().Bus("can0");
  std::vector<canframe_t> burst;
  for (size_t i = 0; i < kBurst; ++i) {
    burst.push_back(qorv::tarvane::loopback::MakeFrame(0x200, {static_cast<uint8_t>(i)}, i, i));
  }
  bus->Inject(burst.data(), burst.size());
  ASSERT_TRUE(witnessAll(kBurst));
  EXPECT_EQ(witness.GetLastStatus(), 0);

  // One cycle: the overflowing read and the reopen, then the next write pass.
  PermitOnePass();
  ASSERT_TRUE(WaitForHeldPass(2));
  SetHolding(false);
  for (size_t i = 0; i < kLater; ++i) bus->Inject(0x300, {static_cast<uint8_t>(i)});
  ASSERT_TRUE(witnessAll(kBurst + kLater));
  ASSERT_EQ(logger.Stop(), 0);
  qorv::tarvane::os::InstallFreeSpaceQuery(nullptr);

  const std::vector<fs::path> logs = VeskFiles(dir.Path(), "can0_");
  ASSERT_EQ(logs.size(), 1u);
  const std::vector<uint32_t> ids = FrameIds(ReadVeskFile(logs[0]));
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x200u), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x300u), static_cast<long>(kLater));
}

}  // namespace
