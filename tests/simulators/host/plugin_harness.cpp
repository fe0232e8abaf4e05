/*
 * Gives each plug-in test an empty host and a clock it can set by hand. SetUp clears the state
 * that the process keeps between tests, binds the slots in api_, then moves to a fresh folder. The
 * helpers drive devices through those slots and read the results from HostRecorder or the receive
 * callback. TearDown restores the folder even when SetUp stopped halfway.
 */
#include "plugin_harness.hpp"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "simulators/host/sim_clock.hpp"
#include "simulators/host/sim_flash.hpp"
#include "simulators/host/sim_frame_pump.hpp"
#include "tests/support/sim_host_instruments.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

std::atomic<int64_t> g_manualNs{0};
std::atomic<int64_t> g_manualStepNs{0};
// fetch_add returns the value before the step, so the first read gives startNs itself: from 1000
// with step 10 the reads are 1000, 1010, 1020.
int64_t ReadManualClock() { return g_manualNs.fetch_add(g_manualStepNs.load()); }

}  // namespace

ManualHostClock::ManualHostClock(int64_t startNs, int64_t stepNs) {
  g_manualNs.store(startNs);
  g_manualStepNs.store(stepNs);
  SimHost_SetClockSourceForTests(&ReadManualClock);
}
ManualHostClock::~ManualHostClock() { SimHost_SetClockSourceForTests(nullptr); }
int64_t ManualHostClock::NowNs() const { return g_manualNs.load(); }
void ManualHostClock::SetNs(int64_t ns) { g_manualNs.store(ns); }
void ManualHostClock::AdvanceUs(int64_t us) { g_manualNs.fetch_add(us * 1000); }

void PluginTest::SetUp() {
  SimDeviceRegistry::Instance().DiscardAllForTests();
  SimHost_SetCurrent(nullptr);
  SimHost_SetClockSourceForTests(nullptr);
  SimHost_ResetFdPools();
  FdBufferErrorCount = 0;
  HostRecorder::Instance().Reset();
  ASSERT_EQ(SimHost_InitLibrary(HostRecorder::Table(), api_), 0);

  previousDir_ = std::filesystem::current_path();
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvane-firmware-XXXXXX").string();
  // mkdtemp writes the created name into pattern itself, replacing the six X.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
  tempDir_ = pattern;
  std::filesystem::current_path(tempDir_);
  SimFlash_ForgetFolderForTests();
}

void PluginTest::TearDown() {
  // A failed ASSERT in SetUp still leads here, with one or both paths empty. The folder is left
  // before it is removed, so the process keeps an existing current directory.
  if (!previousDir_.empty()) std::filesystem::current_path(previousDir_);
  if (!tempDir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(tempDir_, ignored);
  }
  SimHost_SetCurrent(nullptr);
}

uint64_t PluginTest::Create(int id) {
  uint64_t handle = 0;
  EXPECT_EQ(api_.CreateDevice(id, &handle), 0) << "device " << id;
  EXPECT_NE(handle, 0u) << "device " << id;
  return handle;
}

uint64_t PluginTest::CreateAndInit(int id) {
  const uint64_t handle = Create(id);
  const uint64_t boot[2] = {static_cast<uint64_t>(id), 0};
  EXPECT_EQ(api_.InitDevice(handle, boot), 0) << "device " << id;
  return handle;
}

SimDeviceCore& PluginTest::CoreOf(uint64_t handle) {
  // A handle is the device's address as an integer, so it must come from a successful Create and
  // its device must still exist.
  return *reinterpret_cast<SimDeviceCore*>(static_cast<uintptr_t>(handle));
}

void PluginTest::Deliver(int id, uint32_t arbId, std::initializer_list<uint8_t> data) {
  Deliver(id, arbId, std::vector<uint8_t>(data));
}

void PluginTest::Deliver(int id, uint32_t arbId, const std::vector<uint8_t>& data) {
  EXPECT_EQ(api_.FrameToDevice(static_cast<int>(arbId), static_cast<int>(data.size()), data.data(), id), 0);
}

std::vector<SimRxRecord> PluginTest::TakeQueued(int id) {
  std::vector<SimRxRecord> taken;
  SimRxRecord record{};
  int arbId = 0;
  while (SimHost_PullRxFrame(static_cast<uint16_t>(id), &arbId, &record.length, record.data, kMaxFrameBytes) == 0) {
    record.arbId = static_cast<uint32_t>(arbId);
    taken.push_back(record);
    // A fresh record keeps bytes of a longer frame from showing behind the data of a shorter one.
    record = SimRxRecord{};
  }
  return taken;
}

std::vector<SentFrame>& PluginTest::Sent() { return HostRecorder::Instance().sent; }
std::vector<LogCall>& PluginTest::Logs() { return HostRecorder::Instance().logs; }
void PluginTest::ClearRecorded() {
  HostRecorder::Instance().sent.clear();
  HostRecorder::Instance().logs.clear();
}
void PluginTest::SetSendResult(int result) { HostRecorder::Instance().SetSendResult(result); }

}  // namespace qorv::tarvane::simulators::testing
