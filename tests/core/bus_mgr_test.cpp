// The per-bus manager's suite, run on the bus bench of the test program it is
// linked into: the loopback transport, or the hardware build's driver and
// adapter connection over one scripted adapter. Cases that need what only the
// loopback scripts are in bus_mgr_loopback_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "core/bus_mgr.hpp"
#include "tarvane/status_code.hpp"
#include "tests/core/bus_mgr_helpers.hpp"
#include "tests/support/bus_bench.hpp"
#include "tests/support/test_clock.hpp"

namespace {

using qorv::tarvane::StatusCode;
using qorv::tarvane::platform::can::canframe_t;
using qorv::tarvane::platform::canutil::BusMgr;
using qorv::tarvane::platform::canutil::PeriodicTable;
using qorv::tarvane::testing::BenchSentFrame;
using qorv::tarvane::testing::BusBench;
using qorv::tarvane::testing::TestClock;
using namespace qorv::tarvane::testing::bus_mgr;
using SentFrame = BenchSentFrame;

constexpr uint32_t kWitness = 0x7FF;  // a frame whose sends show that scheduler passes ran
constexpr uint32_t kRecordId = BusMgr::kAdapterRecordId;
constexpr uint32_t kMarker = 0x7F0;

size_t CountId(const std::vector<SentFrame>& sent, uint32_t arbId) {
  size_t n = 0;
  for (const SentFrame& frame : sent) n += frame.arbId == arbId;
  return n;
}

canframe_t MakeFrame(uint32_t arbId, const std::vector<uint8_t>& data, uint64_t hwUs, uint64_t swUs) {
  canframe_t frame{};
  frame.arbId = arbId;
  frame.len = static_cast<uint8_t>(data.size());
  std::memcpy(frame.data, data.data(), data.size());
  frame.hwTimestampUs = hwUs;
  frame.swTimestampUs = swUs;
  return frame;
}

// Returns once every frame injected before the call has reached the cache, the
// waiters and the sessions: a marker frame is cached only after the batches
// before it were handled whole, and a second marker only after the first's batch.
bool Settle(BusMgr& mgr, BusBench& bus) {
  static std::atomic<uint8_t> round{0};
  for (int i = 0; i < 2; ++i) {
    const uint8_t tag = ++round;
    bus.Inject(kMarker, {tag});
    if (!WaitForCached(mgr, kMarker, [&](const canframe_t& f) { return f.data[0] == tag; })) return false;
  }
  return true;
}

// A manager of its own on the bench's bus.
class BusMgrTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    bench_ = qorv::tarvane::testing::MakeBusBench();
    bus_ = bench_.get();
    mgr_ = bench_->NewManager();
  }
  void TearDown() override {
    mgr_.reset();
    bench_.reset();
  }

  bool WaitForIdCount(uint32_t arbId, size_t n) {
    return bus_->WaitUntil([&](const std::vector<SentFrame>& sent) { return CountId(sent, arbId) >= n; }, kWaitMs);
  }
  // Waits for the witness's next send: a scheduler pass ran after this call.
  bool WaitForPass() { return WaitForIdCount(kWitness, CountId(bus_->Sent(), kWitness) + 1); }
  void RegisterWitness(int32_t periodMs) {
    const uint8_t w = 0xEE;
    ASSERT_EQ(mgr_->SendPeriodicMessage(kWitness, &w, 1, periodMs), 0);
  }

  std::unique_ptr<BusBench> bench_;
  BusBench* bus_ = nullptr;
  std::unique_ptr<BusMgr> mgr_;
};

TEST_P(BusMgrTest, PeriodicFrameGoesOutEveryWholePeriodAndAReRegistrationCountsFromTheLastSend) {
  TestClock clock;
  const int64_t t0 = clock.NowNs();
  const std::vector<uint8_t> first = Bytes(8, 0x10);
  const std::vector<uint8_t> second = Bytes(8, 0x50);

  ASSERT_EQ(mgr_->SendPeriodicMessage(0x123, first.data(), 8, 10), 0);
  ASSERT_TRUE(WaitForIdCount(0x123, 1));  // the next pass, with the clock standing still
  RegisterWitness(1);
  // Its first send: with the clock standing still it is not due again, so a
  // wait for "one more than now" could miss a send made before the count.
  ASSERT_TRUE(WaitForIdCount(kWitness, 1));

  // The witness (period 1) shows each step's pass; 0x123 is due only after 10 whole ms.
  const auto stepAndPass = [&](int64_t ms) {
    const size_t before = CountId(bus_->Sent(), kWitness);  // not due again before the step
    clock.AdvanceMs(ms);
    return WaitForIdCount(kWitness, before + 1);
  };
  ASSERT_TRUE(stepAndPass(9));
  EXPECT_EQ(bus_->SentWithId(0x123).size(), 1u);
  ASSERT_TRUE(stepAndPass(1));
  EXPECT_EQ(bus_->SentWithId(0x123).size(), 2u);

  // Period 50 and new bytes: nothing at once, the new bytes 50 ms after the last send.
  ASSERT_EQ(mgr_->SendPeriodicMessage(0x123, second.data(), 8, 50), 0);
  ASSERT_TRUE(stepAndPass(1));
  ASSERT_TRUE(stepAndPass(48));
  EXPECT_EQ(bus_->SentWithId(0x123).size(), 2u);
  ASSERT_TRUE(stepAndPass(1));

  const std::vector<SentFrame> sent = bus_->SentWithId(0x123);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].data, first);
  EXPECT_EQ(sent[1].data, first);
  EXPECT_EQ(sent[2].data, second);
  EXPECT_EQ(sent[0].timeNs, t0);
  EXPECT_EQ(sent[1].timeNs, t0 + 10'000'000);
  EXPECT_EQ(sent[2].timeNs, t0 + 60'000'000);
}

