// Records a vesk file from the simulation build: the example robot program
// (examples/sim_robot.c, compiled in) drives a simulated Drakmor 3 and
// Quellis 4 beside an Auklin2 5 that only sends its status frames (duty cycle
// at 100 Hz, then voltage, then neutral; about 6 s)
// while the signal logger runs, a user signal "DutyRequest" is logged every
// 10 ms and "Speed" (0.05 rps more each time) every 100 ms beside the
// library's own, and a network listener captures every frame
// of the simulated network. The user signals end when the robot program is
// done, and the logger stops once the network has carried a frame after them,
// so that a frame record, not a user signal, ends the file. The logger stops
// soon after the robot program has destroyed its devices, so that their
// status frames are still fresh at the end of a replay.
//
//   sim_record <simulation library> <work directory>
//
// The work directory takes the log directory "logs" with the one vesk file,
// "capture.frames" (every captured frame as a canframe_t record) and the
// robot program's own directory. Exit code 0 on success.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tarvane/platform.h"
#include "tarvane/platform.hpp"
#include "tarvane/tarvane.h"

extern "C" int sim_robot_main(int argc, char** argv);

namespace {

namespace can = qorv::tarvane::platform::can;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <simulation library> <work directory>\n", argv[0]);
    return 2;
  }
  std::string library = std::filesystem::absolute(argv[1]).string();
  const std::filesystem::path work = std::filesystem::absolute(argv[2]);
  std::error_code error;
  std::filesystem::create_directories(work / "logs", error);
  if (error || chdir(work.c_str()) != 0) {
    std::perror("work directory");
    return 1;
  }

  qorv::tarvane::platform::NetworkListener listener = qorv::tarvane::platform::SimRegisterNetworkListener();
  if (listener.id == 0 || listener.receive == nullptr) {
    std::fprintf(stderr, "no network listener\n");
    return 1;
  }
  if (c_qorv_tarvane6_platform_set_logger_path((work / "logs").c_str()) != 0 ||
      c_qorv_tarvane6_platform_start_logger() != 0) {
    std::fprintf(stderr, "the logger did not start\n");
    return 1;
  }

  std::atomic<bool> stop{false};
  std::vector<can::canframe_t> captured;
  std::atomic<uint64_t> newestUs{0};  // the latest time stamp captured
  std::thread reader([&] {
    std::vector<can::canframe_t> batch(256);
    while (!stop.load()) {
      unsigned int count = 0;
      if (listener.receive(listener.id, batch.data(), static_cast<int>(batch.size()), &count, 50) != 0) continue;
      captured.insert(captured.end(), batch.begin(), batch.begin() + count);
      for (unsigned int i = 0; i < count; ++i) {
        if (batch[i].hwTimestampUs > newestUs.load()) newestUs.store(batch[i].hwTimestampUs);
      }
    }
  });
  std::atomic<bool> robotDone{false};
  std::thread signals([&] {
    for (int tick = 1; !robotDone.load(); ++tick) {
      c_qorv_tarvane6_platform_write_double("DutyRequest", 0.25, "", 0.0);
      if (tick % 10 == 0) c_qorv_tarvane6_platform_write_double("Speed", 0.05 * (tick / 10), "rps", 0.0);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  char* robotArgs[] = {argv[0], library.data(), nullptr};
  const int status = sim_robot_main(2, robotArgs);
  robotDone.store(true);
  signals.join();
  // A frame sent after the last user signal (the library's own frames go on);
  // at most 2 s.
  const auto lastSignalUs = static_cast<uint64_t>(c_qorv_tarvane6_get_current_time_seconds() * 1e6);
  for (int waited = 0; newestUs.load() <= lastSignalUs && waited < 2000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  c_qorv_tarvane6_platform_stop_logger();
  stop.store(true);
  reader.join();
  qorv::tarvane::platform::SimDeregisterNetworkListener(std::move(listener));
  if (status != 0) {
    std::fprintf(stderr, "the robot program failed (%d)\n", status);
    return 1;
  }

  const std::string capture = (work / "capture.frames").string();
  FILE* out = std::fopen(capture.c_str(), "wb");
  if (out == nullptr || std::fwrite(captured.data(), sizeof(can::canframe_t), captured.size(), out) != captured.size() ||
      std::fclose(out) != 0) {
    std::perror(capture.c_str());
    return 1;
  }
  std::printf("captured %zu frames\n", captured.size());
  return 0;
}
