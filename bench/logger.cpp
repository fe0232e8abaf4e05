// The signal logger under load in each build, the product libraries loaded
// with dlopen as a robot program loads them, one fresh load per run:
//   simulation  robot frames from 4 threads at an even rate through
//               c_qorv_tarvane6_platform_canbus_sendmessage; a network
//               listener of the benchmark counts what the network carried;
//   hardware    the hardware test library (the hardware build with scripted
//               adapters as the machine's USB devices): frames received at an
//               even rate on 4 buses, a quarter of the rate each; a stream
//               session of the benchmark per bus counts what each bus carried;
//   replay      the build refuses to log (its Start answers
//               FeatureNotSupported), so there is nothing to measure.
// A source that a stall of the machine held up makes up at most 10 ms of what
// it missed and skips the rest, as no bus carries the missed time in one
// burst; what it skipped is not counted as reached.
// Each run lasts 10 s. Meanwhile a producer thread logs a user signal every
// millisecond with write_double and times each call. After the run the vesk
// files are decoded and every frame the network carried is looked for.
//
// Reported per benchmark (the argument is the rate asked, frames/s):
//   frames_per_s   the rate reached: frames handed to the network in the 10 s
//   lost           frames the network carried that are not in the files (on
//                  a bus where a read of the benchmark's stream session failed,
//                  every frame its adapter sent counts as carried)
//   write_p50_us   the producer's write_double, median
//   write_p99_us   the same, 99th percentile
//   not_carried    (hardware) frames the adapters sent that the benchmark's
//                  stream sessions did not see
//   failed_reads   (hardware) reads of those stream sessions that failed
// and after the run, per build, the highest rate asked that was reached (at
// least 99 %) and lost no frame, with the producer's p50 and p99 in that run.
// Targets: at least 100,000 frames/s lossless; p99 at most 50 us.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/percentile.hpp"
#include "tarvane/can.hpp"
#include "tarvane/platform.h"
#include "tests/support/loaded_library.hpp"
#include "tests/support/log_traffic.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/scratch_directory.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using can::canframe_t;
using Clock = std::chrono::steady_clock;
using qorv::tarvane::testing::EvenRate;
using qorv::tarvane::testing::LoadedLibrary;
using qorv::tarvane::testing::LoggingLibrary;
using qorv::tarvane::testing::Numbered;
using qorv::tarvane::testing::NumberedFrame;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::ReadVeskFile;
using qorv::tarvane::testing::RunPaced;
using qorv::tarvane::testing::ScratchDirectory;
using qorv::tarvane::testing::ScriptedBuses;
using qorv::tarvane::testing::SequenceOf;
using qorv::tarvane::testing::SimNetworkWitness;
using qorv::tarvane::testing::VeskFiles;

constexpr auto kRunTime = std::chrono::seconds(10);
constexpr int kWaitMs = 60000;
// How much of a stall a source makes up; the rest it skips.
constexpr auto kCatchUp = std::chrono::milliseconds(10);
constexpr int kSources = 4;  // sender threads, or buses
constexpr uint32_t kIdBase = 0x1ABC000;

using WriteDouble = decltype(c_qorv_tarvane6_platform_write_double);

struct Run {
  double asked = 0;
  double reached = 0;
  uint64_t lost = 0;
  double p50Us = 0;
  double p99Us = 0;
};
std::map<std::string, std::vector<Run>> g_runs;

// Logs a user signal every millisecond while the traffic runs and keeps the
// duration of each call.
class Producer {
 public:
  explicit Producer(WriteDouble* write)
      : thread_(RunPaced(kRunTime, std::chrono::milliseconds(1), [this, write](Clock::duration) {
          const auto before = Clock::now();
          write("Load", static_cast<double>(durations_.size()), "u", 0.0);
          durations_.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
        })) {}
  ~Producer() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  double PercentileUs(double fraction) {
    Join();
    std::vector<double> samples = durations_;
    return Percentile(samples, fraction);
  }

 private:
  std::vector<double> durations_;
  std::thread thread_;
};

