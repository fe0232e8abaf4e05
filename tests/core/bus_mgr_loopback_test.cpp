// Per-bus manager cases that need what only the loopback transport scripts (a
// classic bus, a driver counting its calls) or that need no bus at all.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "core/bus_mgr.hpp"
#include "tarvane/status_code.hpp"
#include "tests/core/bus_mgr_helpers.hpp"
#include "tests/support/loopback.hpp"

namespace {

using qorv::tarvane::StatusCode;
using qorv::tarvane::loopback::LoopbackBus;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::loopback::MakeFrame;
using qorv::tarvane::loopback::SentFrame;
using qorv::tarvane::platform::can::BusTransport;
using qorv::tarvane::platform::can::canframe_t;
using qorv::tarvane::platform::can::CANDriver;
using qorv::tarvane::platform::canutil::BusMgr;
using qorv::tarvane::platform::canutil::PeriodicTable;
using namespace qorv::tarvane::testing::bus_mgr;

// Adds each comparison as 0 or 1, so an id that was never sent gives 0.
size_t CountId(const std::vector<SentFrame>& sent, uint32_t arbId) {
  size_t n = 0;
  for (const SentFrame& frame : sent) n += frame.arbId == arbId;
  return n;
}

// A manager of its own on the loopback wire of bus "mgr".
class BusMgrLoopbackOnly : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loopback is one object shared with the other tests of the program, so whatever an
    // earlier test left on it has to go before the bus is looked up.
    loopback_.Reset();
    bus_ = loopback_.Bus("mgr");
    mgr_ = std::make_unique<BusMgr>(loopback_.NewTransport(bus_), &loopback_.Driver());
  }
  void TearDown() override {
    // The manager goes first: it works on a transport and a driver that belong to the loopback,
    // and its threads must have ended before that is reset.
    mgr_.reset();
    loopback_.Reset();
  }

  // Compares with >= because a periodic frame may be sent several times between two checks, and an
  // exact count could be missed. The count covers everything on the bus's sent list, so callers
  // wanting new sends add to an earlier count.
  bool WaitForIdCount(uint32_t arbId, size_t n) {
    return bus_->WaitUntil([&](const std::vector<SentFrame>& sent) { return CountId(sent, arbId) >= n; }, kWaitMs);
  }

  LoopbackTransport& loopback_ = LoopbackTransport::Get();
  std::shared_ptr<LoopbackBus> bus_;
  std::unique_ptr<BusMgr> mgr_;
};

TEST_F(BusMgrLoopbackOnly, AClassicBusRefusesFramesAbove8BytesAndKeepsItsTable) {
  // The manager already exists here, so the change to a classic bus has to take effect on a
  // running one.
  bus_->SetFD(false);
  const std::vector<uint8_t> bytes = Bytes(64, 0x30);
  // This is the table entry the refused calls below must leave alone: 8 bytes, 0x30 to 0x37, every
  // 5 ms.
  ASSERT_EQ(mgr_->SendPeriodicMessage(0x300, bytes.data(), 8, 5), 0);
  ASSERT_TRUE(WaitForIdCount(0x300, 1));

  struct Case {
    const char* what;
    std::function<int32_t()> send;
  };
  // The calls on 0x300 would replace or end the running entry if they were accepted, and the one
  // on 0x301 would add a second. Length 9 is the first one above the limit.
  const Case refused[] = {
      {"periodic 16", [&] { return mgr_->SendPeriodicMessage(0x300, bytes.data(), 16, 5); }},
      {"periodic new id 9", [&] { return mgr_->SendPeriodicMessage(0x301, bytes.data(), 9, 5); }},
      {"one-shot 20", [&] { return mgr_->SendMessage(0x300, bytes.data(), 20); }},
      {"period 0, 64", [&] { return mgr_->SendPeriodicMessage(0x300, bytes.data(), 64, 0); }},
      {"direct 200", [&] { return mgr_->SendFrame(0x302, bytes.data(), 200); }},
  };
  for (const Case& c : refused) EXPECT_EQ(c.send(), StatusCode::TxFailed) << c.what;

  // The 8-byte periodic frame runs on unchanged; nothing longer reached the wire.
  const size_t before = bus_->SentWithId(0x300).size();
  // The count was taken after the refusals, so two further sends show the entry still being
  // scheduled, not just a send that was already under way.
  ASSERT_TRUE(WaitForIdCount(0x300, before + 2));
  // Looks at the whole sent list, including what went out while the calls were refused. It has to
  // run before 0x303 is sent below, as it accepts no id but 0x300.
  for (const SentFrame& frame : bus_->Sent()) {
    EXPECT_EQ(frame.arbId, 0x300u);
    EXPECT_EQ(frame.data, Bytes(8, 0x30));
  }
  // One entry means that 0x301 was not added and 0x300 was not dropped.
  EXPECT_EQ(mgr_->GetPeriodicFrames().size(), 1u);

  // Up to 8 bytes pass.
  EXPECT_EQ(mgr_->SendMessage(0x303, bytes.data(), 8), 0);
  // Read without waiting: on the loopback a one-shot frame is on the list by the time the send
  // returns.
  EXPECT_EQ(bus_->SentWithId(0x303).size(), 1u);
}

