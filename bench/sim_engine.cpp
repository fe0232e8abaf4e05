// The simulation engine's pass with 1, 8 and 32 simulated motor controllers
// (Quellis and Drakmor alternately, device numbers 1 to 32), each driven by a
// DutyCycleOut request at 100 Hz through the simulated bus. The engine's own
// thread is held between passes; the benchmark runs one pass at a time on its
// thread (routing, then every device stepped by 1 ms), without the sleep.
//
// Reported per benchmark:
//   pass_p50_us, pass_p99_us  wall time of one pass
//   realtime_factor           1 ms / pass_p50 (target with the real firmware:
//                             at least 2 for 32 controllers, 15 us per controller)
//   allocs_per_pass           heap allocations of the whole process per pass
//                             (target: 0 in steady state)
// Controllers are only ever added (a plug-in keeps every device it created), so
// the arguments run in ascending order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "bench/allocation_counter.hpp"
#include "core/can_dispatcher.hpp"
#include "core/network_state_manager.hpp"
#include "tarvane/control.h"
#include "tarvane/platform.h"
#include "tests/support/sim_instruments.hpp"
#include "transport/sim/sim_engine.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using can::SimEngine;
using Clock = std::chrono::steady_clock;

constexpr int kQuellis = 8;  // DeviceType ZelQuellis
constexpr int kDrakmor = 5;  // DeviceType ZelDrakmor
constexpr int kQuellisModel = 1026;
constexpr int kDrakmorModel = 2;
constexpr double kHz = 100;
constexpr size_t kMaxSamples = 1 << 20;

// Holds the engine thread at the end of its pass while the benchmark runs passes itself.
struct EngineGate {
  std::mutex lock;
  std::condition_variable changed;
  bool closed = false;
  bool held = false;

  static EngineGate& Get() {
    static EngineGate gate;
    return gate;
  }
  static void AfterPass() {
    EngineGate& self = Get();
    std::unique_lock guard(self.lock);
    self.held = self.closed;
    self.changed.notify_all();
    self.changed.wait(guard, [&] { return !self.closed; });
    self.held = false;
  }
  void Close() {
    std::unique_lock guard(lock);
    closed = true;
    changed.wait(guard, [&] { return held; });
  }
  void Open() {
    std::lock_guard guard(lock);
    closed = false;
    changed.notify_all();
  }
};

// Controllers 1 to `count` exist and each gets its DutyCycleOut at 100 Hz.
bool EnsureControllers(int count) {
  static int created = 0;
  for (; created < count; ++created) {
    const int number = created + 1;
    const bool quellis = created % 2 == 0;
    if (c_qorv_tarvane6_platform_sim_create(quellis ? kQuellis : kDrakmor, number) != 0) return false;
    const int hash = ((quellis ? kQuellisModel : kDrakmorModel) << 6) | number;
    if (c_qorv_tarvane6_RequestControlDutyCycleOut("", hash, kHz, 0.25, true, false, false, false, false, false) !=
        0) {
      return false;
    }
  }
  return true;
}

double Percentile(std::vector<double>& samples, double fraction) {
  if (samples.empty()) return 0;
  const size_t at = std::min(samples.size() - 1, static_cast<size_t>(fraction * static_cast<double>(samples.size())));
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
  return samples[at];
}

void BM_EnginePass(benchmark::State& state) {
  if (!EnsureControllers(static_cast<int>(state.range(0)))) {
    state.SkipWithError("a controller could not be created");
    return;
  }
  SimEngine& engine = SimEngine::GetInstance();
  std::vector<double> samples;
  samples.reserve(kMaxSamples);
  EngineGate::Get().Close();
  for (int i = 0; i < 100; ++i) engine.RunPassForBenchmark();  // steady state: queues and maps at size

  const uint64_t allocationsBefore = AllocationCount();
  for (auto _ : state) {
    const auto start = Clock::now();
    engine.RunPassForBenchmark();
    const auto end = Clock::now();
    if (samples.size() < kMaxSamples) samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  const uint64_t allocations = AllocationCount() - allocationsBefore;
  EngineGate::Get().Open();

  const double p50 = Percentile(samples, 0.50);
  state.counters["pass_p50_us"] = p50;
  state.counters["pass_p99_us"] = Percentile(samples, 0.99);
  state.counters["realtime_factor"] = p50 > 0 ? 1000.0 / p50 : 0;
  state.counters["allocs_per_pass"] =
      state.iterations() > 0 ? static_cast<double>(allocations) / static_cast<double>(state.iterations()) : 0;
}

BENCHMARK(BM_EnginePass)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qorv::tarvane::testing::SetSimEngineInstruments({nullptr, nullptr, &EngineGate::AfterPass, nullptr});
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The threads stop before the objects they use go away.
  can::NetworkStateManager::DisposeInstance();
  can::ShutdownTransport();
  qorv::tarvane::testing::SetSimEngineInstruments({});
  return 0;
}
