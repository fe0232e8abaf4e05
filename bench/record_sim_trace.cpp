// Records the frames that a network listener of the simulation build sees
// while the example robot program (examples/sim_robot, compiled in) drives a
// simulated Drakmor 3 and Quellis 4: its whole run (about 6 s; a plug-in
// keeps the devices it created, so the program cannot run twice in one
// process), at most 10 s from the first frame. Writes bench/data/sim_trace.frames.
//
//   record_sim_trace <libQORV_TarvaneTools_Sim.so> <output file>
//
// The file is the frames in the order seen, each as
//   u64 adapter time stamp (µs), u32 arbitration id, u32 frame flags, u8 length,
//   then `length` data bytes,
// all little-endian. The robot program works in a temporary directory.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tarvane/platform.hpp"

extern "C" int sim_robot_main(int argc, char** argv);

namespace {

namespace can = qorv::tarvane::platform::can;
constexpr uint64_t kTraceUs = 10'000'000;

void Put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <simulation library> <output file>\n", argv[0]);
    return 2;
  }
  std::string library = std::filesystem::absolute(argv[1]).string();
  const std::string output = std::filesystem::absolute(argv[2]).string();
  std::string work = (std::filesystem::temp_directory_path() / "tarvane-trace-XXXXXX").string();
  if (mkdtemp(work.data()) == nullptr || chdir(work.c_str()) != 0) {
    std::perror("work directory");
    return 1;
  }

  qorv::tarvane::platform::NetworkListener listener = qorv::tarvane::platform::SimRegisterNetworkListener();
  if (listener.id == 0 || listener.receive == nullptr) {
    std::fprintf(stderr, "no network listener\n");
    return 1;
  }

  std::atomic<bool> stop{false};
  std::vector<uint8_t> trace;
  size_t frames = 0;
  std::thread reader([&] {
    std::vector<can::canframe_t> batch(256);
    uint64_t firstUs = 0;
    bool full = false;
    while (!stop.load()) {
      unsigned int count = 0;
      if (listener.receive(listener.id, batch.data(), static_cast<int>(batch.size()), &count, 50) != 0) continue;
      for (unsigned int i = 0; i < count && !full; ++i) {
        const can::canframe_t& frame = batch[i];
        if (frames == 0) firstUs = frame.hwTimestampUs;
        if (frame.hwTimestampUs - firstUs >= kTraceUs) {
          full = true;
          break;
        }
        Put(trace, frame.hwTimestampUs, 8);
        Put(trace, frame.arbId, 4);
        Put(trace, frame.flags, 4);
        const uint8_t length = frame.len <= 64 ? frame.len : 64;
        trace.push_back(length);
        trace.insert(trace.end(), frame.data, frame.data + length);
        ++frames;
      }
    }
  });

  char* robotArgs[] = {argv[0], library.data(), nullptr};
  const int status = sim_robot_main(2, robotArgs);
  stop.store(true);
  reader.join();
  qorv::tarvane::platform::SimDeregisterNetworkListener(std::move(listener));
  std::filesystem::remove_all(work);
  if (status != 0) {
    std::fprintf(stderr, "the robot program failed (%d)\n", status);
    return 1;
  }

  FILE* out = std::fopen(output.c_str(), "wb");
  if (out == nullptr || std::fwrite(trace.data(), 1, trace.size(), out) != trace.size() || std::fclose(out) != 0) {
    std::perror(output.c_str());
    return 1;
  }
  std::printf("%zu frames, %zu bytes\n", frames, trace.size());
  return 0;
}
