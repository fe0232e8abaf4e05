// The signal log at the rates a real bus carries, as a robot program gets
// it: the product libraries loaded with dlopen in a fresh process, and the
// vesk files decoded with the project's reader and compared frame by frame
// with what the network carried. Whatever the machine manages to send in the
// time is the measure: every frame carried must be in the file, in the order
// of its sender. A sender that a stall of the machine held up skips what it
// missed beyond a few ms, as no bus carries the missed time in one burst.
//
// - Simulation build: robot frames from 4 threads at an even rate, a network
//   listener of the test counting what the network carried.
// - Hardware build (the hardware test library, scripted adapters as the
//   machine's USB devices): 4 buses, each receiving a classic bus's full rate
//   while the robot program sends on it; a stream session of the test per
//   bus, and each adapter's record of what it received, count what crossed.
//
// These measure whether the process keeps up with a bus, so they run in a
// program of their own, outside the ThreadSanitizer lane: its slow-down is
// no robot program's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tarvane/platform_can.hpp"
#include "tests/support/child_test.hpp"
#include "tests/support/log_traffic.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/scratch_directory.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
namespace fs = std::filesystem;
using can::canframe_t;
using qorv::tarvane::testing::EvenRate;
using qorv::tarvane::testing::LoggingLibrary;
using qorv::tarvane::testing::Numbered;
using qorv::tarvane::testing::NumberedFrame;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::ReadVeskFile;
using qorv::tarvane::testing::RunPaced;
using qorv::tarvane::testing::RunTestInChild;
using qorv::tarvane::testing::ScratchDirectory;
using qorv::tarvane::testing::ScriptedBuses;
using qorv::tarvane::testing::SequenceOf;
using qorv::tarvane::testing::SimNetworkWitness;
using qorv::tarvane::testing::VeskFileRecord;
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

// Checks that the frames of `id` in the records are numbers 0 to count - 1 in order.
void ExpectEveryFrameInOrder(const std::vector<VeskFileRecord>& records, uint32_t id, uint32_t count) {
  SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << id);
  uint32_t next = 0;
  for (const VeskFileRecord& record : records) {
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
  ASSERT_TRUE(sim.Ready() && sim.CreateSimulatedDevice()) << dlerror();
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
  const auto file = ReadVeskFile(files[0]);
  ASSERT_TRUE(file.Complete()) << files[0];
  for (int k = 0; k < kSenders; ++k) {
    ExpectEveryFrameInOrder(file.records, kSenderIdBase + static_cast<uint32_t>(k), sent[k].load());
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
        frames.push_back(NumberedFrame(kReceivedIdBase + static_cast<uint32_t>(b), n, b));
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
    const auto file = ReadVeskFile(files[0]);
    ASSERT_TRUE(file.Complete()) << files[0];
    ExpectEveryFrameInOrder(file.records, kReceivedIdBase + static_cast<uint32_t>(b), injected[b].load());
    // The robot program's frames reached the adapter, in order.
    const std::vector<uint32_t> numbers = sentSeen(b);
    ASSERT_EQ(numbers.size(), sent[b].load());
    for (uint32_t n = 0; n < numbers.size(); ++n) ASSERT_EQ(numbers[n], n);
  }
  std::printf("%u frames received and %u sent per bus in %lld s\n", injected[0].load(), sent[0].load(),
              static_cast<long long>(kRunTime.count()));
}

}  // namespace
