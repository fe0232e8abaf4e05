// Frames per second through the hardware build's driver over one adapter that
// completes every transfer at once:
//   send     per-bus manager -> driver -> write ring -> pump -> adapter
//   receive  adapter IN transfers -> reader -> parser -> frame ring ->
//            receive thread -> cache and a stream session
// with 8-byte and 64-byte frames, over two kinds of adapter:
//   Scripted  the scripted adapter as the driver's UsbIo (no USB stack);
//   Emulated  the same adapter as a USB device that umockdev emulates, behind
//             the library's libusb backend and the system's libusb (the
//             program must run under umockdev-wrapper, else these are skipped).
//
// Reported per benchmark:
//   frames_per_s       the rate
//   fraction_of_limit  the rate over the packet protocol's limit on a
//                      high-speed bulk link (13 packets of up to 512 bytes per
//                      125 us per direction): sending, one write per frame of
//                      up to 48 bytes (104 000/s), two for 64 bytes (52 000/s);
//                      receiving, 1024-byte transfers (52 000/s) of
//                      floor(1024 / (15 + n)) frames of n <= 48 bytes (44 of 8
//                      bytes, 2 288 000/s) or 12 of 64 bytes (624 000/s).
//                      Targets: send at least 1.0, receive at least 0.5.
//   allocs_per_frame   heap allocations (operator new) per frame. Scripted: of
//                      the whole process, the scripted adapter's own records of
//                      every write and transfer included. Emulated: of the
//                      library's code only; the threads that play the device
//                      and the benchmark's calls into it are left out, and so
//                      are libusb's own allocations (C, not operator new).
//                      The library's target is 0.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/allocation_counter.hpp"
#include "core/bus_mgr.hpp"
#include "tests/support/fake_nexivo/emulated_usb.hpp"
#include "tests/support/fake_nexivo/fake_nexivo.hpp"
#include "tests/support/nexivo_wire/nexivo_wire.hpp"
#include "transport/usb/discovery.hpp"
#include "transport/usb/nexivo_device.hpp"
#include "transport/usb/nexivo_driver.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
namespace wire = qorv::tarvane::testing::nexivo_wire;
using qorv::tarvane::platform::canutil::BusMgr;
using qorv::tarvane::testing::EmulatedUsb;
using qorv::tarvane::testing::FakeAdapter;
using qorv::tarvane::testing::FakeUsbIo;

constexpr char kSerial[] = "0123456789ABCDEF0123456789ABCDEF";

can::UsbDeviceInfo AdapterInfo() {
  can::UsbDeviceInfo info = FakeAdapter::DefaultInfo("1-2");
  info.vendorId = 0x1234;
  info.productId = 0x5678;
  info.bcdDevice = 0x2400;
  info.serialNumber = std::string("A-") + kSerial + "-bench";
  info.interfaces[0].description = "Nexivo CANbus bench";
  return info;
}

const can::NexivoDiscoverySettings kSettings = {"1234:5678", "0", "1"};
// What runs before the count starts.
constexpr int kWarmUpFrames = 1000;
constexpr int kWarmUpRounds = 20;
constexpr uint32_t kProbeId = 0x7FF;

// A manager on the adapter that `list` finds.
std::unique_ptr<BusMgr> ManagerOn(can::UsbIo& io, can::NexivoAdapterList& list) {
  list.Refresh();
  auto device = std::make_unique<can::NexivoDevice>(io, kSerial, 0);
  device->Match(list);
  return std::make_unique<BusMgr>(std::move(device), &can::NexivoDriver::Instance());
}

// The scripted adapter and a manager on it.
struct ScriptedBench {
  bool Ready() const { return true; }
  FakeUsbIo io;
  FakeAdapter& adapter = io.AddAdapter(AdapterInfo());
  can::NexivoAdapterList list{io, kSettings};
  std::unique_ptr<BusMgr> mgr = ManagerOn(io, list);
};

// The emulated adapter, one for the program: libusb starts (with the first
// use of the libusb backend) after it is plugged in.
struct Emulation {
  EmulatedUsb usb{&LeaveThreadUncounted};
  FakeAdapter& adapter = usb.Plug(AdapterInfo());
};
Emulation* TheEmulation() {
  if (!EmulatedUsb::Available()) return nullptr;
  static Emulation emulation;
  return &emulation;
}

// A manager on the emulated adapter, through the libusb backend.
struct EmulatedBench {
  EmulatedBench() {
    if (Emulation* emulation = TheEmulation()) {
      adapter = &emulation->adapter;
      list = std::make_unique<can::NexivoAdapterList>(can::SystemUsbIo(), kSettings);
      mgr = ManagerOn(can::SystemUsbIo(), *list);
    }
  }
  bool Ready() const { return adapter != nullptr; }
  FakeAdapter* adapter = nullptr;
  std::unique_ptr<can::NexivoAdapterList> list;
  std::unique_ptr<BusMgr> mgr;
};

