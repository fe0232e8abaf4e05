// The status-signal read: batches of 1, 10 and 100 signals of frames 69 and 70 of one device,
// read without wait from a loopback bus's received-frame cache through
// c_qorv_tarvane6_get_signal, against two baselines:
//   BM_DecodeLoop       one FrameDecoder::Decode loop over the same descriptors, looked up
//                       beforehand, on the payloads of the two frames: the decode alone
//   BM_DirectBaseline   the per-signal road by hand: NetworkStateManager::GetRxFrame,
//                       DescribeSpnById and FrameDecoder::Decode for every signal
//
// Reported per benchmark: the benchmark's time per call, and
//   time_per_signal   the time per signal
//   allocs_per_call   heap allocations per call    (target: 0 for the read)
// Targets, as ratios in one run (printed at the end; run with --benchmark_repetitions=5 on a
// busy machine): the 100-signal read at most 4x the 1-signal read, and at most 10x the decode
// loop over its 100 descriptors. Last measured (Release, pinned, best of 5, machine loaded):
// 1 signal 135 ns, 100 signals 1198 ns (12.0 ns per signal), decode loop 202 ns: 8.9x (above
// the target; bench/README.md says what is left per signal) and 5.9x; 0 allocations per call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "bench/allocation_counter.hpp"
#include "core/bus_mgr.hpp"
#include "core/network_state_manager.hpp"
#include "protocol/frame_decoder.hpp"
#include "protocol/spn_descriptor.hpp"
#include "tarvane/signals.h"
#include "tarvane/utils.hpp"
#include "tests/support/loopback.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane6::networking::FrameDecoder;
using qorv::tarvane6::signals::DescribeSpnById;
using qorv::tarvane6::signals::kMaxSpn;
using qorv::tarvane6::signals::kNetworkFD;
using qorv::tarvane6::signals::SpnDescriptor;

const std::string kBus = "bench-signals";  // a CAN FD loopback bus
constexpr uint32_t kDevice = 0x83;         // model code 2, device number 3
constexpr uint32_t kDeviceNumber = 3;
constexpr uint32_t kModelCode = 2;
// Frames stay fresh for the whole run: no wait, and a maximum age of a minute.
constexpr double kTimeoutSeconds = 60;
constexpr uint32_t kMaxAgeMs = 60000;

uint32_t FrameId(uint32_t frameIndex) {
  return qorv::tarvane6::utils::FrameArbitrationId(0, frameIndex, kDeviceNumber, kModelCode);
}

// The CAN FD signals of frames 69 and 70, alternating between the two frames.
std::vector<uint32_t> SignalsOfBothFrames() {
  std::vector<uint32_t> of69, of70, both;
  for (uint32_t spn = 0; spn <= kMaxSpn; ++spn) {
    const uint32_t frame = DescribeSpnById(static_cast<uint16_t>(spn), kNetworkFD, nullptr, nullptr).frameIndex;
    if (frame == 69) of69.push_back(spn);
    if (frame == 70) of70.push_back(spn);
  }
  for (size_t i = 0; i < of69.size() || i < of70.size(); ++i) {
    if (i < of69.size()) both.push_back(of69[i]);
    if (i < of70.size()) both.push_back(of70[i]);
  }
  return both;
}

// The payload of both frames.
std::vector<uint8_t> Payload() {
  std::vector<uint8_t> payload(64);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 37 + 11);
  return payload;
}

