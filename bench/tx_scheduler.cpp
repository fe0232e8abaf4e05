// The periodic transmit scheduler under load: 1000 periodic frames, each with a
// 1 ms period, on 4 loopback buses (250 each), behind a driver that only counts.
//
// Reported per run:
//   sched_ns_per_pass   thread CPU time of a transmit thread per scheduler pass,
//                       the driver's own time excluded (mean over the buses)
//   sched_ns_per_frame  the same per due frame               (target: <= 200 ns)
//   allocs_per_pass     heap allocations per pass, steady state  (target: 0)
//   spacing_*_us        send spacing of each frame minus its period:
//                       p50, p99 and max            (target: p99 <= 1000 us idle)
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "bench/allocation_counter.hpp"
#include "core/bus_mgr.hpp"
#include "tests/support/loopback.hpp"

namespace {

using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::platform::can::BusTransport;
using qorv::tarvane::platform::can::canframe_t;
using qorv::tarvane::platform::can::CANDriver;
using qorv::tarvane::platform::canutil::BusMgr;

constexpr int kBuses = 4;
constexpr int kFramesPerBus = 250;
constexpr uint32_t kFirstId = 0x100;
constexpr int64_t kPeriodNs = 1'000'000;
constexpr size_t kSamplesPerBus = 2'000'000;

int64_t ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What one bus's transmit thread did while measuring. Written by that thread only.
struct BusStats {
  const BusTransport* transport = nullptr;
  bool started = false;
  int64_t startCpuNs = 0;  // thread CPU time when the window began
  int64_t endCpuNs = 0;    // ... at the end of the last pass in it
  int64_t driverCpuNs = 0; // spent inside the driver meanwhile
  uint64_t passes = 0;
  uint64_t dueFrames = 0;
  std::array<int64_t, kFramesPerBus> lastSendNs{};
  std::vector<int32_t> spacingNs;  // spacing minus period; reserved up front
};

// Sends only count; receives wait on the (quiet) loopback wire.
class CountingDriver final : public CANDriver {
 public:
  std::array<BusStats, kBuses> stats;
  std::atomic<bool> measuring{false};

  void GetBusStatus(float&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, int32_t&, BusTransport*) override {}
  int32_t SendFrame(uint32_t, const uint8_t*, uint8_t, BusTransport*) override { return 0; }
  uint16_t GetRxBatchSize() override { return LoopbackTransport::Get().Driver().GetRxBatchSize(); }
  int32_t ReceiveFrames(canframe_t* frames, uint32_t capacity, uint32_t& count, int32_t timeoutMs,
                        BusTransport* transport) override {
    return LoopbackTransport::Get().Driver().ReceiveFrames(frames, capacity, count, timeoutMs, transport);
  }

  int32_t SendFrames(const canframe_t* frames, uint32_t count, BusTransport* transport) override {
    const int64_t enterCpu = ThreadCpuNs();
    BusStats* s = nullptr;
    for (BusStats& candidate : stats) {
      if (candidate.transport == transport) s = &candidate;
    }
    if (s == nullptr) return 0;
    const bool on = measuring.load(std::memory_order_acquire);
    const int64_t now = SteadyNs();
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t index = frames[i].arbId - kFirstId;
      if (index >= kFramesPerBus) continue;
      int64_t& last = s->lastSendNs[index];
      if (on && last != 0 && s->spacingNs.size() < s->spacingNs.capacity()) {
        s->spacingNs.push_back(static_cast<int32_t>(now - last - kPeriodNs));
      }
      last = now;
    }
    const int64_t exitCpu = ThreadCpuNs();
    if (!on) return 0;
    if (!s->started) {
      s->started = true;  // the window starts after this pass
      s->startCpuNs = exitCpu;
    } else {
      ++s->passes;
      s->dueFrames += count;
      s->driverCpuNs += exitCpu - enterCpu;
    }
    s->endCpuNs = exitCpu;
    return 0;
  }
};

double Percentile(std::vector<int32_t>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(fraction * (sorted.size() - 1)));
  return sorted[index];
}

void BM_TxScheduler(benchmark::State& state) {
  LoopbackTransport& loopback = LoopbackTransport::Get();
  double nsPerPass = 0, nsPerFrame = 0, allocsPerPass = 0, p50 = 0, p99 = 0, max = 0, passes = 0;
  for (auto _ : state) {
    CountingDriver driver;
    std::vector<std::unique_ptr<BusMgr>> managers;
    for (int b = 0; b < kBuses; ++b) {
      std::unique_ptr<BusTransport> transport = loopback.NewTransport(loopback.Bus("bench" + std::to_string(b)));
      driver.stats[b].transport = transport.get();
      driver.stats[b].spacingNs.reserve(kSamplesPerBus);
      managers.push_back(std::make_unique<BusMgr>(std::move(transport), &driver));
    }
    const uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (auto& mgr : managers) {
      for (uint32_t i = 0; i < kFramesPerBus; ++i) mgr->SendPeriodicMessage(kFirstId + i, payload, 8, 1);
    }

    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // warm-up
    const uint64_t allocationsBefore = AllocationCount();
    driver.measuring.store(true, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    driver.measuring.store(false, std::memory_order_release);
    const uint64_t allocations = AllocationCount() - allocationsBefore;
    managers.clear();  // joins the threads: the stats are final

    int64_t schedulerCpu = 0;
    uint64_t totalPasses = 0, dueFrames = 0;
    std::vector<int32_t> spacing;
    for (BusStats& s : driver.stats) {
      const int64_t cpu = s.endCpuNs - s.startCpuNs - s.driverCpuNs;
      schedulerCpu += cpu;
      totalPasses += s.passes;
      dueFrames += s.dueFrames;
      if (s.passes > 0) nsPerPass += static_cast<double>(cpu) / static_cast<double>(s.passes) / kBuses;
      spacing.insert(spacing.end(), s.spacingNs.begin(), s.spacingNs.end());
    }
    std::sort(spacing.begin(), spacing.end());
    nsPerFrame = dueFrames > 0 ? static_cast<double>(schedulerCpu) / static_cast<double>(dueFrames) : 0;
    allocsPerPass = totalPasses > 0 ? static_cast<double>(allocations) / static_cast<double>(totalPasses) : 0;
    p50 = Percentile(spacing, 0.50) / 1000.0;
    p99 = Percentile(spacing, 0.99) / 1000.0;
    max = spacing.empty() ? 0 : spacing.back() / 1000.0;
    passes = static_cast<double>(totalPasses) / kBuses;
  }
  state.counters["sched_ns_per_pass"] = nsPerPass;
  state.counters["sched_ns_per_frame"] = nsPerFrame;
  state.counters["allocs_per_pass"] = allocsPerPass;
  state.counters["spacing_p50_us"] = p50;
  state.counters["spacing_p99_us"] = p99;
  state.counters["spacing_max_us"] = max;
  state.counters["passes_per_bus"] = passes;
}

BENCHMARK(BM_TxScheduler)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
