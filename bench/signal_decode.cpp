// Signal decode: descriptor lookup plus frame decode per signal, against a hand-written
// mask-and-shift decode of the same fields with every constant inlined. Reported in ns per
// signal, with the heap allocations per signal.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "bench/allocation_counter.hpp"
#include "protocol/frame_decoder.hpp"
#include "protocol/spn_rows.hpp"

namespace {

using namespace qorv::tarvane6::signals;
using qorv::tarvane6::networking::FrameDecoder;

constexpr table::SpnRow kBenchRows[] = {
#include "bench/signal_decode_rows.def"
};
constexpr table::SpnIndex kBenchIndex = table::BuildSpnIndex(kBenchRows);
static_assert(kBenchIndex.conflictSpn == table::kNoConflict);
constexpr size_t kSignals = std::size(kBenchRows);

constexpr uint32_t FlagsOf(const table::SpnRow& row) {
  return row.network == table::SpnNetwork::FD ? kNetworkFD : kNetworkClassic;
}

// The library's table once it describes these signals as the rows do, else the rows.
table::SpnTableView TableUnderTest(benchmark::State& state) {
  for (const table::SpnRow& row : kBenchRows) {
    const SpnDescriptor d = DescribeSpnById(row.spn, FlagsOf(row), nullptr, nullptr);
    if (d.frameIndex != row.frameIndex || d.startBit != row.startBit) {
      state.SetLabel("benchmark rows");
      return table::SpnTableView{kBenchRows, &kBenchIndex};
    }
  }
  state.SetLabel("library table");
  return table::SignalTable();
}

// A fixed set of payloads: a 64-byte frame 69 and an 8-byte frame 77 each, with 8 zero bytes
// after each for the hand-written decode's 8-byte reads.
struct Payloads {
  uint8_t fd[64 + 8];
  uint8_t classic[8 + 8];
};

std::vector<Payloads> PayloadSet() {
  std::vector<Payloads> set(16);
  uint32_t seed = 0x2545F491u;
  for (Payloads& p : set) {
    std::memset(&p, 0, sizeof p);
    for (int i = 0; i < 64; ++i) p.fd[i] = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    for (int i = 0; i < 8; ++i) p.classic[i] = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  }
  return set;
}

void Report(benchmark::State& state, uint64_t allocations) {
  const double signals = static_cast<double>(kSignals);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSignals));
  // Seconds per signal, shown with an SI prefix (n for nanoseconds).
  state.counters["time_per_signal"] =
      benchmark::Counter(signals, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_signal"] =
      static_cast<double>(allocations) / (static_cast<double>(state.iterations()) * signals);
}

// One requested signal, as the status path holds it: the id, the bus's network kind, and
// which of the two frames carries it.
struct Request {
  uint16_t spn;
  uint32_t flags;
  bool fd;
};

void BM_DescribeAndDecode(benchmark::State& state) {
  const table::SpnTableView table = TableUnderTest(state);
  const std::vector<Payloads> payloads = PayloadSet();
  std::vector<Request> requests;
  for (const table::SpnRow& row : kBenchRows) requests.push_back({row.spn, FlagsOf(row), FlagsOf(row) == kNetworkFD});
  SignalResult holder{};
  size_t next = 0;
  const uint64_t allocationsBefore = AllocationCount();
  for (auto _ : state) {
    const Payloads& p = payloads[next++ % payloads.size()];
    const FrameDecoder decoders[2] = {FrameDecoder(p.classic, 8), FrameDecoder(p.fd, 64)};
    double sum = 0.0;
    for (const Request& request : requests) {
      const SpnDescriptor d = table::Describe(table, request.spn, request.flags, &holder, nullptr);
      double value;
      decoders[request.fd].Decode(d, &value);
      sum += value;
    }
    benchmark::DoNotOptimize(sum);
  }
  Report(state, AllocationCount() - allocationsBefore);
}
BENCHMARK(BM_DescribeAndDecode);

// One field with its constants known at compile time: mask, shift, sign-extend, multiply,
// add, clamp.
template <size_t I>
inline double HandWritten(const Payloads& p) {
  constexpr table::SpnRow row = kBenchRows[I];
  constexpr unsigned shift = row.startBit % 8;
  constexpr uint64_t mask = (uint64_t{1} << row.bitLength) - 1;
  const uint8_t* bytes = (row.network == table::SpnNetwork::FD ? p.fd : p.classic) + row.startBit / 8;
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  const uint64_t field = (word >> shift) & mask;
  double raw;
  if constexpr (row.kind == SpnKind::Signed) {
    constexpr unsigned extend = 64 - row.bitLength;
    raw = static_cast<double>(static_cast<int64_t>(field << extend) >> extend);
  } else if constexpr (row.kind == SpnKind::Float32) {
    raw = std::bit_cast<float>(static_cast<uint32_t>(field << (32 - row.bitLength)));
  } else if constexpr (row.kind == SpnKind::Bit) {
    raw = field != 0 ? 1.0 : 0.0;
  } else {
    raw = static_cast<double>(field);
  }
  double value = raw * row.scale + row.offset;
  if (value < row.minimum) value = row.minimum;
  if (value > row.maximum) value = row.maximum;
  return value;
}

template <size_t... I>
double HandWrittenAll(const Payloads& p, std::index_sequence<I...>) {
  return (HandWritten<I>(p) + ...);
}

void BM_HandWrittenBaseline(benchmark::State& state) {
  const std::vector<Payloads> payloads = PayloadSet();
  size_t next = 0;
  const uint64_t allocationsBefore = AllocationCount();
  for (auto _ : state) {
    const Payloads& p = payloads[next++ % payloads.size()];
    benchmark::DoNotOptimize(HandWrittenAll(p, std::make_index_sequence<kSignals>{}));
  }
  Report(state, AllocationCount() - allocationsBefore);
}
BENCHMARK(BM_HandWrittenBaseline);

}  // namespace

BENCHMARK_MAIN();