// Fails each call that has no transport and counts the calls, so a test can tell a send that
// failed in the driver from one that never got there.
class CountingDriver final : public CANDriver {
 public:
  // Atomic because a manager may call its driver from its own threads while the test reads the
  // counts.
  std::atomic<int> sends{0};
  std::atomic<int> receives{0};
  void GetBusStatus(float&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, int32_t&, BusTransport*) override {}
  int32_t SendFrame(uint32_t, const uint8_t*, uint8_t, BusTransport* transport) override {
    ++sends;
    return transport != nullptr ? 0 : -1;
  }
  uint16_t GetRxBatchSize() override { return 1; }
  int32_t ReceiveFrames(canframe_t*, uint32_t, uint32_t& count, int32_t, BusTransport*) override {
    ++receives;
    count = 0;
    return -1;
  }
};

TEST(BusMgrWithoutTransport, SendsFailReceivesFindNothingAndNoThreadRuns) {
  CountingDriver driver;
  // Taken before the manager exists, so the comparison inside the block shows any thread its
  // constructor starts.
  const size_t threads = ThreadCount();
  {
    BusMgr mgr(nullptr, &driver);
    EXPECT_EQ(ThreadCount(), threads);
    const std::vector<uint8_t> bytes = Bytes(8, 0);
    EXPECT_EQ(mgr.SendMessage(0x10, bytes.data(), 8), -1);
    // Period 0 makes this a one-shot send, so it reaches the driver and returns the driver's -1.
    EXPECT_EQ(mgr.SendPeriodicMessage(0x11, bytes.data(), 8, 0), -1);
    // A real period only stores the entry, which succeeds although no thread is there to send it.
    EXPECT_EQ(mgr.SendPeriodicMessage(0x12, bytes.data(), 8, 1), 0);
    EXPECT_EQ(mgr.GetPeriodicFrames().size(), 1u);
    canframe_t out{};
    EXPECT_EQ(mgr.ReceiveMessage(0x12, out), StatusCode::RxTimeout);
    EXPECT_EQ(mgr.WaitForMessages({0x12}, 0), StatusCode::RxTimeout);
    EXPECT_EQ(mgr.SetRxSchedPriority(1, true), StatusCode::NotSupported);
    EXPECT_EQ(mgr.SetTxSchedPriority(1, false), StatusCode::NotSupported);
    EXPECT_TRUE(mgr.IsFD());
  }
  // Read after the manager is destroyed, so a send made during its destruction would be counted
  // too.
  EXPECT_EQ(driver.sends.load(), 2);  // the two one-shots; the periodic frame never
  EXPECT_EQ(driver.receives.load(), 0);
}

TEST(BusMgrThreads, ATransportStartsTwoThreadsAndStoppingJoinsThemAndEmptiesTheTables) {
  LoopbackTransport& loopback = LoopbackTransport::Get();
  loopback.Reset();
  const auto bus = loopback.Bus("threads");
  const size_t threads = ThreadCount();
  auto mgr = std::make_unique<BusMgr>(loopback.NewTransport(bus), &loopback.Driver());
  // Polled, as the task list may lag behind a thread's start or end.
  EXPECT_TRUE(ThreadCountBecomes(threads + 2));
  EXPECT_EQ(mgr->SetRxSchedPriority(1, true), StatusCode::NotSupported);

  const uint8_t b = 1;
  // From here to the injected frame, the test puts one entry into each of the periodic table, the
  // sessions and the cache, so that the checks after StopThreads have something to find missing.
  ASSERT_EQ(mgr->SendPeriodicMessage(0x20, &b, 1, 1000), 0);
  uint32_t handle = 0;
  ASSERT_EQ(mgr->OpenStreamSession(&handle, 0, 0, 4), 0);
  bus->Inject(0x21, {1});
  // Without this wait the frame might not be cached before the stop, and the later RxTimeout would
  // prove nothing.
  ASSERT_TRUE(WaitForCached(*mgr, 0x21, [](const canframe_t&) { return true; }));

  mgr->StopThreads();
  EXPECT_TRUE(ThreadCountBecomes(threads));
  canframe_t out{};
  EXPECT_EQ(mgr->ReceiveMessage(0x21, out), StatusCode::RxTimeout);
  EXPECT_TRUE(mgr->GetPeriodicFrames().empty());
  uint32_t count = 0;
  // The handle was valid until the stop, so InvalidHandle shows that the session itself is gone,
  // not merely its frames.
  EXPECT_EQ(mgr->ReadStreamSession(handle, &out, 1, &count), StatusCode::InvalidHandle);

  // Destroys a manager whose threads have already been stopped; after that no transport may be
  // left alive on the bus.
  mgr.reset();
  EXPECT_EQ(bus->LiveTransports(), 0);
  loopback.Reset();
}

}  // namespace
