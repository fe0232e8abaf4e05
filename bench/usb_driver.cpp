// Frames per second through the hardware build's driver over one scripted
// adapter that completes every transfer at once:
//   send     per-bus manager -> driver -> write ring -> pump -> adapter
//   receive  adapter IN transfers -> reader -> parser -> frame ring ->
//            receive thread -> cache and a stream session
// with 8-byte and 64-byte frames.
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
//   allocs_per_frame   heap allocations of the whole process per frame, the
//                      scripted adapter's own records of every write and
//                      transfer included (the library's target is 0)
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/allocation_counter.hpp"
#include "core/bus_mgr.hpp"
#include "tests/support/fake_nexivo/fake_nexivo.hpp"
#include "tests/support/nexivo_wire/nexivo_wire.hpp"
#include "transport/usb/discovery.hpp"
#include "transport/usb/nexivo_device.hpp"
#include "transport/usb/nexivo_driver.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
namespace wire = qorv::tarvane::testing::nexivo_wire;
using qorv::tarvane::platform::canutil::BusMgr;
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

// One adapter and a manager on it.
struct Bench {
  Bench() {
    list.Refresh();
    auto device = std::make_unique<can::NexivoDevice>(io, kSerial, 0);
    device->Match(list);
    mgr = std::make_unique<BusMgr>(std::move(device), &can::NexivoDriver::Instance());
  }
  FakeUsbIo io;
  FakeAdapter& adapter = io.AddAdapter(AdapterInfo());
  can::NexivoAdapterList list{io, {"1234:5678", "0", "1"}};
  std::unique_ptr<BusMgr> mgr;
};

void Report(benchmark::State& state, double frames, double limit, uint64_t allocations) {
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["fraction_of_limit"] = benchmark::Counter(frames / limit, benchmark::Counter::kIsRate);
  state.counters["allocs_per_frame"] = frames > 0 ? static_cast<double>(allocations) / frames : 0;
}

void BM_Send(benchmark::State& state) {
  const auto length = static_cast<uint8_t>(state.range(0));
  const double limit = length <= 48 ? 104000 : 52000;
  Bench bench;
  std::vector<uint8_t> data(length, 0x5A);
  double sent = 0;
  const uint64_t before = AllocationCount();
  for (auto _ : state) {
    // A full write ring refuses: the frame is offered again.
    while (bench.mgr->SendFrame(0x123, data.data(), length) != 0) {
    }
    ++sent;
  }
  // Every frame reaches the adapter before the time stops.
  while (bench.adapter.Frames().size() < static_cast<size_t>(sent)) {
  }
  Report(state, sent, limit, AllocationCount() - before);
}

void BM_Receive(benchmark::State& state) {
  const auto length = static_cast<size_t>(state.range(0));
  const size_t perTransfer = length <= 48 ? 1024 / (15 + length) : 12;
  const double limit = 52000.0 * static_cast<double>(perTransfer);
  constexpr size_t kTransfers = 16;
  constexpr uint32_t kFirstId = 0x200;
  const uint32_t lastId = kFirstId + static_cast<uint32_t>(perTransfer - 1);
  Bench bench;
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
  double received = 0;
  uint8_t version = 0;
  const uint64_t before = AllocationCount();
  for (auto _ : state) {
    version ^= 1;
    for (size_t t = 0; t < kTransfers; ++t) bench.adapter.QueueIn(transfers[version]);
    for (;;) {
      can::canframe_t last{};
      if (bench.mgr->ReceiveMessage(lastId, last) == 0 && last.data[0] == version) break;
    }
    received += static_cast<double>(perTransfer * kTransfers);
  }
  Report(state, received, limit, AllocationCount() - before);
}

// The adapter keeps a record of every write: a bounded run keeps it small.
BENCHMARK(BM_Send)->Arg(8)->Arg(64)->Iterations(200000)->UseRealTime();
BENCHMARK(BM_Receive)->Arg(8)->Arg(64)->Iterations(500)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