// The frames of the ids kIdBase + k in the files of `dir` (whose names start
// with `prefix(k)`): per source, how many of its numbers 0 to carried[k] - 1
// are missing.
uint64_t MissingFrames(const std::filesystem::path& dir, const std::vector<uint32_t>& carried,
                       const std::function<std::string(int)>& prefix) {
  uint64_t missing = 0;
  for (int k = 0; k < kSources; ++k) {
    std::vector<bool> seen(carried[static_cast<size_t>(k)], false);
    for (const auto& file : VeskFiles(dir, prefix(k))) {
      for (const auto& record : ReadVeskFile(file).records) {
        if (!record.frame || record.id != kIdBase + static_cast<uint32_t>(k) || record.data.size() < 4) continue;
        const uint32_t n = SequenceOf(record.data.data());
        if (n < seen.size()) seen[n] = true;
      }
    }
    missing += static_cast<uint64_t>(std::count(seen.begin(), seen.end(), false));
  }
  return missing;
}

void Report(benchmark::State& state, const std::string& build, double total, uint64_t lost, Producer& producer) {
  Run run;
  run.asked = static_cast<double>(state.range(0));
  run.reached = total / std::chrono::duration<double>(kRunTime).count();
  run.lost = lost;
  run.p50Us = producer.PercentileUs(0.50);
  run.p99Us = producer.PercentileUs(0.99);
  state.counters["frames_per_s"] = run.reached;
  state.counters["lost"] = static_cast<double>(run.lost);
  state.counters["write_p50_us"] = run.p50Us;
  state.counters["write_p99_us"] = run.p99Us;
  g_runs[build].push_back(run);
}

void BM_Simulation(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  for (auto _ : state) {
    const ScratchDirectory scratch("tarvane-bench-logger");
    const LoggingLibrary sim(TARVANE_SIM_LIB);
    if (!(scratch.Ready() && sim.Ready() && sim.CreateSimulatedDevice())) {
      state.SkipWithError("the simulation build did not load");
      return;
    }
    SimNetworkWitness witness(sim.lib, kIdBase, kSources);
    sim.Start();
    std::atomic<uint32_t> sent[kSources] = {};
    std::vector<EvenRate> rates(kSources, EvenRate(rate / kSources, kCatchUp));
    std::vector<std::thread> senders;
    for (int k = 0; k < kSources; ++k) {
      senders.push_back(RunPaced(kRunTime, std::chrono::microseconds(500), [&, k](Clock::duration elapsed) {
        const uint32_t due = rates[k].Due(elapsed, sent[k].load());
        for (uint32_t n = sent[k].load(); n < due; n = sent[k].load()) {
          const auto data = Numbered(n, k);
          if (sim.send(kIdBase + static_cast<uint32_t>(k), data.data(), 8, "", false) != 0) break;
          sent[k].store(n + 1);
        }
      }));
    }
    Producer producer(sim.writeDouble);
    for (std::thread& sender : senders) sender.join();
    producer.Join();
    // What the network carried, once the witness has taken it all in.
    PollUntil(
        [&] {
          for (int k = 0; k < kSources; ++k) {
            if (witness.Seen(k) < sent[k].load()) return false;
          }
          return true;
        },
        kWaitMs);
    sim.stop();
    std::vector<uint32_t> carried;
    double total = 0;
    for (int k = 0; k < kSources; ++k) {
      carried.push_back(witness.Seen(k));
      total += sent[k].load();
    }
    Report(state, "simulation", total,
           MissingFrames(scratch.Path() / "logs", carried, [](int) { return std::string(); }), producer);
  }
}