FakeAdapter& AdapterOf(ScriptedBench& bench) { return bench.adapter; }
FakeAdapter& AdapterOf(EmulatedBench& bench) { return *bench.adapter; }

void Report(benchmark::State& state, double frames, double limit, uint64_t allocations) {
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["fraction_of_limit"] = benchmark::Counter(frames / limit, benchmark::Counter::kIsRate);
  state.counters["allocs_per_frame"] = frames > 0 ? static_cast<double>(allocations) / frames : 0;
}

template <typename Bench>
void BM_Send(benchmark::State& state) {
  const auto length = static_cast<uint8_t>(state.range(0));
  const double limit = length <= 48 ? 104000 : 52000;
  Bench bench;
  if (!bench.Ready()) {
    state.SkipWithError("not under umockdev-wrapper");
    return;
  }
  FakeAdapter& adapter = AdapterOf(bench);
  std::vector<uint8_t> data(length, 0x5A);
  const auto send = [&] {
    // A full write ring refuses: the frame is offered again.
    while (bench.mgr->SendFrame(0x123, data.data(), length) != 0) {
    }
  };
  const auto waitFor = [&](size_t frames) {
    for (;;) {
      const UncountedScope uncounted;
      if (adapter.FrameCount() >= frames) return;
    }
  };
  // The driver's first frames make what it keeps (the transfers, a thread's
  // buffers): the count starts once they are out, and once a frame received
  // shows the manager's receive thread at work.
  for (int i = 0; i < kWarmUpFrames; ++i) send();
  {
    const UncountedScope uncounted;
    adapter.QueueIn(wire::Concat(wire::FramePackets({0x80000000u | kProbeId, {1}, 0, 0, true}, 1)));
  }
  for (can::canframe_t probe{}; bench.mgr->ReceiveMessage(kProbeId, probe) != 0;) {
  }
  size_t start = 0;
  {
    const UncountedScope uncounted;
    start = adapter.FrameCount();
  }
  waitFor(start);
  double sent = 0;
  const uint64_t before = AllocationCount();
  for (auto _ : state) {
    send();
    ++sent;
  }
  // Every frame reaches the adapter before the time stops.
  waitFor(start + static_cast<size_t>(sent));
  Report(state, sent, limit, AllocationCount() - before);
}

template <typename Bench>
void BM_Receive(benchmark::State& state) {
  const auto length = static_cast<size_t>(state.range(0));
  const size_t perTransfer = length <= 48 ? 1024 / (15 + length) : 12;
  const double limit = 52000.0 * static_cast<double>(perTransfer);
  constexpr size_t kTransfers = 16;
  constexpr uint32_t kFirstId = 0x200;
  const uint32_t lastId = kFirstId + static_cast<uint32_t>(perTransfer - 1);
  Bench bench;
  if (!bench.Ready()) {
    state.SkipWithError("not under umockdev-wrapper");
    return;
  }
  FakeAdapter& adapter = AdapterOf(bench);
  // Two versions of the transfer, told apart by the first byte of its last
  // frame: frames arrive in order, so once the cache holds the last frame of
  // an iteration's version, every frame of the iteration has been handled.
  wire::Bytes transfers[2];
  for (uint8_t version = 0; version < 2; ++version) {
    std::vector<wire::Bytes> packets;
    for (size_t i = 0; i < perTransfer; ++i) {
      wire::Bytes data(length, 0xA5);
      if (i + 1 == perTransfer) data[0] = version;
      for (auto& packet : wire::FramePackets({0x80000000u | (kFirstId + static_cast<uint32_t>(i)), data, i, 0, true},
                                             static_cast<uint8_t>(i % 7 + 1)))
        packets.push_back(std::move(packet));
    }
    transfers[version] = wire::Concat(packets);
  }
  uint8_t version = 0;
  const auto receive = [&] {
    version ^= 1;
    {
      const UncountedScope uncounted;
      for (size_t t = 0; t < kTransfers; ++t) adapter.QueueIn(transfers[version]);
    }
    for (;;) {
      can::canframe_t last{};
      if (bench.mgr->ReceiveMessage(lastId, last) == 0 && last.data[0] == version) break;
    }
  };
  for (int i = 0; i < kWarmUpRounds; ++i) receive();
  double received = 0;
  const uint64_t before = AllocationCount();
  for (auto _ : state) {
    receive();
    received += static_cast<double>(perTransfer * kTransfers);
  }
  Report(state, received, limit, AllocationCount() - before);
}

// The adapter keeps a record of every write: a bounded run keeps it small.
BENCHMARK_TEMPLATE(BM_Send, ScriptedBench)->Name("BM_Send/Scripted")->Arg(8)->Arg(64)->Iterations(200000)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Receive, ScriptedBench)->Name("BM_Receive/Scripted")->Arg(8)->Arg(64)->Iterations(500)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Send, EmulatedBench)->Name("BM_Send/Emulated")->Arg(8)->Arg(64)->Iterations(50000)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Receive, EmulatedBench)->Name("BM_Receive/Emulated")->Arg(8)->Arg(64)->Iterations(200)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
