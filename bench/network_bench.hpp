// Shared by the benchmarks of the network path: a per-call measurement with the
// heap allocations it made, and a main that stops the network state manager
// after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/allocation_counter.hpp"
#include "core/network_state_manager.hpp"

// Runs `call` in the benchmark loop; reports allocs_per_call.
template <class Call>
void Measure(benchmark::State& state, Call&& call) {
  const uint64_t before = AllocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(call());
  const uint64_t allocations = AllocationCount() - before;
  state.counters["allocs_per_call"] =
      state.iterations() > 0 ? static_cast<double>(allocations) / static_cast<double>(state.iterations()) : 0;
}

// The body of main: the benchmarks, then the manager's thread stops before the
// transport it polls goes away.
inline int RunNetworkBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  qorv::tarvane::platform::can::NetworkStateManager::DisposeInstance();
  return 0;
}