void BM_Hardware(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  for (auto _ : state) {
    const ScratchDirectory scratch("tarvane-bench-logger-hw");
    const LoggingLibrary hardware(TARVANE_HW_TEST_LIB);
    if (!(scratch.Ready() && hardware.Ready())) {
      state.SkipWithError("the hardware test library did not load");
      return;
    }
    const ScriptedBuses buses(hardware.lib, kSources, kIdBase, 1 << 16, kWaitMs);
    if (!buses.Ready()) {
      state.SkipWithError("an adapter's bus did not come up");
      return;
    }
    hardware.Start();
    PollUntil([&] { return VeskFiles(scratch.Path() / "logs").size() == kSources; }, kWaitMs);

    // What each bus carried, read as it comes. A read that fails (an
    // overflow of the benchmark's own stream session) leaves what the bus
    // carried unknown: every frame the adapter sent counts as carried then,
    // so that whatever of it the file misses counts as lost.
    std::atomic<bool> reading{true};
    std::atomic<uint32_t> carried[kSources] = {};
    std::atomic<uint32_t> failedReads{0};
    std::atomic<bool> unknown[kSources] = {};
    std::thread witness([&] {
      std::vector<canframe_t> frames(4096);
      for (bool more = true; more || reading.load();) {
        more = false;
        for (int b = 0; b < kSources; ++b) {
          int32_t status = 0;
          const uint32_t count = buses.Read(b, frames.data(), static_cast<uint32_t>(frames.size()), status);
          if (status != 0) {
            failedReads.fetch_add(1);
            unknown[b].store(true);
          }
          carried[b].fetch_add(count);
          more = more || count > 0;
        }
        if (!more) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    uint32_t injected[kSources] = {};
    std::vector<EvenRate> rates(kSources, EvenRate(rate / kSources, kCatchUp));
    std::thread adapterSide = RunPaced(kRunTime, std::chrono::milliseconds(1), [&](Clock::duration elapsed) {
      std::vector<canframe_t> frames;
      for (int b = 0; b < kSources; ++b) {
        const uint32_t due = rates[b].Due(elapsed, injected[b]);
        frames.clear();
        for (uint32_t n = injected[b]; n < due; ++n) {
          frames.push_back(NumberedFrame(kIdBase + static_cast<uint32_t>(b), n, b));
        }
        if (buses.Inject(b, frames) == 0) injected[b] = due;
      }
    });
    Producer producer(hardware.writeDouble);
    adapterSide.join();
    producer.Join();
    // Until the buses have carried what came, or stop carrying more.
    uint32_t before = 0;
    PollUntil(
        [&] {
          uint32_t now = 0, all = 0;
          for (int b = 0; b < kSources; ++b) {
            now += carried[b];
            all += injected[b];
          }
          if (now == all) return true;
          const bool stalled = now == before;
          before = now;
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          return stalled;
        },
        kWaitMs);
    reading.store(false);
    witness.join();
    hardware.stop();
    std::vector<uint32_t> counts;
    double total = 0, crossed = 0;
    for (int b = 0; b < kSources; ++b) {
      counts.push_back(unknown[b].load() ? injected[b] : carried[b].load());
      total += injected[b];
      crossed += carried[b].load();
    }
    Report(state, "hardware", total,
           MissingFrames(scratch.Path() / "logs", counts, [&](int b) { return buses.Name(b) + "_"; }), producer);
    // Frames the scripted adapter sent that the benchmark's stream sessions
    // did not see: not the logger's loss, unless a read failed.
    state.counters["not_carried"] = total - crossed;
    state.counters["failed_reads"] = failedReads.load();
  }
}

// The replay build: logging is refused, so there is nothing to measure.
void BM_Replay(benchmark::State& state) {
  for (auto _ : state) {
    LoadedLibrary lib(TARVANE_REPLAY_LIB);
    auto* start = lib.Get<int32_t()>("c_qorv_tarvane6_platform_start_logger");
    state.counters["start_status"] = start != nullptr ? start() : 0;
  }
}

void Rates(benchmark::internal::Benchmark* bench) {
  for (int rate : {25000, 50000, 100000, 200000, 400000, 800000}) bench->Arg(rate);
  bench->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
}
BENCHMARK(BM_Simulation)->Apply(Rates);
BENCHMARK(BM_Hardware)->Apply(Rates);
BENCHMARK(BM_Replay)->Iterations(1);

void Summary() {
  std::printf("\n");
  for (const auto& [build, runs] : g_runs) {
    const Run* best = nullptr;
    for (const Run& run : runs) {
      if (run.lost == 0 && run.reached >= 0.99 * run.asked && (best == nullptr || run.asked > best->asked)) best = &run;
    }
    if (best == nullptr) {
      std::printf("%-10s  no run reached its rate without loss\n", build.c_str());
      continue;
    }
    std::printf(
        "%-10s  lossless up to %.0f frames/s (target: at least 100000); write_double p50 %.1f us, p99 %.1f us "
        "(target: at most 50)\n",
        build.c_str(), best->asked, best->p50Us, best->p99Us);
  }
  std::printf("replay      logging refused (FeatureNotSupported): nothing to measure\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Summary();
  return 0;
}
