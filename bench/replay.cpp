// The replay engine playing a 60 s vesk file into a bus manager that counts the
// frames it receives. The file is written by a log session from the recorded
// simulation trace (bench/data/sim_trace.frames, made by record_sim_trace),
// repeated with shifted times until it spans 60 s.
//
// BM_ReplayPaced: the engine's own thread at speed 100; counters: the
// achieved multiple of real time (recorded duration / wall time), frames per
// second delivered and frames lost (target: at least 95 times real time with
// none lost).
// BM_ReplayUnpaced: passes back to back on the benchmark's thread, each
// advancing the replay by 1 ms; counters: frames per second, as a multiple
// of the file's real-time frame rate (target: at least 200), and heap
// allocations per pass (target: 0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/allocation_counter.hpp"
#include "core/bus_mgr.hpp"
#include "logger/log_session.hpp"
#include "logger/vesk_code_tables.hpp"
#include "transport/replay/replay_engine.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
constexpr uint64_t kFileUs = 60'000'000;

// The trace's frames; empty when it cannot be read.
std::vector<can::canframe_t> LoadTrace(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> in{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const auto get = [&](size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint64_t{in[at + i]} << (8 * i);
    return value;
  };
  std::vector<can::canframe_t> frames;
  for (size_t at = 0; at + 17 <= in.size();) {
    can::canframe_t frame{};
    frame.hwTimestampUs = get(at, 8);
    frame.swTimestampUs = frame.hwTimestampUs;
    frame.arbId = static_cast<uint32_t>(get(at + 8, 4));
    frame.flags = static_cast<uint32_t>(get(at + 12, 4));
    frame.len = in[at + 16];
    at += 17;
    if (frame.len > 64 || at + frame.len > in.size()) return {};
    std::memcpy(frame.data, in.data() + at, frame.len);
    at += frame.len;
    frames.push_back(frame);
  }
  return frames;
}

// Writes the 60 s file once per process: its path and frame count.
struct BenchFile {
  std::string path;
  uint64_t frames = 0;
};

const BenchFile& File() {
  static const BenchFile file = [] {
    BenchFile out;
    const std::vector<can::canframe_t> trace = LoadTrace(TARVANE_BENCH_DATA "/sim_trace.frames");
    if (trace.empty()) return out;
    can::BuildVeskCodeTables();
    const uint64_t first = trace.front().hwTimestampUs;
    const uint64_t span = trace.back().hwTimestampUs - first + 1000;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tarvane-bench-replay";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    can::LogSession session(dir.string(), "can0", 1, nullptr);
    std::vector<can::canframe_t> copy(trace.size());
    for (uint64_t shift = 0; shift < kFileUs; shift += span) {
      size_t n = 0;
      for (const can::canframe_t& frame : trace) {
        const uint64_t at = frame.hwTimestampUs - first + shift;
        if (at >= kFileUs) break;
        copy[n] = frame;
        copy[n].hwTimestampUs = copy[n].swTimestampUs = 1'000'000 + at;
        ++n;
      }
      session.QueueFrames(copy.data(), static_cast<uint32_t>(n));
      session.WritePending();
      out.frames += n;
    }
    out.path = (dir / (session.FileStem() + ".vesk")).string();
    return out;
  }();
  return file;
}

// A bus manager whose driver reads the engine's receive queue and counts.
class CountingDriver final : public can::CANDriver {
 public:
  void GetBusStatus(float&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, int32_t&, can::BusTransport*) override {}
  int32_t SendFrame(uint32_t, const uint8_t*, uint8_t, can::BusTransport*) override { return 0; }
  uint16_t GetRxBatchSize() override { return can::ReplayEngine::kRxCapacity; }
  int32_t ReceiveFrames(can::canframe_t* frames, uint32_t capacity, uint32_t& count, int32_t timeoutMs,
                        can::BusTransport*) override {
    const int32_t status = can::ReplayEngine::GetInstance().ReadRobotFrames(frames, capacity, &count, timeoutMs);
    received.fetch_add(count);
    return status;
  }
  std::atomic<uint64_t> received{0};
};

class BenchTransport final : public can::BusTransport {};

void BM_ReplayPaced(benchmark::State& state) {
  const BenchFile& file = File();
  if (file.path.empty()) {
    state.SkipWithError("the trace cannot be read");
    return;
  }
  can::ReplayEngine& engine = can::ReplayEngine::GetInstance();
  CountingDriver driver;
  auto bus = std::make_unique<qorv::tarvane::platform::canutil::BusMgr>(std::make_unique<BenchTransport>(), &driver);
  double wallSeconds = 0;
  for (auto _ : state) {
    engine.CloseFile();
    engine.SetSpeed(100);
    driver.received.store(0);
    if (engine.LoadFile(file.path.c_str()) != 0) {
      state.SkipWithError("the file does not load");
      return;
    }
    const auto start = std::chrono::steady_clock::now();  // the replay plays from here on
    while (engine.IsRunning(0)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    while (driver.received.load() < file.frames && engine.IsFileLoaded()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) break;
    }
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["times_real_time"] = runs * static_cast<double>(kFileUs) / 1e6 / wallSeconds;
  state.counters["frames_per_s"] = runs * static_cast<double>(file.frames) / wallSeconds;
  state.counters["frames_lost"] = static_cast<double>(file.frames - std::min(file.frames, driver.received.load()));
  engine.CloseFile();
  bus.reset();
}

void BM_ReplayUnpaced(benchmark::State& state) {
  const BenchFile& file = File();
  if (file.path.empty()) {
    state.SkipWithError("the trace cannot be read");
    return;
  }
  can::ReplayEngine& engine = can::ReplayEngine::GetInstance();
  CountingDriver driver;
  auto bus = std::make_unique<qorv::tarvane::platform::canutil::BusMgr>(std::make_unique<BenchTransport>(), &driver);
  constexpr uint32_t kPassUs = 1000;
  constexpr uint64_t kPasses = kFileUs / kPassUs;
  uint64_t allocations = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    engine.CloseFile();
    driver.received.store(0);
    engine.LoadFile(file.path.c_str());
    engine.Pause();
    // The queue's ring and the bus manager's tables grow during the first pass.
    engine.RunPassesForBenchmark(1, kPassUs);
    state.ResumeTiming();
    const uint64_t before = AllocationCount();
    const auto start = std::chrono::steady_clock::now();
    engine.RunPassesForBenchmark(kPasses - 1, kPassUs);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    allocations += AllocationCount() - before;
  }
  const double runs = static_cast<double>(state.iterations());
  const double fps = runs * static_cast<double>(file.frames) / seconds;
  const double realTimeFps = static_cast<double>(file.frames) / (static_cast<double>(kFileUs) / 1e6);
  state.counters["frames_per_s"] = fps;
  state.counters["times_real_time_rate"] = fps / realTimeFps;
  state.counters["allocs_per_pass"] = static_cast<double>(allocations) / (runs * static_cast<double>(kPasses - 1));
  engine.CloseFile();
  bus.reset();
}

BENCHMARK(BM_ReplayPaced)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ReplayUnpaced)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The engine's thread ends before the process does.
  if (auto* engine = can::ReplayEngine::Existing()) engine->Shutdown();
  return 0;
}
