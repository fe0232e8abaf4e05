// The status-signal read: batches of 1, 10 and 100 signals of frames 69 and 70 of one device,
// read without wait from a loopback bus's received-frame cache through
// c_qorv_tarvane6_get_signal, against the same work done by hand per signal (the baseline):
// NetworkStateManager::GetRxFrame, DescribeSpnById and FrameDecoder::Decode.
//
// Reported per benchmark: the benchmark's time per call, and
//   time_per_signal   the time per signal
//   allocs_per_call   heap allocations per call    (target: at most 1 for the read)
// Targets: the read within 1.5x of the baseline per signal at 10 and 100 signals, within 2x
// at 1 signal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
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

// The device's two frames, received once, in the bus's cache.
void PrepareBus() {
  static const bool ready = [] {
    const auto wire = LoopbackTransport::Get().Bus(kBus);
    const auto mgr = LoopbackTransport::Get().Engine().GetBus(kBus, false);
    std::vector<uint8_t> payload(64);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 37 + 11);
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

template <class Call>
void Measure(benchmark::State& state, Call&& call) {
  const auto signals = static_cast<double>(state.range(0));
  const uint64_t before = AllocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(call());
  const uint64_t allocations = AllocationCount() - before;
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
  Measure(state, [&] {
    return c_qorv_tarvane6_get_signal(static_cast<int>(requests.size()), requests.data(), results.data(),
                                      kBus.c_str(), false, kTimeoutSeconds);
  });
}

void BM_DirectBaseline(benchmark::State& state) {
  PrepareBus();
  const std::vector<SignalRequest> requests = Requests(static_cast<size_t>(state.range(0)));
  std::vector<SignalResult> results(requests.size());
  can::NetworkStateManager& manager = can::NetworkStateManager::GetInstance();
  Measure(state, [&] {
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

BENCHMARK(BM_ReadSignals)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_DirectBaseline)->Arg(1)->Arg(10)->Arg(100);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The manager's thread stops before the transport it polls goes away.
  can::NetworkStateManager::DisposeInstance();
  return 0;
}
