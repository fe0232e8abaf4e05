// The simulation engine's pass with 1, 8 and 32 simulated motor controllers
// (Quellis and Drakmor alternately, device numbers 1 to 32), each driven by a
// DutyCycleOut request at 100 Hz through the simulated bus, and with 32
// controllers and 8 sensor devices beside them (Auklin2, Pinnix, Lumetra and
// Encorix, two of each, numbers 41 to 48). The engine's own thread is held
// between passes; the benchmark runs one pass at a time on its thread
// (routing, then every device stepped by 1 ms), without the sleep.
//
// The baseline, BM_FirmwareStep: one device's firmware step called directly
// through its plug-in's table (no engine, no routing; the frames it sends are
// dropped), for a Quellis and a Drakmor that get the same DutyCycleOut every
// 10 ms of wall time.
//
// Reported per benchmark:
//   pass_p50_us, pass_p99_us  wall time of one pass (or one firmware step)
//   realtime_factor           1 ms / pass_p50
//   allocs_per_pass           heap allocations of the whole process per pass
//                             (the library's threads too: the network state
//                             manager's one-off work 3 s after the start)
//   pass_allocs               heap allocations of the pass itself (on the
//                             thread that runs it) per pass
//   pass_vs_steps             BM_EnginePass/32 only: pass_p50 / (16 Quellis +
//                             16 Drakmor baseline step_p50)
//   sensors_add               BM_EnginePassWithSensors only: pass_p50 / the
//                             32-controller pass_p50 - 1
//
// Targets: no allocation per pass at any count (pass_allocs 0); pass_vs_steps
// <= 1.3; the firmware step at most half of what it took before the pass was
// profiled; pass_p99 <= 3 x pass_p50 at 32 controllers; sensors_add <= 0.25.
// The targets are judged with the process on two cores, `taskset -c 6,7`, so
// that the library's own threads (receive, transmit, the engine's held
// thread) run beside the passes instead of preempting them; on one core
// (`taskset -c 6`) they share it with the passes and their wake-ups land in
// the tail (p99 / p50 at 32 controllers 2.9 to 3.6 there).
//
// Last measured (Release with frame pointers; the firmware of the motor
// controller plug-ins is optimised at link time in Release), before (the
// state before the pass was profiled) and now in one run each, alternately,
// `taskset -c 6,7`; a shared machine whose speed changes between runs, so
// compare within one run. p50 in us:
//                              before             now
//   FirmwareStep Quellis        1.76 (p99 3.6)    0.75 (p99 1.5)   43 %
//   FirmwareStep Drakmor        1.61 (p99 3.0)    0.69 (p99 1.5)   43 %
//   EnginePass/1                1.75              0.82
//   EnginePass/8                17.3              6.3
//   EnginePass/32               62.0 (p99 225)    26.1 (p99 54)
//   EnginePassWithSensors       62.5 (+1 %)       29.8 (+14 %)
//   pass_vs_steps               1.15              1.13
//   allocs_per_pass at 32       0.82              0 (pass_allocs 0)
// Instructions per firmware step (callgrind, the same benchmark): Quellis
// 16722 before, 6904 now (41 %); Drakmor 16028 before, 6684 now (42 %).
// p99 / p50 at 32 controllers over six runs on two cores: 1.9 to 3.3 now
// (2.0 in four of them), 2.9 to 7.1 before. The slow passes are those where
// many devices' status frames fall due together (every 10 ms of wall time
// the clock-aligned ones of every device) and those another process on the
// shared machine delays (its builds are pinned to no core, so they also run
// on cores 6 and 7).
//
// Controllers are only ever added (a plug-in keeps every device it created), so
// the arguments run in ascending order and the sensors come last.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "bench/allocation_counter.hpp"
#include "bench/percentile.hpp"
#include "core/can_dispatcher.hpp"
#include "core/network_state_manager.hpp"
#include "simulators/host/sim_interface.hpp"
#include "tarvane/control.h"
#include "tarvane/platform.h"
#include "tests/support/sim_instruments.hpp"
#include "transport/sim/sim_engine.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using can::SimEngine;
using qorv::tarvane::platform::_SimApiInterface_t;
using qorv::tarvane::platform::_SimLibInterface_t;
using qorv::tarvane::platform::SimInitLibraryFn;
using Clock = std::chrono::steady_clock;