// The device's two frames, received once, in the bus's cache.
void PrepareBus() {
  static const bool ready = [] {
    const auto wire = LoopbackTransport::Get().Bus(kBus);
    const auto mgr = LoopbackTransport::Get().Engine().GetBus(kBus, false);
    const std::vector<uint8_t> payload = Payload();
    for (const uint32_t frameIndex : {69u, 70u}) {
      wire->Inject(FrameId(frameIndex), payload);
      can::canframe_t cached{};
      while (mgr->ReceiveMessage(FrameId(frameIndex), cached) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }();
  benchmark::DoNotOptimize(ready);
}

std::vector<SignalRequest> Requests(size_t count) {
  const std::vector<uint32_t> spns = SignalsOfBothFrames();
  std::vector<SignalRequest> requests;
  for (size_t i = 0; i < count; ++i) requests.push_back({kDevice, spns[i % spns.size()]});
  return requests;
}

// The least time per call of the runs of each benchmark (with --benchmark_repetitions, the
// best repetition), in ns, by name and signal count.
std::map<std::pair<std::string, int64_t>, double> g_nsPerCall;

template <class Call>
void Measure(benchmark::State& state, const char* name, Call&& call) {
  const auto signals = static_cast<double>(state.range(0));
  const uint64_t before = AllocationCount();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(call());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const uint64_t allocations = AllocationCount() - before;
  if (state.iterations() > 0) {
    const double ns =
        std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(state.iterations());
    const auto [it, added] = g_nsPerCall.try_emplace({name, state.range(0)}, ns);
    if (!added && ns < it->second) it->second = ns;
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  // Seconds per signal, shown with an SI prefix (n for nanoseconds).
  state.counters["time_per_signal"] =
      benchmark::Counter(signals, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_call"] =
      state.iterations() > 0 ? static_cast<double>(allocations) / static_cast<double>(state.iterations()) : 0;
}

void BM_ReadSignals(benchmark::State& state) {
  PrepareBus();
  const std::vector<SignalRequest> requests = Requests(static_cast<size_t>(state.range(0)));
  std::vector<SignalResult> results(requests.size());
  Measure(state, "read", [&] {
    return c_qorv_tarvane6_get_signal(static_cast<int>(requests.size()), requests.data(), results.data(),
                                      kBus.c_str(), false, kTimeoutSeconds);
  });
}

void BM_DirectBaseline(benchmark::State& state) {
  PrepareBus();
  const std::vector<SignalRequest> requests = Requests(static_cast<size_t>(state.range(0)));
  std::vector<SignalResult> results(requests.size());
  can::NetworkStateManager& manager = can::NetworkStateManager::GetInstance();
  Measure(state, "direct", [&] {
    double sum = 0.0;
    for (size_t i = 0; i < requests.size(); ++i) {
      const SpnDescriptor d = DescribeSpnById(static_cast<uint16_t>(requests[i].spn), kNetworkFD, &results[i], nullptr);
      can::canframe_t frame{};
      manager.GetRxFrame(kBus.c_str(), FrameId(d.frameIndex), frame, kMaxAgeMs);
      double value = 0.0;
      FrameDecoder(frame.data, frame.len).Decode(d, &value);
      sum += value;
    }
    return sum;
  });
}

void BM_DecodeLoop(benchmark::State& state) {
  const std::vector<SignalRequest> requests = Requests(static_cast<size_t>(state.range(0)));
  std::vector<SpnDescriptor> descriptors;
  for (const SignalRequest& request : requests) {
    descriptors.push_back(DescribeSpnById(static_cast<uint16_t>(request.spn), kNetworkFD, nullptr, nullptr));
  }
  // Both frames carry the payload that PrepareBus injects.
  const std::vector<uint8_t> payload = Payload();
  Measure(state, "decode", [&] {
    double sum = 0.0;
    for (size_t i = 0; i < descriptors.size(); ++i) {
      double value = 0.0;
      FrameDecoder(payload.data(), 64).Decode(descriptors[i], &value);
      sum += value;
    }
    return sum;
  });
}

BENCHMARK(BM_ReadSignals)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_DecodeLoop)->Arg(100);
BENCHMARK(BM_DirectBaseline)->Arg(1)->Arg(10)->Arg(100);

// The targets' ratios of this run.
void Summary() {
  const auto found = [](const char* name, int64_t signals) {
    const auto it = g_nsPerCall.find({name, signals});
    return it == g_nsPerCall.end() ? 0.0 : it->second;
  };
  const double one = found("read", 1), hundred = found("read", 100), decode = found("decode", 100);
  if (one <= 0 || hundred <= 0 || decode <= 0) return;
  std::printf("\nread of 1 signal %.0f ns, of 100 signals %.0f ns (%.1f ns per signal), decode loop of 100 %.0f ns\n",
              one, hundred, hundred / 100, decode);
  std::printf("100 signals / 1 signal     %5.2f  (target: at most 4)\n", hundred / one);
  std::printf("100 signals / decode loop  %5.2f  (target: at most 10)\n", hundred / decode);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  Summary();
  benchmark::Shutdown();
  // The manager's thread stops before the transport it polls goes away.
  can::NetworkStateManager::DisposeInstance();
  return 0;
}
