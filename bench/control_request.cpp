// A control request on its way to the bus: c_qorv_tarvane6_RequestControlDutyCycleOut
// at 100 Hz on a control that is already active (no group switch), against the
// network state manager's SendPeriodicTxFrame of the same frame as the baseline;
// and a request that switches the group each call (a Drakmor, 54 stops). The bus
// is a loopback bus that only counts its sends; its name has 13 characters.
//
// Reported per benchmark: ns per call (the benchmark's time) and
//   allocs_per_call   heap allocations per call
// Targets: BM_RequestActiveControl within 1.5x of BM_NetworkSendPeriodicTxFrame,
// and 0 allocations per call for it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "bench/network_bench.hpp"
#include "control/encoders.h"
#include "core/network_state_manager.hpp"
#include "tarvane/control.h"
#include "tests/support/loopback.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using qorv::tarvane::loopback::LoopbackTransport;

const std::string kBus = "bench-control";
constexpr int kDrakmor3 = 0x83;   // device 3 of a Drakmor
constexpr int kDrakmor4 = 0x84;   // the device the group switch runs on
constexpr uint32_t kDutyCycleId = 0x02043543;
constexpr double kHz = 100;
constexpr int kPeriodMs = 10;

int RequestDutyCycle(int hash) {
  return c_qorv_tarvane6_RequestControlDutyCycleOut(kBus.c_str(), hash, kHz, 0.5, true, false, false, false, false,
                                                    false);
}

// The bus, counting only, with the device's DutyCycleOut active; the manager past start-up.
void PrepareBus() {
  static const bool prepared = [] {
    LoopbackTransport::Get().Bus(kBus)->SetRecording(false);
    RequestDutyCycle(kDrakmor3);
    while (can::testing::NetworkPassCount() <= 300) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
  }();
  (void)prepared;
}

void BM_NetworkSendPeriodicTxFrame(benchmark::State& state) {
  PrepareBus();
  can::canframe_t frame{};
  frame.arbId = kDutyCycleId;
  uint8_t length = 0;
  qorv::tarvane6::controls::EncodeDutyCycleOut(frame.data, sizeof frame.data, &length, 0.5, true, false, false,
                                               false, false, false);
  frame.len = length;
  can::NetworkStateManager& manager = can::NetworkStateManager::GetInstance();
  Measure(state, [&] { return static_cast<int32_t>(manager.SendPeriodicTxFrame(kBus, frame, kPeriodMs)); });
}

void BM_RequestActiveControl(benchmark::State& state) {
  PrepareBus();
  Measure(state, [] { return RequestDutyCycle(kDrakmor3); });
}

// Alternates two controls of the group: every call stops the 54 members first.
void BM_RequestSwitchingTheGroup(benchmark::State& state) {
  PrepareBus();
  bool velocity = false;
  Measure(state, [&] {
    velocity = !velocity;
    if (!velocity) return RequestDutyCycle(kDrakmor4);
    return c_qorv_tarvane6_RequestControlVelocityVoltage(kBus.c_str(), kDrakmor4, kHz, 2.0, 0, false, 0, 0, false,
                                                         false, false, false, false);
  });
}

BENCHMARK(BM_NetworkSendPeriodicTxFrame);
BENCHMARK(BM_RequestActiveControl);
BENCHMARK(BM_RequestSwitchingTheGroup);

}  // namespace

int main(int argc, char** argv) { return RunNetworkBenchmarks(argc, argv); }