constexpr int kQuellis = 8;  // DeviceType ZelQuellis
constexpr int kDrakmor = 5;  // DeviceType ZelDrakmor
constexpr int kQuellisModel = 1026;
constexpr int kDrakmorModel = 2;
constexpr double kHz = 100;
constexpr size_t kMaxSamples = 1 << 20;
// The sensor kinds beside the controllers (ZelAuklin2, ZelPinnix, ZelLumetra,
// ZelEncorix), two devices each from number 41.
constexpr int kSensorKinds[] = {7, 10, 9, 6};
constexpr int kSensorsPerKind = 2;
constexpr int kFirstSensorNumber = 41;
// The number of the baseline devices, one in each controller plug-in.
constexpr int kBaselineNumber = 60;

// p50 figures other benchmarks compare with (0 until measured).
double g_stepP50Us[2] = {0, 0};  // Quellis, Drakmor
double g_pass32P50Us = 0;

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

int HashOf(bool quellis, int number) { return ((quellis ? kQuellisModel : kDrakmorModel) << 6) | number; }

// Controllers 1 to `count` exist and each gets its DutyCycleOut at 100 Hz.
bool EnsureControllers(int count) {
  static int created = 0;
  for (; created < count; ++created) {
    const int number = created + 1;
    const bool quellis = created % 2 == 0;
    if (c_qorv_tarvane6_platform_sim_create(quellis ? kQuellis : kDrakmor, number) != 0) return false;
    if (c_qorv_tarvane6_RequestControlDutyCycleOut("", HashOf(quellis, number), kHz, 0.25, true, false, false, false,
                                                   false, false) != 0) {
      return false;
    }
  }
  return true;
}

// The 8 sensor devices exist.
bool EnsureSensors() {
  static bool created = false;
  if (created) return true;
  int number = kFirstSensorNumber;
  for (const int kind : kSensorKinds) {
    for (int i = 0; i < kSensorsPerKind; ++i, ++number) {
      if (c_qorv_tarvane6_platform_sim_create(kind, number) != 0) return false;
    }
  }
  created = true;
  return true;
}

double PerPass(uint64_t allocations, benchmark::State& state) {
  return state.iterations() > 0 ? static_cast<double>(allocations) / static_cast<double>(state.iterations()) : 0;
}

// --- Baseline: one firmware step through the plug-in's table ---

int DropFrame(int, int, const void*, int) { return 0; }

// The DutyCycleOut frame the library sends for a device: sent once while a
// listener watches the simulated bus.
bool CaptureDutyCycleOut(bool quellis, int number, can::canframe_t& frame) {
  SimEngine& engine = SimEngine::GetInstance();
  qorv::tarvane::platform::NetworkListener listener = engine.RegisterListener();
  const int sent = c_qorv_tarvane6_RequestControlDutyCycleOut("", HashOf(quellis, number), 0, 0.25, true, false,
                                                              false, false, false, false);
  unsigned int count = 0;
  const bool got = sent == 0 && listener.receive(listener.id, &frame, 1, &count, 1000) == 0 && count == 1;
  engine.DeregisterListener(std::move(listener));
  return got;
}

// A baseline device of one controller plug-in, made once: its table, its
// handle (0 when it could not be made) and its DutyCycleOut frame.
struct BaselineDevice {
  _SimApiInterface_t api{};
  uint64_t handle = 0;
  can::canframe_t duty{};
};

BaselineDevice MakeBaseline(bool quellis) {
  BaselineDevice device;
  if (!CaptureDutyCycleOut(quellis, kBaselineNumber, device.duty)) return device;
  // Made while the plug-in holds a host table that drops every frame; the
  // engine's table goes back in place for the devices after it.
  static constexpr _SimLibInterface_t kDropping = {&DropFrame, &SimEngine::LogCallback};
  static constexpr _SimLibInterface_t kEngine = {&SimEngine::DeviceFrameCallback, &SimEngine::LogCallback};
  const SimInitLibraryFn init = quellis ? &SIMULATION_ZEL_Quellis_InitLibrary : &SIMULATION_ZEL_Drakmor_InitLibrary;
  init(kDropping, device.api);
  uint64_t handle = 0;
  const uint64_t boot[2] = {static_cast<uint64_t>(kBaselineNumber), 0};
  if (device.api.CreateDevice(kBaselineNumber, &handle) == 0 && device.api.InitDevice(handle, boot) == 0) {
    device.handle = handle;
  }
  _SimApiInterface_t restored{};
  init(kEngine, restored);
  return device;
}

