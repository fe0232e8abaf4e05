// The vesk stream's encoder on a recorded simulation trace: the frames a
// network listener saw in 10 s of the example robot program (a Drakmor and a
// Quellis; bench/data/sim_trace.frames, made by record_sim_trace). Each frame
// becomes its frame record as a log file holds it (9-byte head, data as
// differences from the previous frame of its id); one iteration writes every
// record into a fresh file through CompressedFile, head and data as two writes.
//
// Reported:
//   record_MB_per_s          encode speed in MB of record bytes (target: at least 15)
//   allocs_per_record        heap allocations while the records are written (target: 0)
//   raw_bytes_per_frame      record bytes per frame
//   vesk_bytes_per_frame     body bytes per frame through the prefix code
//   zstd3_bytes_per_frame    the same record bytes through zstd level 3 (reference)
//   gzip6_bytes_per_frame    and through gzip level 6 (reference)
//   *_ratio                  record bytes / compressed bytes of each
#include <benchmark/benchmark.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/allocation_counter.hpp"
#include "logger/compressed_file.hpp"
#include "tarvane/can.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using Bytes = std::vector<uint8_t>;

struct TraceFrame {
  uint64_t timeUs = 0;
  uint32_t id = 0;
  uint8_t length = 0;
  uint8_t data[64] = {};
};

uint64_t Get(const Bytes& in, size_t at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= uint64_t{in[at + i]} << (8 * i);
  return value;
}

// The frames of a trace file; empty when it cannot be read or is cut.
std::vector<TraceFrame> LoadTrace(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const Bytes in{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<TraceFrame> frames;
  for (size_t at = 0; at + 17 <= in.size();) {
    TraceFrame frame;
    frame.timeUs = Get(in, at, 8);
    frame.id = static_cast<uint32_t>(Get(in, at + 8, 4));
    frame.length = in[at + 16];
    at += 17;
    if (frame.length > 64 || at + frame.length > in.size()) return {};
    std::copy(in.begin() + at, in.begin() + at + frame.length, frame.data);
    at += frame.length;
    frames.push_back(frame);
  }
  return frames;
}

// The length code of a data length, and the byte count of each code.
constexpr uint8_t kCodeBytes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
uint8_t LengthCode(uint8_t length) {
  uint8_t code = 0;
  while (code < 15 && kCodeBytes[code] < length) ++code;
  return code;
}

// The records of the frames as a log session of a CAN FD bus lays them out
// (bench-local until the log session exists): offsets from the first frame's
// second, data as differences from the previous frame of the same id.
struct Records {
  Bytes bytes;                // every record, head and data
  std::vector<size_t> sizes;  // of each record's data
};

Records FrameRecords(const std::vector<TraceFrame>& frames) {
  Records records;
  std::unordered_map<uint32_t, TraceFrame> previous;
  const uint64_t baseUs = frames.empty() ? 0 : frames.front().timeUs / 1'000'000 * 1'000'000;
  for (const TraceFrame& frame : frames) {
    const uint32_t id = frame.id & 0x1FFFFFFF;
    TraceFrame coded = frame;
    if (const auto found = previous.find(id); found != previous.end()) {
      for (uint8_t j = 0; j < found->second.length && j < coded.length; ++j) coded.data[j] -= found->second.data[j];
    }
    previous[id] = frame;
    const uint64_t offset = frame.timeUs > baseUs ? frame.timeUs - baseUs : 0;
    const uint32_t tag = 1u << 30 | 1u << 29 | id;
    const uint8_t code = LengthCode(frame.length);
    const uint8_t head[9] = {static_cast<uint8_t>(tag),
                             static_cast<uint8_t>(tag >> 8),
                             static_cast<uint8_t>(tag >> 16),
                             static_cast<uint8_t>(tag >> 24),
                             static_cast<uint8_t>(offset),
                             static_cast<uint8_t>(offset >> 8),
                             static_cast<uint8_t>(offset >> 16),
                             static_cast<uint8_t>(offset >> 24),
                             static_cast<uint8_t>(code << 4 | ((offset >> 32) & 0xF))};
    records.bytes.insert(records.bytes.end(), head, head + 9);
    records.bytes.insert(records.bytes.end(), coded.data, coded.data + coded.length);
    records.bytes.insert(records.bytes.end(), kCodeBytes[code] - coded.length, 0);
    records.sizes.push_back(kCodeBytes[code]);
  }
  return records;
}

size_t ZstdSize(const Bytes& raw) {
  Bytes out(ZSTD_compressBound(raw.size()));
  const size_t size = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3);
  return ZSTD_isError(size) ? 0 : size;
}

