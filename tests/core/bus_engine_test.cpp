#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/bus_engine.hpp"
#include "core/transport_factory.hpp"
#include "tarvane/status_code.hpp"
#include "tests/support/loopback.hpp"

namespace {

using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::loopback::SentFrame;
using qorv::tarvane::platform::ActiveTransport;
using qorv::tarvane::platform::canutil::BusEngine;
using qorv::tarvane::platform::canutil::BusMgr;

constexpr int kWaitMs = 5000;

size_t CountId(const std::vector<SentFrame>& sent, uint32_t arbId) {
  size_t n = 0;
  for (const SentFrame& frame : sent) n += frame.arbId == arbId;
  return n;
}

class BusEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { loopback_.Reset(); }
  void TearDown() override { loopback_.Reset(); }

  LoopbackTransport& loopback_ = LoopbackTransport::Get();
  BusEngine& engine_ = ActiveTransport().Engine();
};

TEST_F(BusEngineTest, TheLoopbackIsTheActiveTransportAndAnswersAsTheHardwareBuild) {
  EXPECT_EQ(&ActiveTransport(), &loopback_);
  EXPECT_EQ(&engine_, &loopback_.Engine());
  EXPECT_FALSE(ActiveTransport().Identity().isSimulation);
  EXPECT_FALSE(ActiveTransport().Identity().isReplay);
  EXPECT_GT(loopback_.Driver().GetRxBatchSize(), 1);
}

TEST_F(BusEngineTest, EachNameHasOneSharedManagerAndTheListLeavesOutTheEmptyName) {
  const uint64_t generation = engine_.GetGeneration();
  const auto can0 = engine_.GetBus("can0", false);
  ASSERT_NE(can0, nullptr);
  EXPECT_NE(can0->GetTransport(), nullptr);
  EXPECT_EQ(engine_.GetBus("can0", false), can0);
  EXPECT_EQ(engine_.GetGeneration(), generation + 1);  // lookups of a known name change nothing

  const auto other = engine_.GetBus("*", false);
  EXPECT_NE(other, can0);
  const auto unnamed = engine_.GetBus("", false);
  EXPECT_EQ(engine_.GetBus("", false), unnamed);
  EXPECT_EQ(engine_.GetGeneration(), generation + 3);
  EXPECT_EQ(engine_.GetBusNames(), (std::vector<std::string>{"*", "can0"}));

  // A name registered on another thread shows up in this thread's list.
  std::thread([&] { engine_.GetBus("b", false); }).join();
  EXPECT_EQ(engine_.GetBusNames(), (std::vector<std::string>{"*", "b", "can0"}));
}

TEST_F(BusEngineTest, ReportConnectionMarksTheTransportAndSticks) {
  const auto wire = loopback_.Bus("rc");
  engine_.GetBus("rc", false);
  EXPECT_FALSE(wire->ReportsConnection());
  engine_.GetBus("rc", true);
  EXPECT_TRUE(wire->ReportsConnection());
  engine_.GetBus("rc", false);
  EXPECT_TRUE(wire->ReportsConnection());
}

TEST_F(BusEngineTest, ShutdownReleasesEveryManagerAndAStoppedEngineRegistersNothing) {
  const auto a = loopback_.Bus("a");
  const auto b = loopback_.Bus("b");
  engine_.GetBus("a", false);  // looked up on this thread (so kept in its copy) and released
  std::shared_ptr<BusMgr> held = engine_.GetBus("b", false);
  EXPECT_EQ(a->LiveTransports(), 1);

  engine_.Shutdown();
  EXPECT_EQ(engine_.GetGeneration(), 0u);
  EXPECT_TRUE(engine_.GetBusNames().empty());
  EXPECT_EQ(a->LiveTransports(), 0);  // destroyed, threads joined: no thread's copy kept it
  EXPECT_EQ(b->LiveTransports(), 1);  // a caller still holds it
  held.reset();
  EXPECT_EQ(b->LiveTransports(), 0);

  // Stopped: a new manager without transport each time, never registered.
  const auto first = engine_.GetBus("a", true);
  const auto second = engine_.GetBus("a", true);
  EXPECT_EQ(first->GetTransport(), nullptr);
  EXPECT_NE(first, second);
  EXPECT_TRUE(engine_.GetBusNames().empty());
  EXPECT_EQ(engine_.GetGeneration(), 0u);
  const uint8_t byte = 1;
  EXPECT_EQ(first->SendMessage(0x10, &byte, 1), -1);
  EXPECT_FALSE(a->ReportsConnection());

  // Started again: registered on the wire once more.
  engine_.StartThread();
  const auto again = engine_.GetBus("a", false);
  EXPECT_NE(again->GetTransport(), nullptr);
  EXPECT_EQ(engine_.GetBusNames(), (std::vector<std::string>{"a"}));
}