void BM_FirmwareStep(benchmark::State& state) {
  const bool quellis = state.range(0) == kQuellis;
  static const BaselineDevice kDevices[2] = {MakeBaseline(true), MakeBaseline(false)};
  const BaselineDevice& device = kDevices[quellis ? 0 : 1];
  if (device.handle == 0) {
    state.SkipWithError("the baseline device could not be created");
    return;
  }
  const _SimApiInterface_t& api = device.api;
  const uint64_t handle = device.handle;
  const can::canframe_t& duty = device.duty;
  std::vector<double> samples;
  samples.reserve(kMaxSamples);
  auto nextDuty = Clock::now();
  const auto deliver = [&] {
    const auto now = Clock::now();
    if (now < nextDuty) return;
    nextDuty = now + std::chrono::milliseconds(10);
    api.FrameToDevice(static_cast<int>(duty.arbId), duty.len, duty.data, kBaselineNumber);
  };
  for (int i = 0; i < 100; ++i) {
    deliver();
    api.StepDevice(handle, 1);
  }

  const uint64_t allocationsBefore = AllocationCount();
  for (auto _ : state) {
    deliver();
    const auto start = Clock::now();
    api.StepDevice(handle, 1);
    const auto end = Clock::now();
    if (samples.size() < kMaxSamples) samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  const uint64_t allocations = AllocationCount() - allocationsBefore;

  const double p50 = Percentile(samples, 0.50);
  g_stepP50Us[quellis ? 0 : 1] = p50;
  state.counters["pass_p50_us"] = p50;
  state.counters["pass_p99_us"] = Percentile(samples, 0.99);
  state.counters["allocs_per_pass"] = PerPass(allocations, state);
}

// --- The engine's pass ---

void RunPasses(benchmark::State& state, double& p50) {
  SimEngine& engine = SimEngine::GetInstance();
  std::vector<double> samples;
  samples.reserve(kMaxSamples);
  EngineGate::Get().Close();
  // Steady state: queues and maps at size, after a few bursts of the 100 Hz requests.
  const auto warm = Clock::now() + std::chrono::milliseconds(50);
  for (int i = 0; i < 100 || Clock::now() < warm; ++i) engine.RunPassForBenchmark();

  const uint64_t allocationsBefore = AllocationCount();
  const uint64_t passAllocationsBefore = ThreadAllocationCount();
  for (auto _ : state) {
    const auto start = Clock::now();
    engine.RunPassForBenchmark();
    const auto end = Clock::now();
    if (samples.size() < kMaxSamples) samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  const uint64_t allocations = AllocationCount() - allocationsBefore;
  const uint64_t passAllocations = ThreadAllocationCount() - passAllocationsBefore;
  EngineGate::Get().Open();

  p50 = Percentile(samples, 0.50);
  state.counters["pass_p50_us"] = p50;
  state.counters["pass_p99_us"] = Percentile(samples, 0.99);
  state.counters["realtime_factor"] = p50 > 0 ? 1000.0 / p50 : 0;
  state.counters["allocs_per_pass"] = PerPass(allocations, state);
  state.counters["pass_allocs"] = PerPass(passAllocations, state);
}

void BM_EnginePass(benchmark::State& state) {
  const int controllers = static_cast<int>(state.range(0));
  if (!EnsureControllers(controllers)) {
    state.SkipWithError("a controller could not be created");
    return;
  }
  double p50 = 0;
  RunPasses(state, p50);
  if (controllers == 32) {
    g_pass32P50Us = p50;
    const double steps = 16 * (g_stepP50Us[0] + g_stepP50Us[1]);
    if (steps > 0) state.counters["pass_vs_steps"] = p50 / steps;
  }
}

void BM_EnginePassWithSensors(benchmark::State& state) {
  if (!EnsureControllers(32) || !EnsureSensors()) {
    state.SkipWithError("a device could not be created");
    return;
  }
  double p50 = 0;
  RunPasses(state, p50);
  if (g_pass32P50Us > 0) state.counters["sensors_add"] = p50 / g_pass32P50Us - 1;
}

BENCHMARK(BM_FirmwareStep)->Arg(kQuellis)->Arg(kDrakmor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnginePass)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnginePassWithSensors)->Unit(benchmark::kMicrosecond);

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