size_t GzipSize(const Bytes& raw) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  Bytes out(deflateBound(&stream, raw.size()));
  stream.next_in = const_cast<Bytef*>(raw.data());
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  const size_t size = result == Z_STREAM_END ? stream.total_out : 0;
  deflateEnd(&stream);
  return size;
}

// Writes the records after a raw header; the body's size, or 0 on failure.
size_t WriteFile(can::CompressedFile& file, const std::string& path, const Records& records,
                 uint64_t* allocations) {
  if (file.Open(path.c_str(), "wb") != 0) return 0;
  file.SetEncodeTable(can::GetVeskEncodeTables().Find(can::kVeskCodeVersion));
  const uint8_t header[can::kVeskHeaderBytes] = {};
  file.Write(header, sizeof header, 1);
  file.SetCompress(true);
  const uint64_t before = AllocationCount();
  const uint8_t* at = records.bytes.data();
  for (const size_t size : records.sizes) {
    file.Write(at, 9, 1);
    file.Write(at + 9, 1, size);
    at += 9 + size;
  }
  *allocations = AllocationCount() - before;
  file.Close();
  std::error_code error;
  const auto bytes = std::filesystem::file_size(path, error);
  return error || file.Flags() != 0 ? 0 : static_cast<size_t>(bytes) - can::kVeskHeaderBytes;
}

void BM_VeskStreamEncode(benchmark::State& state) {
  const std::vector<TraceFrame> frames = LoadTrace(TARVANE_BENCH_DATA "/sim_trace.frames");
  if (frames.empty()) {
    state.SkipWithError("the trace cannot be read");
    return;
  }
  can::BuildVeskCodeTables();
  const Records records = FrameRecords(frames);
  const std::string path = (std::filesystem::temp_directory_path() / "tarvane-bench-vesk-stream.vesk").string();
  can::CompressedFile file;
  uint64_t allocations = 0;
  const size_t body = WriteFile(file, path, records, &allocations);  // warms the bit queue up
  if (body == 0) {
    state.SkipWithError("the file cannot be written");
    return;
  }
  uint64_t steadyAllocations = 0;
  for (auto _ : state) {
    WriteFile(file, path, records, &allocations);
    steadyAllocations += allocations;
  }
  std::filesystem::remove(path);

  const double perFrame = 1.0 / static_cast<double>(frames.size());
  const double raw = static_cast<double>(records.bytes.size());
  const double zstd = static_cast<double>(ZstdSize(records.bytes));
  const double gzip = static_cast<double>(GzipSize(records.bytes));
  const double iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(records.bytes.size()));
  state.counters["record_MB_per_s"] = benchmark::Counter(raw * iterations / 1e6, benchmark::Counter::kIsRate);
  state.counters["allocs_per_record"] =
      iterations > 0 ? static_cast<double>(steadyAllocations) / (iterations * static_cast<double>(frames.size())) : 0;
  state.counters["frames"] = static_cast<double>(frames.size());
  state.counters["raw_bytes_per_frame"] = raw * perFrame;
  state.counters["vesk_bytes_per_frame"] = static_cast<double>(body) * perFrame;
  state.counters["zstd3_bytes_per_frame"] = zstd * perFrame;
  state.counters["gzip6_bytes_per_frame"] = gzip * perFrame;
  state.counters["vesk_ratio"] = raw / static_cast<double>(body);
  state.counters["zstd3_ratio"] = zstd > 0 ? raw / zstd : 0;
  state.counters["gzip6_ratio"] = gzip > 0 ? raw / gzip : 0;
}

BENCHMARK(BM_VeskStreamEncode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
