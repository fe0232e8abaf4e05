// The control path of a feature: a periodic frame through the network state
// manager (Network_SendPeriodicTxFrame on an id already recorded, and
// Network_UpdatePeriodicTxFrame), against the per-bus manager's own
// BusMgr::SendPeriodicMessage on the same bus as the baseline. The bus is a
// loopback bus that only counts its sends; the manager's 10 ms pass runs
// meanwhile (measured after start-up has ended).
//
// Reported per benchmark: ns per call (the benchmark's time) and
//   allocs_per_call   heap allocations per call               (target: 0)
// Target: each Network_* path within 3x of BM_DirectSendPeriodicMessage.
// BM_PlatformSendPeriodicMessage is the platform bus API call that the
// manager makes for each frame (bus lookup included), on its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bench/network_bench.hpp"
#include "core/bus_mgr.hpp"
#include "core/network_state_manager.hpp"
#include "tarvane/network.hpp"
#include "tarvane/platform_can.hpp"
#include "tests/support/loopback.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::platform::canutil::BusMgr;

const std::string kBus = "bench-control";
constexpr uint32_t kArbId = 0x204C2C5;  // a control frame of device 5
constexpr int kPeriodMs = 10;

can::canframe_t ControlFrame() {
  can::canframe_t frame{};
  frame.arbId = kArbId;
  frame.len = 8;
  const uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(frame.data, payload, sizeof payload);
  return frame;
}

// The bus, counting only, with the frame recorded; the manager past start-up.
std::shared_ptr<BusMgr> PreparedBus() {
  static const std::shared_ptr<BusMgr> mgr = [] {
    LoopbackTransport& loopback = LoopbackTransport::Get();
    loopback.Bus(kBus)->SetRecording(false);
    can::Network_SendPeriodicTxFrame(kBus, ControlFrame(), kPeriodMs);
    while (can::testing::NetworkPassCount() <= 300) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return loopback.Engine().GetBus(kBus, false);
  }();
  return mgr;
}

void BM_DirectSendPeriodicMessage(benchmark::State& state) {
  const std::shared_ptr<BusMgr> mgr = PreparedBus();
  const can::canframe_t frame = ControlFrame();
  Measure(state, [&] { return mgr->SendPeriodicMessage(frame.arbId, frame.data, frame.len, kPeriodMs); });
}

// What the manager calls for each frame: the platform bus API on its own.
void BM_PlatformSendPeriodicMessage(benchmark::State& state) {
  PreparedBus();
  const can::canframe_t frame = ControlFrame();
  Measure(state, [&] {
    int32_t status = 0;
    can::CANComm_SendPeriodicMessage(frame.arbId, frame.data, frame.len, kPeriodMs, &status, kBus.c_str(), true);
    return status;
  });
}

void BM_NetworkSendPeriodicTxFrame(benchmark::State& state) {
  PreparedBus();
  const can::canframe_t frame = ControlFrame();
  Measure(state, [&] { return static_cast<int32_t>(can::Network_SendPeriodicTxFrame(kBus, frame, kPeriodMs)); });
}

void BM_NetworkUpdatePeriodicTxFrame(benchmark::State& state) {
  PreparedBus();
  can::canframe_t frame = ControlFrame();
  Measure(state, [&] {
    ++frame.data[0];  // new contents each call, as a control loop sends them
    return static_cast<int32_t>(can::Network_UpdatePeriodicTxFrame(kBus, frame));
  });
}

BENCHMARK(BM_DirectSendPeriodicMessage);
BENCHMARK(BM_PlatformSendPeriodicMessage);
BENCHMARK(BM_NetworkSendPeriodicTxFrame);
BENCHMARK(BM_NetworkUpdatePeriodicTxFrame);

}  // namespace

int main(int argc, char** argv) { return RunNetworkBenchmarks(argc, argv); }