TEST_F(BusEngineTest, FirstUseFromManyThreadsRegistersOneManager) {
  const uint64_t generation = engine_.GetGeneration();
  std::vector<std::shared_ptr<BusMgr>> seen(8);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      seen[i] = engine_.GetBus("race", false);
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  for (const auto& mgr : seen) EXPECT_EQ(mgr, seen[0]);
  EXPECT_EQ(engine_.GetGeneration(), generation + 1);
  EXPECT_EQ(loopback_.Bus("race")->LiveTransports(), 1);
}

TEST_F(BusEngineTest, AReconnectCarriesOrEmptiesThePeriodicTableAndEveryThreadSeesTheNewManager) {
  const auto wire = loopback_.Bus("rx");
  auto old = engine_.GetBus("rx", false);
  EXPECT_EQ(old->GetTxSchedulerStatus(), -1);
  const uint8_t bytes[2] = {0xC1, 0xC2};
  ASSERT_EQ(old->SendPeriodicMessage(0x55, bytes, 2, 5), 0);
  ASSERT_EQ(old->SendPeriodicMessage(0x56, bytes, 1, 5), 0);
  ASSERT_TRUE(wire->WaitForSent(2, kWaitMs));

  // Another thread has the old manager in its copy.
  std::shared_ptr<BusMgr> seenByOther;
  std::atomic<int> phase{0};
  std::thread other([&] {
    engine_.GetBus("rx", false);
    phase = 1;
    while (phase.load() != 2) std::this_thread::yield();
    seenByOther = engine_.GetBus("rx", false);
  });
  while (phase.load() != 1) std::this_thread::yield();

  const uint64_t generation = engine_.GetGeneration();
  loopback_.Reconnect("rx", true);
  EXPECT_EQ(engine_.GetGeneration(), generation + 1);
  const auto carried = engine_.GetBus("rx", false);
  phase = 2;
  other.join();
  EXPECT_NE(carried, old);
  EXPECT_EQ(seenByOther, carried);
  EXPECT_EQ(carried->GetTxSchedulerStatus(), -1);  // the new manager asks for its frames again
  EXPECT_EQ(carried->GetPeriodicFrames().size(), 2u);
  EXPECT_EQ(old->GetPeriodicFrames().size(), 2u);  // copied, not taken
  EXPECT_EQ(old->GetTxSchedulerStatus(), 0);

  // The carried frames go out from the new manager on the same wire.
  wire->ClearSent();
  old.reset();  // the test held the last reference of the old manager
  EXPECT_EQ(wire->LiveTransports(), 1);
  ASSERT_TRUE(wire->WaitUntil([](const auto& sent) { return CountId(sent, 0x55) >= 2; }, kWaitMs));
  EXPECT_EQ(wire->SentWithId(0x55).back().data, (std::vector<uint8_t>{0xC1, 0xC2}));

  // Without carrying: the old table is emptied and the new manager has none.
  loopback_.Reconnect("rx", false);
  EXPECT_TRUE(carried->GetPeriodicFrames().empty());
  EXPECT_EQ(carried->GetTxSchedulerStatus(), -1);
  const auto fresh = engine_.GetBus("rx", false);
  EXPECT_NE(fresh, carried);
  EXPECT_TRUE(fresh->GetPeriodicFrames().empty());
}

TEST_F(BusEngineTest, AdapterNamesComeFromTheWire) {
  loopback_.Bus("named")->SetAdapterName("adapter-1");
  EXPECT_EQ(engine_.GetAdapterName("named"), "adapter-1");
  EXPECT_EQ(engine_.GetAdapterName("unnamed"), "");
}

// A bare engine, as the simulation and replay builds have until their own: every
// bus registered without transport.
TEST(BusEngineBase, RegistersBusesWithoutTransport) {
  BusEngine engine;
  const auto bus = engine.GetBus("x", true);
  EXPECT_EQ(bus->GetTransport(), nullptr);
  EXPECT_EQ(engine.GetBus("x", false), bus);
  EXPECT_EQ(engine.GetBusNames(), (std::vector<std::string>{"x"}));
  EXPECT_EQ(engine.GetAdapterName("x"), "");

  // A shutdown of an engine whose thread never ran leaves it able to register.
  engine.Shutdown();
  EXPECT_TRUE(engine.GetBusNames().empty());
  const auto again = engine.GetBus("x", false);
  EXPECT_NE(again, bus);
  EXPECT_EQ(engine.GetBusNames(), (std::vector<std::string>{"x"}));

  engine.StartThread();
  engine.Shutdown();
  EXPECT_NE(engine.GetBus("x", false), engine.GetBus("x", false));  // stopped: never registered
  EXPECT_TRUE(engine.GetBusNames().empty());
}

}  // namespace
