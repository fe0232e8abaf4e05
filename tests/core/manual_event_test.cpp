#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/os/manual_event.hpp"

namespace {

using qorv::tarvane::threading::ManualEvent;
using qorv::tarvane::threading::RcManualEvent;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto kGenerous = std::chrono::seconds(10);

// Repeats `poke` until `done` holds or the generous deadline passes; a waiter
// that was not blocked yet at one poke is caught by a later one.
template <class Poke, class Done>
bool PokeUntil(Poke poke, Done done) {
  const auto deadline = Clock::now() + kGenerous;
  ManualEvent never;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    poke();
    never.WaitForSignal(2);
  }
  return true;
}

TEST(ManualEvent, StateFollowsEachChange) {
  ManualEvent event;
  EXPECT_FALSE(event.WaitForSignal(0));
  EXPECT_TRUE(ManualEvent(true).WaitForSignal(0));

  event.Signal();
  event.Signal();  // already signalled: the counter stays, so one Clear undoes both
  EXPECT_TRUE(event.WaitForSignal(0));
  event.Clear();
  EXPECT_FALSE(event.WaitForSignal(0));
  event.Clear();  // already clear: stays clear
  EXPECT_FALSE(event.WaitForSignal(0));
  event.Signal();
  EXPECT_TRUE(event.WaitForSignal(0));
  event.Reset();
  EXPECT_FALSE(event.WaitForSignal(0));
}

TEST(ManualEvent, TimedWaitNeverEndsBeforeItsDeadline) {
  ManualEvent event;
  const auto start = Clock::now();
  EXPECT_FALSE(event.WaitForSignal(30));
  EXPECT_GE(Clock::now() - start, milliseconds(30));
}

// A waiter without time limit on `event` wakes with true at a Signal from this thread.
template <class Event>
bool SignalEndsAnEndlessWait(Event& event) {
  std::atomic<bool> woke{false};
  std::thread waiter([&] { woke = event.WaitForSignal(-1); });
  event.Signal();
  waiter.join();
  return woke;
}

TEST(ManualEvent, SignalFromAnotherThreadEndsAnEndlessWait) {
  ManualEvent event;
  EXPECT_TRUE(SignalEndsAnEndlessWait(event));
}

TEST(ManualEvent, WaiterSeesAPulseThatWasClearedAgain) {
  ManualEvent event;
  std::atomic<bool> returned{false};
  std::atomic<bool> result{false};
  std::thread waiter([&] {
    result = event.WaitForSignal(1000 * 30);
    returned = true;
  });
  const bool ended = PokeUntil(
      [&] {
        event.Signal();
        event.Clear();
      },
      [&] { return returned.load(); });
  if (!ended) event.Signal();  // let the thread go before the test fails
  waiter.join();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(result);
  EXPECT_FALSE(event.WaitForSignal(0));
}

TEST(ManualEvent, ResetWakesEveryWaiterWithFalse) {
  ManualEvent event;
  constexpr int kWaiters = 3;
  std::atomic<int> returned{0};
  std::atomic<int> trueResults{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      if (event.WaitForSignal(1000 * 60)) ++trueResults;
      ++returned;
    });
  }
  // Each Reset wakes whoever already waits; each woken waiter returns at once,
  // long before its own 60 s time-out.
  const bool allReturned = PokeUntil([&] { event.Reset(); }, [&] { return returned == kWaiters; });
  if (!allReturned) event.Signal();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_TRUE(allReturned);
  EXPECT_EQ(trueResults, 0);
}

TEST(RcManualEvent, StaysSignalledUntilEverySignalIsCleared) {
  RcManualEvent event;
  event.Signal();
  event.Signal();
  event.Clear();
  EXPECT_TRUE(event.WaitForSignal(0));
  event.Clear();
  EXPECT_FALSE(event.WaitForSignal(0));
  event.Clear();  // count already 0
  EXPECT_FALSE(event.WaitForSignal(0));

  for (int i = 0; i < 3; ++i) event.Signal();
  event.Reset();
  EXPECT_FALSE(event.WaitForSignal(0));
  event.Signal();  // the Reset dropped the count, so one Clear now ends it
  event.Clear();
  EXPECT_FALSE(event.WaitForSignal(0));
  EXPECT_TRUE(SignalEndsAnEndlessWait(event));
}

TEST(WaitForAllSignals, NoEventsIsTrue) {
  EXPECT_TRUE(ManualEvent::WaitForAllSignals(0, 0, nullptr, 0));
  ManualEvent unsignalled;
  const ManualEvent* events[] = {&unsignalled};
  EXPECT_TRUE(ManualEvent::WaitForAllSignals(1000, 1, events, 0));
}

TEST(WaitForAllSignals, ZeroTimeoutAsksOnlyForTheStateAtTheCall) {
  ManualEvent a(true), b(true), c;
  const ManualEvent* allSet[] = {&a, &b};
  EXPECT_TRUE(ManualEvent::WaitForAllSignals(0, 0, allSet, 2));
  const ManualEvent* oneClear[] = {&a, &c, &b};
  EXPECT_FALSE(ManualEvent::WaitForAllSignals(0, 0, oneClear, 3));
  EXPECT_FALSE(ManualEvent::WaitForAllSignals(0, 5, oneClear, 3));
}

TEST(WaitForAllSignals, BudgetIsSharedAndSpentByTheFirstSilentEvent) {
  ManualEvent a, b, c;
  const ManualEvent* events[] = {&a, &b, &c};
  const auto start = Clock::now();
  EXPECT_FALSE(ManualEvent::WaitForAllSignals(50, 1, events, 3));
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, milliseconds(50));
  EXPECT_LT(elapsed, kGenerous);  // one budget, not one per event
}

TEST(WaitForAllSignals, EventsSignalledDuringTheWaitInAnyOrder) {
  ManualEvent a, b, c;
  const ManualEvent* events[] = {&a, &b, &c};
  std::thread signaller([&] {
    c.Signal();
    b.Signal();
    a.Signal();
  });
  EXPECT_TRUE(ManualEvent::WaitForAllSignals(1000 * 30, 1, events, 3));
  signaller.join();
}

}  // namespace