TEST_P(BusMgrTest, OneShotSendEndsThePeriodicTransmission) {
  const std::vector<uint8_t> periodic = Bytes(8, 0x01);
  const std::vector<uint8_t> once = Bytes(8, 0xA0);
  const std::vector<std::function<int32_t()>> oneShots = {
      [&] { return mgr_->SendMessage(0x123, once.data(), 8); },
      [&] { return mgr_->SendPeriodicMessage(0x123, once.data(), 8, 0); },
  };
  RegisterWitness(5);
  for (size_t c = 0; c < oneShots.size(); ++c) {
    SCOPED_TRACE(c);
    bus_->ClearSent();
    ASSERT_EQ(mgr_->SendPeriodicMessage(0x123, periodic.data(), 8, 10), 0);
    ASSERT_TRUE(WaitForIdCount(0x123, 2));
    ASSERT_EQ(oneShots[c](), 0);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(WaitForPass());  // at least 15 ms of passes

    const std::vector<SentFrame> sent = bus_->SentWithId(0x123);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().data, once);  // nothing periodic after it
    size_t onceCount = 0;
    for (const SentFrame& frame : sent) onceCount += frame.data == once;
    EXPECT_EQ(onceCount, 1u);
    EXPECT_TRUE(mgr_->GetPeriodicFrames().count(0x123) == 0);
  }
}

TEST_P(BusMgrTest, PayloadsAreCutTo64BytesAndNullDataSendsNone) {
  const std::vector<uint8_t> big = Bytes(200, 0);
  ASSERT_EQ(mgr_->SendPeriodicMessage(0x201, big.data(), 80, 1000), 0);
  ASSERT_EQ(mgr_->SendPeriodicMessage(0x202, nullptr, 8, 1000), 0);
  ASSERT_EQ(mgr_->SendMessage(0x203, big.data(), 200), 0);
  ASSERT_EQ(mgr_->SendFrame(0x204, big.data(), 200), 0);
  // Each bench shows a frame once it reached its wire (the adapter's only after
  // its transfer), one-shot frames included.
  for (const uint32_t id : {0x201u, 0x202u, 0x203u, 0x204u}) ASSERT_TRUE(WaitForIdCount(id, 1)) << id;

  EXPECT_EQ(mgr_->GetPeriodicFrames().at(0x201).frame.len, 64);
  EXPECT_EQ(bus_->SentWithId(0x201)[0].data, Bytes(64, 0));
  EXPECT_EQ(mgr_->GetPeriodicFrames().at(0x202).frame.len, 0);
  EXPECT_TRUE(bus_->SentWithId(0x202)[0].data.empty());
  EXPECT_EQ(bus_->SentWithId(0x203).at(0).data, Bytes(64, 0));
  EXPECT_EQ(bus_->SentWithId(0x204).at(0).data, Bytes(64, 0));
}

TEST_P(BusMgrTest, ReceiveMessageGivesTheLatestFrameWithBothTimeStamps) {
  canframe_t untouched;
  std::memset(&untouched, 0x5A, sizeof untouched);
  canframe_t out = untouched;
  EXPECT_EQ(mgr_->ReceiveMessage(0x400, out), StatusCode::RxTimeout);
  EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);

  bus_->Inject(0x400, {1, 2, 3}, 111, 222);
  ASSERT_TRUE(WaitForCached(*mgr_, 0x400, [](const canframe_t&) { return true; }));
  ASSERT_EQ(mgr_->ReceiveMessage(0x400, out), 0);
  EXPECT_EQ(out.arbId, 0x400u);
  EXPECT_EQ(out.len, 3);
  EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + 3), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(out.hwTimestampUs, 111u);
  EXPECT_TRUE(bus_->SystemStampMatches(out.swTimestampUs, 222)) << out.swTimestampUs;

  bus_->Inject(0x400, Bytes(64, 7), 333, 444);
  ASSERT_TRUE(WaitForCached(*mgr_, 0x400, [](const canframe_t& f) { return f.hwTimestampUs == 333; }));
  ASSERT_EQ(mgr_->ReceiveMessage(0x400, out), 0);
  EXPECT_EQ(out.len, 64);
  EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + 64), Bytes(64, 7));
  EXPECT_TRUE(bus_->SystemStampMatches(out.swTimestampUs, 444)) << out.swTimestampUs;

  out = untouched;
  EXPECT_EQ(mgr_->ReceiveMessage(0x401, out), StatusCode::RxTimeout);
  EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
}

