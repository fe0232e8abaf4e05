// The network state manager on loopback buses: its frame operations seen at the
// wire and in the per-bus managers' periodic tables, and its 10 ms pass counted
// through the pass hook. Cases that need a fresh process (start-up end, the
// final stop) run in a child.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/bus_mgr.hpp"
#include "core/network_state_manager.hpp"
#include "tarvane/network.hpp"
#include "tarvane/platform_can.hpp"
#include "tarvane/status_code.hpp"
#include "tests/support/captured_output.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/core_instruments.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/test_clock.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using can::canframe_t;
using can::NetworkStateManager;
using qorv::tarvane::StatusCode;
using qorv::tarvane::loopback::LoopbackBus;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::loopback::SentFrame;
using qorv::tarvane::platform::canutil::BusMgr;
using qorv::tarvane::platform::canutil::PeriodicTable;
using qorv::tarvane::testing::CapturedOutput;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::TestClock;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 10000;

// The manager's thread must be stopped before the process tears down the
// transport it polls.
class StopNetworkStateManager : public ::testing::Environment {
 public:
  void TearDown() override { NetworkStateManager::DisposeInstance(); }
};
[[maybe_unused]] ::testing::Environment* const kStopAtEnd =
    ::testing::AddGlobalTestEnvironment(new StopNetworkStateManager);

canframe_t Frame(uint32_t arbId, std::vector<uint8_t> bytes) {
  canframe_t frame{};
  frame.arbId = arbId;
  frame.len = static_cast<uint8_t>(bytes.size());
  std::memcpy(frame.data, bytes.data(), bytes.size());
  return frame;
}

std::vector<uint8_t> Payload(const canframe_t& frame) { return {frame.data, frame.data + frame.len}; }

std::shared_ptr<BusMgr> Manager(const std::string& bus) { return LoopbackTransport::Get().Engine().GetBus(bus, false); }

std::vector<uint32_t> Ids(const PeriodicTable& table) {
  std::vector<uint32_t> ids;
  for (const auto& entry : table) ids.push_back(entry.first);
  return ids;
}

std::vector<SentFrame> SentWithBytes(const LoopbackBus& bus, uint32_t arbId, const std::vector<uint8_t>& bytes) {
  std::vector<SentFrame> matching;
  for (SentFrame& frame : bus.SentWithId(arbId)) {
    if (frame.data == bytes) matching.push_back(std::move(frame));
  }
  return matching;
}

bool PollUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Records what `probe` answers at the end of every pass of the manager.
template <class T>
class PassRecorder {
 public:
  explicit PassRecorder(std::function<T()> probe) : probe_(std::move(probe)) {
    can::testing::SetNetworkPassHook([this](uint64_t pass) {
      T value = probe_();
      {
        std::lock_guard guard(lock_);
        records_[pass] = std::move(value);
        last_ = pass;
      }
      changed_.notify_all();
    });
  }
  ~PassRecorder() { can::testing::SetNetworkPassHook(nullptr); }
  PassRecorder(const PassRecorder&) = delete;
  PassRecorder& operator=(const PassRecorder&) = delete;

  // Waits until pass `pass` has ended.
  bool WaitFor(uint64_t pass, int timeoutMs = 30000) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return last_ >= pass; });
  }
  // What the probe answered at the end of the pass; a test failure if it was not recorded.
  T At(uint64_t pass) {
    std::lock_guard guard(lock_);
    const auto found = records_.find(pass);
    EXPECT_NE(found, records_.end()) << "pass " << pass << " was not recorded";
    return found != records_.end() ? found->second : T{};
  }
  std::map<uint64_t, T> Records() {
    std::lock_guard guard(lock_);
    return records_;
  }

 private:
  std::function<T()> probe_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<uint64_t, T> records_;
  uint64_t last_ = 0;
};