TEST_P(BusMgrTest, ABatchOfFramesReachesCacheWaitersAndSessionsInOrder) {
  uint32_t handle = 0;
  ASSERT_EQ(mgr_->OpenStreamSession(&handle, 0, 0, 64), 0);
  EXPECT_EQ(handle, 900u);
  uint32_t filtered = 0;
  ASSERT_EQ(mgr_->OpenStreamSession(&filtered, 0x510, 0x7F0, 64), 0);
  EXPECT_EQ(filtered, 901u);

  // 40 frames arriving together.
  std::vector<canframe_t> frames;
  for (uint32_t i = 0; i < 40; ++i) frames.push_back(MakeFrame(0x500 + i % 32, {static_cast<uint8_t>(i)}, i, i));
  bus_->Inject(frames.data(), frames.size());

  std::vector<canframe_t> all(64);
  uint32_t got = 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
  while (got < 40 && Clock::now() < deadline) {
    uint32_t count = 0;
    ASSERT_EQ(mgr_->ReadStreamSession(handle, all.data() + got, 64 - got, &count), 0);
    got += count;
    if (count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(got, 40u);
  for (uint32_t i = 0; i < 40; ++i) {
    EXPECT_EQ(all[i].arbId, 0x500 + i % 32) << i;
    EXPECT_EQ(all[i].data[0], i) << i;
  }
  // The cache keeps the latest of each id.
  canframe_t latest{};
  ASSERT_EQ(mgr_->ReceiveMessage(0x501, latest), 0);
  EXPECT_EQ(latest.data[0], 33);

  uint32_t count = 0;
  ASSERT_EQ(mgr_->ReadStreamSession(filtered, all.data(), 64, &count), 0);
  ASSERT_EQ(count, 16u);  // 0x510-0x51F; the second round (0x500-0x507) does not match
  EXPECT_EQ(all[0].arbId, 0x510u);
  EXPECT_EQ(all[15].arbId, 0x51Fu);

  mgr_->CloseStreamSession(handle);
  EXPECT_EQ(mgr_->ReadStreamSession(handle, all.data(), 64, &count), StatusCode::InvalidHandle);
}

TEST_P(BusMgrTest, WaitForMessagesCountsOnlyFramesArrivingAfterTheCall) {
  EXPECT_EQ(mgr_->WaitForMessages({}, 100), StatusCode::InvalidParamValue);

  // An injector keeps sending the ids until the wait has ended, so some arrive after it began.
  const auto waitWhileInjecting = [&](std::vector<uint32_t> ids, uint16_t timeoutMs) {
    std::atomic<bool> done{false};
    std::thread injector([&] {
      while (!done.load()) {
        for (uint32_t id : ids) bus_->Inject(id, {1});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const int32_t result = mgr_->WaitForMessages({0x600, 0x601}, timeoutMs);
    done = true;
    injector.join();
    return result;
  };
  EXPECT_EQ(waitWhileInjecting({0x600, 0x601}, 5000), 0);
  // Frames of the first injector still on their way would count for the next wait.
  ASSERT_TRUE(Settle(*mgr_, *bus_));
  EXPECT_EQ(waitWhileInjecting({0x601}, 100), StatusCode::RxTimeout);  // one of the two never comes

  // Both cached already, and nothing new: a time-out.
  ASSERT_TRUE(Settle(*mgr_, *bus_));
  canframe_t out{};
  ASSERT_EQ(mgr_->ReceiveMessage(0x600, out), 0);
  ASSERT_EQ(mgr_->ReceiveMessage(0x601, out), 0);
  EXPECT_EQ(mgr_->WaitForMessages({0x600, 0x601}, 50), StatusCode::RxTimeout);
}

TEST_P(BusMgrTest, AdapterRecordsAreKeptFor500MsAndNeverReachTheTraffic) {
  TestClock clock;
  uint8_t record[32];
  std::memset(record, 0x5A, sizeof record);
  EXPECT_EQ(mgr_->GetNexivoInfo(record), StatusCode::RxTimeout);  // none yet
  uint32_t session = 0;
  ASSERT_EQ(mgr_->OpenStreamSession(&session, 0, 0, 256), 0);

  // A waiter for the record id sees nothing while records keep arriving.
  std::atomic<bool> done{false};
  std::thread injector([&] {
    while (!done.load()) {
      bus_->Inject(kRecordId, Bytes(40, 0), 1, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_EQ(mgr_->WaitForMessages({kRecordId}, 100), StatusCode::RxTimeout);
  done = true;
  injector.join();
  ASSERT_TRUE(Settle(*mgr_, *bus_));

  canframe_t out{};
  EXPECT_EQ(mgr_->ReceiveMessage(kRecordId, out), StatusCode::RxTimeout);
  std::vector<canframe_t> seen(256);
  uint32_t count = 0;
  ASSERT_EQ(mgr_->ReadStreamSession(session, seen.data(), 256, &count), 0);
  ASSERT_EQ(count, 2u);  // the two markers only
  for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(seen[i].arbId, kMarker);

  // The first 32 bytes, from 0 to 500 ms of age.
  ASSERT_EQ(mgr_->GetNexivoInfo(record), 0);
  EXPECT_EQ(std::vector<uint8_t>(record, record + 32), Bytes(32, 0));
  clock.AdvanceMs(500);
  std::memset(record, 0x5A, sizeof record);
  ASSERT_EQ(mgr_->GetNexivoInfo(record), 0);
  EXPECT_EQ(std::vector<uint8_t>(record, record + 32), Bytes(32, 0));
  clock.AdvanceMs(1);
  std::memset(record, 0x5A, sizeof record);
  EXPECT_EQ(mgr_->GetNexivoInfo(record), StatusCode::RxTimeout);
  EXPECT_EQ(std::vector<uint8_t>(record, record + 32), std::vector<uint8_t>(32, 0x5A));

  // A shorter record replaces the whole one: the rest is zero.
  bus_->Inject(kRecordId, {0xA1, 0xA2, 0xA3}, 1, 1);
  ASSERT_TRUE(Settle(*mgr_, *bus_));
  ASSERT_EQ(mgr_->GetNexivoInfo(record), 0);
  std::vector<uint8_t> expected(32, 0);
  expected[0] = 0xA1;
  expected[1] = 0xA2;
  expected[2] = 0xA3;
  EXPECT_EQ(std::vector<uint8_t>(record, record + 32), expected);
  EXPECT_EQ(mgr_->GetNexivoInfo(nullptr), StatusCode::InvalidParamValue);
}

TEST_P(BusMgrTest, SchedulerStatusReportsALostTableOnce) {
  EXPECT_EQ(mgr_->GetTxSchedulerStatus(), -1);
  EXPECT_EQ(mgr_->GetTxSchedulerStatus(), 0);
  const uint8_t b = 1;
  ASSERT_EQ(mgr_->SendPeriodicMessage(0x10, &b, 1, 10), 0);
  EXPECT_EQ(mgr_->ClearPeriodicFrames(), 0);
  EXPECT_TRUE(mgr_->GetPeriodicFrames().empty());
  EXPECT_EQ(mgr_->GetTxSchedulerStatus(), -1);
  EXPECT_EQ(mgr_->GetTxSchedulerStatus(), 0);
}

TEST(BusMgrTables, MergeAddsMissingIdsAndKeepsTheManagersOwn) {
  BusMgr mgr(nullptr, nullptr);  // no threads: the table stays as set
  const std::vector<uint8_t> own = Bytes(4, 0x20);
  ASSERT_EQ(mgr.SendPeriodicMessage(2, own.data(), 4, 20), 0);

  PeriodicTable table;
  table[1].frame = MakeFrame(1, Bytes(3, 0x10), 0, 0);
  table[1].periodMs = 30;
  table[1].lastSentNs = 777;
  table[2].frame = MakeFrame(2, Bytes(8, 0x90), 0, 0);
  table[2].periodMs = 40;
  mgr.MergePeriodicFrames(table);

  const PeriodicTable merged = mgr.GetPeriodicFrames();
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged.at(1).periodMs, 30);
  EXPECT_EQ(merged.at(1).lastSentNs, 777);
  EXPECT_EQ(merged.at(1).frame.len, 3);
  EXPECT_EQ(merged.at(2).periodMs, 20);
  EXPECT_EQ(merged.at(2).frame.len, 4);
  EXPECT_EQ(std::vector<uint8_t>(merged.at(2).frame.data, merged.at(2).frame.data + 4), own);
  EXPECT_EQ(merged.at(2).frame.arbId, 2u);
}

// Counts the driver calls of a manager without transport.
INSTANTIATE_TEST_SUITE_P(Bench, BusMgrTest, ::testing::Values(qorv::tarvane::testing::BusBenchName()),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