// Start-up ends in the 300th pass and registers every bus's frames again; a
// test that counts passes keeps clear of it (when earlier cases of the same
// process brought the count near it).
void AwayFromStartupEnd(uint64_t passesNeeded) {
  NetworkStateManager::GetInstance();
  const uint64_t now = can::testing::NetworkPassCount();
  if (now <= 300 && now + passesNeeded >= 300) {
    ASSERT_TRUE(PollUntil([] { return can::testing::NetworkPassCount() > 300; }, 30000));
  }
}

// --- Frame operations ---

// Each case on a bus of its own.
class NetworkFrames : public ::testing::Test {
 protected:
  const std::string name_ = std::string("nsm-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::shared_ptr<LoopbackBus> bus_ = LoopbackTransport::Get().Bus(name_);
  std::shared_ptr<BusMgr> mgr_ = Manager(name_);
};

TEST_F(NetworkFrames, RecordedFramesFollowEveryOperation) {
  canframe_t frame = Frame(0x101, {1, 2, 3});
  frame.hwTimestampUs = 11;
  frame.swTimestampUs = 22;
  frame.flags = 1;
  ASSERT_EQ(can::Network_SendPeriodicTxFrame(name_, frame, 10), StatusCode::OK);
  canframe_t last{};
  ASSERT_EQ(can::Network_GetLastTx(name_, 0x101, last), StatusCode::OK);
  EXPECT_EQ(std::memcmp(&last, &frame, sizeof frame), 0);  // the whole record
  ASSERT_TRUE(bus_->WaitForSent(1, kWaitMs));
  EXPECT_EQ(bus_->Sent().at(0).data, (std::vector<uint8_t>{1, 2, 3}));

  // New contents at the recorded period, then a new period.
  EXPECT_EQ(can::Network_UpdatePeriodicTxFrame(name_, Frame(0x101, {4, 5})), StatusCode::OK);
  PeriodicTable table = mgr_->GetPeriodicFrames();
  EXPECT_EQ(Payload(table.at(0x101).frame), (std::vector<uint8_t>{4, 5}));
  EXPECT_EQ(table.at(0x101).periodMs, 10);
  EXPECT_TRUE(can::Network_ChangeTxPeriod(name_, 0x101, 25));
  EXPECT_EQ(mgr_->GetPeriodicFrames().at(0x101).periodMs, 25);
  ASSERT_EQ(can::Network_GetLastTx(name_, 0x101, last), StatusCode::OK);
  EXPECT_EQ(Payload(last), (std::vector<uint8_t>{4, 5}));

  EXPECT_EQ(can::Network_StopPeriodicTxFrame(name_, 0x101), StatusCode::OK);
  EXPECT_EQ(mgr_->GetPeriodicFrames().count(0x101), 0u);
  EXPECT_EQ(can::Network_GetLastTx(name_, 0x101, last), StatusCode::TxFailed);
}

TEST_F(NetworkFrames, OneShotSendsEndTheRecord) {
  // Period 0 sends once, and the earlier registration is gone.
  ASSERT_EQ(can::Network_SendPeriodicTxFrame(name_, Frame(0x201, {1}), 10), StatusCode::OK);
  EXPECT_EQ(can::Network_SendPeriodicTxFrame(name_, Frame(0x201, {2}), 0), StatusCode::OK);
  canframe_t last;
  std::memset(&last, 0xEE, sizeof last);
  const canframe_t untouched = last;
  EXPECT_EQ(can::Network_GetLastTx(name_, 0x201, last), StatusCode::TxFailed);
  EXPECT_EQ(std::memcmp(&last, &untouched, sizeof last), 0);
  EXPECT_EQ(mgr_->GetPeriodicFrames().count(0x201), 0u);
  EXPECT_EQ(SentWithBytes(*bus_, 0x201, {2}).size(), 1u);

  ASSERT_EQ(can::Network_SendPeriodicTxFrame(name_, Frame(0x202, {1}), 10), StatusCode::OK);
  EXPECT_EQ(can::Network_SendTxFrame(name_, Frame(0x202, {3})), StatusCode::OK);
  EXPECT_EQ(can::Network_GetLastTx(name_, 0x202, last), StatusCode::TxFailed);
  EXPECT_EQ(mgr_->GetPeriodicFrames().count(0x202), 0u);
  EXPECT_EQ(SentWithBytes(*bus_, 0x202, {3}).size(), 1u);
}

TEST_F(NetworkFrames, IdsNeverRecordedAreNotRegistered) {
  // An update sends once and records nothing.
  EXPECT_EQ(can::Network_UpdatePeriodicTxFrame(name_, Frame(0x301, {9})), StatusCode::OK);
  EXPECT_EQ(SentWithBytes(*bus_, 0x301, {9}).size(), 1u);
  canframe_t last{};
  EXPECT_EQ(can::Network_GetLastTx(name_, 0x301, last), StatusCode::TxFailed);
  // A period change sends nothing; a stop is 0.
  EXPECT_FALSE(can::Network_ChangeTxPeriod(name_, 0x302, 10));
  EXPECT_EQ(can::Network_StopPeriodicTxFrame(name_, 0x303), StatusCode::OK);
  EXPECT_TRUE(bus_->SentWithId(0x302).empty());
  EXPECT_TRUE(bus_->SentWithId(0x303).empty());
  const PeriodicTable table = mgr_->GetPeriodicFrames();
  EXPECT_EQ(table.count(0x301) + table.count(0x302) + table.count(0x303), 0u);
}

TEST_F(NetworkFrames, RefusedFramesFailAndKeepTheCallersContents) {
  // A classic bus refuses more than 8 bytes.
  bus_->SetFD(false);
  const std::vector<uint8_t> twelve(12, 0x5A);
  EXPECT_EQ(can::Network_SendPeriodicTxFrame(name_, Frame(0x401, twelve), 10), StatusCode::TxFailed);
  canframe_t last{};
  ASSERT_EQ(can::Network_GetLastTx(name_, 0x401, last), StatusCode::OK);
  EXPECT_EQ(Payload(last), twelve);
  EXPECT_FALSE(can::Network_ChangeTxPeriod(name_, 0x401, 20));
  EXPECT_EQ(can::Network_UpdatePeriodicTxFrame(name_, Frame(0x401, std::vector<uint8_t>(9, 1))),
            StatusCode::TxFailed);
  ASSERT_EQ(can::Network_GetLastTx(name_, 0x401, last), StatusCode::OK);
  EXPECT_EQ(Payload(last), std::vector<uint8_t>(9, 1));
  EXPECT_EQ(mgr_->GetPeriodicFrames().count(0x401), 0u);
  EXPECT_EQ(can::Network_StopPeriodicTxFrame(name_, 0x401), StatusCode::OK);

  bus_->SetFD(true);
  bus_->FailSends(1);
  EXPECT_EQ(can::Network_SendTxFrame(name_, Frame(0x402, {1})), StatusCode::TxFailed);
}

TEST_F(NetworkFrames, ThreadPriorityIsNotSupported) {
  EXPECT_EQ(can::Network_SetEnableSignalSchedPriority(1, true), StatusCode::NotSupported);
  EXPECT_EQ(can::Network_SetEnableSignalSchedPriority(0, false), StatusCode::NotSupported);
}

// --- Received frames ---

class NetworkRxFrames : public NetworkFrames {
 protected:
  // Injects the frame and waits until the bus's cache holds it.
  void Receive(uint32_t arbId, const std::vector<uint8_t>& bytes, uint64_t hwUs, uint64_t swUs) {
    bus_->Inject(arbId, bytes, hwUs, swUs);
    ASSERT_TRUE(PollUntil([&] {
      canframe_t cached{};
      return mgr_->ReceiveMessage(arbId, cached) == 0 && cached.swTimestampUs == swUs;
    }));
  }
  TestClock clock_;
  const int64_t nowMs_ = clock_.NowNs() / 1'000'000;
};

TEST_F(NetworkRxFrames, AgeAndClockGapOfTheCachedFrame) {
  struct Case {
    uint32_t arbId;
    int64_t ageMs;
    int64_t hwMinusSwUs;
    uint32_t maxAgeMs;
    int32_t expected;
  };
  const Case cases[] = {
      {0x501, 40, 0, 20, StatusCode::CanMessageStale},
      {0x502, 20, 0, 20, StatusCode::OK},  // exactly the maximum age is not stale
      {0x503, 0, -11'000, 100, StatusCode::HwTimestampOutOfSync},
      {0x504, 0, 11'000, 100, StatusCode::HwTimestampOutOfSync},
      {0x505, 0, -10'999, 100, StatusCode::OK},
      {0x506, 40, -11'000, 20, StatusCode::CanMessageStale},  // the age is judged first
  };
  for (const Case& c : cases) {
    const uint64_t swUs = static_cast<uint64_t>(nowMs_ - c.ageMs) * 1000;
    const uint64_t hwUs = static_cast<uint64_t>(static_cast<int64_t>(swUs) + c.hwMinusSwUs);
    Receive(c.arbId, {7, static_cast<uint8_t>(c.arbId)}, hwUs, swUs);
    canframe_t frame{};
    EXPECT_EQ(can::Network_GetRxFrame(name_.c_str(), c.arbId, frame, c.maxAgeMs), c.expected) << c.arbId;
    EXPECT_EQ(Payload(frame), (std::vector<uint8_t>{7, static_cast<uint8_t>(c.arbId)}));
    EXPECT_EQ(frame.swTimestampUs, swUs);
    EXPECT_EQ(frame.hwTimestampUs, hwUs);
  }

  // All at once, an id never received among them: each answered as on its own.
  std::vector<uint32_t> ids{0x5FF};
  for (const Case& c : cases) ids.push_back(c.arbId);
  std::vector<canframe_t> frames(ids.size());
  std::vector<int32_t> statuses(ids.size(), 12345);
  NetworkStateManager::GetInstance().GetRxFrames(name_.c_str(), ids, frames.data(), statuses.data(), 20);
  for (size_t i = 0; i < ids.size(); ++i) {
    canframe_t alone{};
    EXPECT_EQ(statuses[i], can::Network_GetRxFrame(name_.c_str(), ids[i], alone, 20)) << ids[i];
    EXPECT_EQ(Payload(frames[i]), Payload(alone)) << ids[i];
    EXPECT_EQ(frames[i].arbId, alone.arbId);
    EXPECT_EQ(frames[i].swTimestampUs, alone.swTimestampUs);
    EXPECT_EQ(frames[i].hwTimestampUs, alone.hwTimestampUs);
  }
  EXPECT_EQ(statuses[0], StatusCode::RxTimeout);
}

TEST_F(NetworkRxFrames, MissingFramesAndNullBus) {
  canframe_t frame;
  std::memset(&frame, 0xEE, sizeof frame);
  EXPECT_EQ(can::Network_GetRxFrame(name_.c_str(), 0x5FF, frame, 100), StatusCode::RxTimeout);
  const canframe_t zero{};
  EXPECT_EQ(std::memcmp(&frame, &zero, sizeof frame), 0);

  std::memset(&frame, 0xEE, sizeof frame);
  const canframe_t untouched = frame;
  EXPECT_EQ(can::Network_GetRxFrame(nullptr, 0x5FF, frame, 100), StatusCode::InvalidParamValue);
  EXPECT_EQ(std::memcmp(&frame, &untouched, sizeof frame), 0);
}

TEST_F(NetworkFrames, WaitForRxFramesWaitsForEveryId) {
  EXPECT_EQ(can::Network_WaitForRxFrames(name_.c_str(), {}, 10), StatusCode::InvalidParamValue);
  EXPECT_EQ(can::Network_WaitForRxFrames(name_.c_str(), {0x601}, 20), StatusCode::RxTimeout);

  auto waited = std::async(std::launch::async, [&] {
    return can::Network_WaitForRxFrames(name_.c_str(), {0x602, 0x603}, 10000);
  });
  // Frames that came before the wait began do not count: inject until it ends.
  while (waited.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    bus_->Inject(0x602, {1});
    bus_->Inject(0x603, {2});
  }
  EXPECT_EQ(waited.get(), StatusCode::OK);
}

// --- Recovery of lost periodic tables ---

TEST(NetworkRecovery, LostTableIsRegisteredAgainFromThe41stPassOnePerPass) {
  AwayFromStartupEnd(60);
  const std::string name = "nsm-recovery";
  const auto bus = LoopbackTransport::Get().Bus(name);
  const auto mgr = Manager(name);  // new: its first poll answers -1
  PassRecorder<std::vector<uint32_t>> tables([mgr] { return Ids(mgr->GetPeriodicFrames()); });
  uint64_t first = 0;
  {
    auto hold = can::testing::HoldNetworkPasses();
    for (const uint32_t id : {0x12u, 0x10u, 0x11u}) {
      ASSERT_EQ(can::Network_SendPeriodicTxFrame(name, Frame(id, {static_cast<uint8_t>(id)}), 10), 0);
    }
    mgr->ClearPeriodicFrames();
    first = can::testing::NetworkPassCount();  // the bus is polled in pass first + 21
  }
  // Long after any send the scheduler had begun before the table was emptied.
  ASSERT_TRUE(tables.WaitFor(first + 30));
  bus->ClearSent();
  ASSERT_TRUE(tables.WaitFor(first + 45));
  for (const auto& [pass, ids] : tables.Records()) {
    if (pass <= first + 40) {
      EXPECT_TRUE(ids.empty()) << "pass " << pass - first;
    }
  }
  EXPECT_EQ(tables.At(first + 41), (std::vector<uint32_t>{0x10}));
  EXPECT_EQ(tables.At(first + 42), (std::vector<uint32_t>{0x10, 0x11}));
  EXPECT_EQ(tables.At(first + 43), (std::vector<uint32_t>{0x10, 0x11, 0x12}));
  EXPECT_EQ(tables.At(first + 45), (std::vector<uint32_t>{0x10, 0x11, 0x12}));

  // At the wire: back in ascending id order, with their bytes.
  std::vector<uint32_t> order;
  for (const SentFrame& frame : bus->Sent()) {
    if (std::find(order.begin(), order.end(), frame.arbId) == order.end()) order.push_back(frame.arbId);
    EXPECT_EQ(frame.data, (std::vector<uint8_t>{static_cast<uint8_t>(frame.arbId)}));
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{0x10, 0x11, 0x12}));
}

TEST(NetworkRecovery, FrameOperationsChangeTheCopiesWaitingForRecovery) {
  AwayFromStartupEnd(260);
  const std::string name = "nsm-recovery-50";
  const auto bus = LoopbackTransport::Get().Bus(name);
  const auto mgr = Manager(name);
  {
    auto hold = can::testing::HoldNetworkPasses();
    for (uint32_t id = 1; id <= 50; ++id) {
      ASSERT_EQ(can::Network_SendPeriodicTxFrame(name, Frame(id, {static_cast<uint8_t>(id), 0}), 10), 0);
    }
    mgr->ClearPeriodicFrames();
  }
  // The recovery has begun; ids 47 to 50 still wait for their turn.
  ASSERT_TRUE(PollUntil([&] { return mgr->GetPeriodicFrames().count(1) == 1; }));
  bus->ClearSent();
  EXPECT_EQ(can::Network_StopPeriodicTxFrame(name, 50), StatusCode::OK);
  EXPECT_EQ(can::Network_SendTxFrame(name, Frame(49, {49, 1})), StatusCode::OK);
  EXPECT_EQ(can::Network_UpdatePeriodicTxFrame(name, Frame(48, {48, 2})), StatusCode::OK);
  EXPECT_TRUE(can::Network_ChangeTxPeriod(name, 47, 25));
  ASSERT_LT(mgr->GetPeriodicFrames().size(), 40u) << "the recovery went too far before the operations";
  const uint64_t opsPass = can::testing::NetworkPassCount();

  // Every other id comes back; 48 and 47 as they were changed.
  ASSERT_TRUE(PollUntil([&] { return mgr->GetPeriodicFrames().size() == 48; }));
  // Two more seconds of passes: 49 and 50 never come back.
  ASSERT_TRUE(PollUntil([&] { return can::testing::NetworkPassCount() >= opsPass + 200; }, 60000));
  const PeriodicTable table = mgr->GetPeriodicFrames();
  EXPECT_EQ(table.size(), 48u);
  EXPECT_EQ(table.count(49) + table.count(50), 0u);
  EXPECT_EQ(Payload(table.at(48).frame), (std::vector<uint8_t>{48, 2}));
  EXPECT_EQ(table.at(48).periodMs, 10);
  EXPECT_EQ(table.at(47).periodMs, 25);
  EXPECT_EQ(Payload(table.at(47).frame), (std::vector<uint8_t>{47, 0}));
  EXPECT_TRUE(bus->SentWithId(50).empty());
  const std::vector<SentFrame> sent49 = bus->SentWithId(49);
  ASSERT_EQ(sent49.size(), 1u);
  EXPECT_EQ(sent49[0].data, (std::vector<uint8_t>{49, 1}));
  const std::vector<SentFrame> sent48 = bus->SentWithId(48);
  ASSERT_FALSE(sent48.empty());
  EXPECT_EQ(sent48.back().data, (std::vector<uint8_t>{48, 2}));
}

// A frame the bus refuses for good (16 bytes on a classic bus) stays waiting,
// but the frames above it still come back, one per pass.
TEST(NetworkRecovery, AFrameTheBusRefusesDoesNotHoldUpTheOthers) {
  AwayFromStartupEnd(80);
  const std::string name = "nsm-recovery-refused";
  const auto bus = LoopbackTransport::Get().Bus(name);
  bus->SetFD(false);
  const auto mgr = Manager(name);
  {
    auto hold = can::testing::HoldNetworkPasses();
    EXPECT_EQ(can::Network_SendPeriodicTxFrame(name, Frame(0x10, std::vector<uint8_t>(16, 1)), 10),
              StatusCode::TxFailed);
    ASSERT_EQ(can::Network_SendPeriodicTxFrame(name, Frame(0x11, {0x11}), 10), 0);
    ASSERT_EQ(can::Network_SendPeriodicTxFrame(name, Frame(0x12, {0x12}), 10), 0);
    mgr->ClearPeriodicFrames();
  }
  ASSERT_TRUE(PollUntil([&] { return Ids(mgr->GetPeriodicFrames()) == std::vector<uint32_t>{0x11, 0x12}; }));
  EXPECT_TRUE(bus->SentWithId(0x10).empty());
}

// --- Start-up end and the final stop, each in a fresh process ---

TEST(NetworkStartup, ThePass300CompletesStartUpAndRegistersEveryBusAgain) {
  const auto child = RunTestInChild("NetworkStartup.DISABLED_InFreshProcess");
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

TEST(NetworkStartup, DISABLED_InFreshProcess) {
  const std::string complete = "[tarvane] Library initialization is complete.\n\t\n";
  CapturedOutput err(STDERR_FILENO);
  // Buses 1 to 3 are never lost; bus 4 recovers after its first poll.
  const std::vector<std::string> names = {"nsm-start-1", "nsm-start-2", "nsm-start-3", "nsm-start-4"};
  std::vector<std::shared_ptr<BusMgr>> mgrs;
  for (const std::string& name : names) mgrs.push_back(Manager(name));
  struct Seen {
    std::string err;
    std::vector<size_t> tableSizes;
  };
  PassRecorder<Seen> seen([&] {
    Seen now{err.Text(), {}};
    for (const auto& mgr : mgrs) now.tableSizes.push_back(mgr->GetPeriodicFrames().size());
    return now;
  });
  auto arbId = [](size_t b, uint32_t id) { return static_cast<uint32_t>(0x100 * (b + 1) + id); };
  {
    auto hold = can::testing::HoldNetworkPasses();
    ASSERT_LT(can::testing::NetworkPassCount(), 100u);
    for (size_t b = 0; b < names.size(); ++b) {
      // Polls of buses 1 to 3 answer 0 from the first on.
      if (b < 3) {
        ASSERT_EQ(mgrs[b]->GetTxSchedulerStatus(), -1);
      }
      for (uint32_t id = 1; id <= 3; ++id) {
        ASSERT_EQ(can::Network_SendPeriodicTxFrame(names[b], Frame(arbId(b, id), {static_cast<uint8_t>(id)}), 10), 0);
        mgrs[b]->StopPeriodicMessage(arbId(b, id));  // gone from the bus, still recorded
      }
    }
  }
  // Bus 4 got its frames back after its first poll; take them away again.
  ASSERT_TRUE(seen.WaitFor(150));
  EXPECT_EQ(mgrs[3]->GetPeriodicFrames().size(), 3u);
  for (uint32_t id = 1; id <= 3; ++id) mgrs[3]->StopPeriodicMessage(arbId(3, id));

  ASSERT_TRUE(seen.WaitFor(305));
  EXPECT_EQ(seen.At(299).err, "");
  EXPECT_EQ(seen.At(299).tableSizes, (std::vector<size_t>{0, 0, 0, 0}));
  EXPECT_EQ(seen.At(300).err, complete);
  EXPECT_EQ(seen.At(300).tableSizes, (std::vector<size_t>{0, 0, 0, 0}));
  EXPECT_EQ(seen.At(301).tableSizes, (std::vector<size_t>{1, 1, 1, 0}));
  EXPECT_EQ(seen.At(302).tableSizes, (std::vector<size_t>{2, 2, 2, 0}));
  EXPECT_EQ(seen.At(303).tableSizes, (std::vector<size_t>{3, 3, 3, 0}));
  EXPECT_EQ(seen.At(305).err, complete);
  EXPECT_EQ(seen.At(305).tableSizes, (std::vector<size_t>{3, 3, 3, 0}));
  EXPECT_EQ(Ids(mgrs[1]->GetPeriodicFrames()), (std::vector<uint32_t>{0x201, 0x202, 0x203}));
}

TEST(NetworkShutdown, DisposeLogsTheShutdownOnce) {
  const auto child = RunTestInChild("NetworkShutdown.DISABLED_InFreshProcess");
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
  EXPECT_EQ(child.err, "");  // the child read its own standard error; nothing followed
}

TEST(NetworkShutdown, DISABLED_InFreshProcess) {
  CapturedOutput err(STDERR_FILENO);
  NetworkStateManager::DisposeInstance();  // no instance yet: nothing
  EXPECT_EQ(err.Text(), "");

  const std::string name = "nsm-dispose";
  const auto bus = LoopbackTransport::Get().Bus(name);
  ASSERT_EQ(can::Network_SendPeriodicTxFrame(name, Frame(0x701, {1}), 10), StatusCode::OK);
  ASSERT_TRUE(PollUntil([] { return can::testing::NetworkPassCount() > 0; }));

  NetworkStateManager::DisposeInstance();
  EXPECT_EQ(err.Text(), "[tarvane] Library shutdown cleanly\n\t\n");
  NetworkStateManager::DisposeInstance();
  EXPECT_EQ(err.Text(), "[tarvane] Library shutdown cleanly\n\t\n");

  // The registry is empty, the bus keeps its periodic frame, no pass runs.
  const uint64_t passes = can::testing::NetworkPassCount();
  canframe_t last{};
  EXPECT_EQ(can::Network_GetLastTx(name, 0x701, last), StatusCode::TxFailed);
  EXPECT_EQ(Manager(name)->GetPeriodicFrames().count(0x701), 1u);
  const size_t sent = bus->SentCount();
  ASSERT_TRUE(bus->WaitForSent(sent + 5, kWaitMs));  // 50 ms of the bus's own scheduler
  EXPECT_EQ(can::testing::NetworkPassCount(), passes);
  // Frame operations still work on the stopped instance.
  EXPECT_EQ(can::Network_SendPeriodicTxFrame(name, Frame(0x702, {2}), 10), StatusCode::OK);
  ASSERT_EQ(can::Network_GetLastTx(name, 0x702, last), StatusCode::OK);
}

}  // namespace
