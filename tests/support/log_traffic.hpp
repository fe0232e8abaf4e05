// Traffic for the signal log, for tests and benchmarks that drive a product
// library and read its files back (tests/support/vesk_files.hpp):
//
//   const LoggingLibrary sim(TARVANE_SIM_LIB);
//   ASSERT_TRUE(sim.Ready() && sim.CreateSimulatedDevice() && sim.Start());
//   EvenRate rate(10000, std::chrono::milliseconds(10));
//   std::thread sender = RunPaced(std::chrono::seconds(6), std::chrono::microseconds(500), [&](auto elapsed) {
//     for (const uint32_t due = rate.Due(elapsed, sent); sent < due;) send(Numbered(sent++, 0));
//   });
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tarvane/can.hpp"
#include "tarvane/platform.h"
#include "tarvane/platform_can.hpp"
#include "tarvane/sim_types.hpp"
#include "tests/support/loaded_library.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/sim_network_listener.hpp"
#include "tests/support/vesk_files.hpp"

namespace qorv::tarvane::testing {

// Runs step(time since the start) about every `every` until `runTime` has
// passed, on a thread of its own. Steps a stall missed are not run.
inline std::thread RunPaced(std::chrono::steady_clock::duration runTime, std::chrono::steady_clock::duration every,
                            std::function<void(std::chrono::steady_clock::duration)> step) {
  return std::thread([runTime, every, step = std::move(step)] {
    const auto start = std::chrono::steady_clock::now();
    for (auto next = start;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now - start >= runTime) break;
      step(now - start);
      next = std::max(next + every, now);
      std::this_thread::sleep_until(next);
    }
  });
}

// How many of `perSecond` are due after `elapsed`.
inline uint32_t FramesDue(std::chrono::steady_clock::duration elapsed, double perSecond) {
  return static_cast<uint32_t>(std::chrono::duration<double>(elapsed).count() * perSecond);
}

// An even rate of one sender, as a bus carries it: after a stall (a busy
// machine holding the sender, or the whole process, back) at most `catchUp`
// of the missed time is made up; the rest is skipped, never sent in one
// burst that no bus could carry. One thread uses it.
class EvenRate {
 public:
  EvenRate(double perSecond, std::chrono::steady_clock::duration catchUp)
      : perSecond_(perSecond), catchUp_(FramesDue(catchUp, perSecond)) {}
  // How many the sender should have sent after `elapsed`, when it has sent `sent`.
  uint32_t Due(std::chrono::steady_clock::duration elapsed, uint32_t sent) {
    const uint32_t due = FramesDue(elapsed, perSecond_) - skipped_;
    if (due <= sent + catchUp_) return due;
    skipped_ += due - sent - catchUp_;
    return sent + catchUp_;
  }
  // How many a stall made the sender skip.
  uint32_t Skipped() const { return skipped_; }

 private:
  double perSecond_;
  uint32_t catchUp_;
  uint32_t skipped_ = 0;
};

// A frame payload: a sequence number of its sender, little-endian, and the sender.
inline std::array<uint8_t, 8> Numbered(uint32_t sequence, int sender) {
  std::array<uint8_t, 8> data{};
  for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(sequence >> (8 * i));
  data[4] = static_cast<uint8_t>(sender);
  return data;
}
inline uint32_t SequenceOf(const uint8_t* data) {
  return uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
}

// The steady clock in µs: the library's clock in the simulation and hardware
// builds, and the time a scripted adapter stamps its frames with.
inline uint64_t SteadyClockUs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// A frame of `id` (8 bytes: Numbered(sequence, sender)) as a scripted
// adapter receives it, stamped with the steady clock.
inline platform::can::canframe_t NumberedFrame(uint32_t id, uint32_t sequence, int sender) {
  platform::can::canframe_t frame{};
  frame.arbId = id;
  frame.len = 8;
  const auto data = Numbered(sequence, sender);
  std::copy(data.begin(), data.end(), frame.data);
  frame.hwTimestampUs = SteadyClockUs();
  return frame;
}

// A product library loaded as a robot program loads it, with the calls of
// the signal log.
struct LoggingLibrary {
  explicit LoggingLibrary(const char* path) : lib(path) {}
  bool Ready() const { return lib.Loaded() && start && stop && send && writeDouble; }
  // The simulation build with a device, so that its engine runs: whether it was created.
  bool CreateSimulatedDevice() const {
    auto* create = TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_sim_create);
    return create != nullptr && create(4, 1) == 0;
  }
  // Starts the logger: 0, or (simulation build) LoggerNotRunning (-10031)
  // when the worker took longer than 100 ms to be ready; it goes on starting.
  bool Start() const {
    const int32_t started = start();
    return started == 0 || started == -10031;
  }

  LoadedLibrary lib;
  decltype(c_qorv_tarvane6_platform_start_logger)* start =
      TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_start_logger);
  decltype(c_qorv_tarvane6_platform_stop_logger)* stop =
      TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_stop_logger);
  decltype(c_qorv_tarvane6_platform_canbus_sendmessage)* send =
      TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_canbus_sendmessage);
  decltype(c_qorv_tarvane6_platform_write_double)* writeDouble =
      TARVANE_LOADED_EXPORT(lib, c_qorv_tarvane6_platform_write_double);
};

// A network listener of a loaded simulation build counting, per sender, the
// frames of ids idBase to idBase + senders - 1 that carry their sender's
// numbers in order (Numbered), on a thread of its own.
class SimNetworkWitness {
 public:
  SimNetworkWitness(const LoadedLibrary& lib, uint32_t idBase, int senders)
      : wire_(lib), idBase_(idBase), seen_(static_cast<size_t>(senders)) {
    if (!wire_.Registered()) return;
    reader_ = std::thread([this] {
      std::vector<platform::can::canframe_t> frames(10000);
      while (!stop_.load()) {
        const unsigned int count = wire_.ReceiveInto(frames.data(), static_cast<int>(frames.size()), 10);
        for (unsigned int i = 0; i < count; ++i) {
          const uint32_t sender = frames[i].arbId - idBase_;
          if (sender >= seen_.size()) continue;
          if (SequenceOf(frames[i].data) != seen_[sender].load()) outOfOrder_.store(true);
          seen_[sender].fetch_add(1);
        }
      }
    });
  }
  ~SimNetworkWitness() {
    stop_.store(true);
    if (reader_.joinable()) reader_.join();
  }
  SimNetworkWitness(const SimNetworkWitness&) = delete;
  SimNetworkWitness& operator=(const SimNetworkWitness&) = delete;

  bool Registered() const { return wire_.Registered(); }
  uint32_t Seen(int sender) const { return seen_[static_cast<size_t>(sender)].load(); }
  bool OutOfOrder() const { return outOfOrder_.load(); }

 private:
  const SimNetworkListener wire_;
  const uint32_t idBase_;
  std::vector<std::atomic<uint32_t>> seen_;
  std::atomic<bool> outOfOrder_{false};
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// Scripted adapters plugged into a loaded hardware test library, one bus each
// (the engine names a bus after its adapter's serial number), each bus
// carrying a send before the constructor returns, and a stream session of
// the caller per bus for the frames of id streamIdBase + bus.
class ScriptedBuses {
 public:
  using Send = int32_t(uint32_t, const uint8_t*, uint8_t, const char*, bool);

  ScriptedBuses(const LoadedLibrary& lib, int count, uint32_t streamIdBase, uint32_t streamDepth, int waitMs)
      : plug_(lib.Get<int(const char*, const char*, const char*)>("tarvane_fake_adapter_plug")),
        inject_(lib.Get<int(int, const platform::can::canframe_t*, size_t)>("tarvane_fake_adapter_inject_frames")),
        received_(lib.Get<long(int, platform::can::canframe_t*, size_t)>("tarvane_fake_adapter_received")),
        send_(lib.Get<Send>("c_qorv_tarvane6_platform_canbus_sendmessage")),
        openStream_(lib.Get<decltype(platform::can::CANComm_OpenStreamSession)>(
            "_ZN4qorv7tarvane8platform3can25CANComm_OpenStreamSessionEPjjjjPiPKcb")),
        readStream_(lib.Get<decltype(platform::can::CANComm_ReadStreamSession)>(
            "_ZN4qorv7tarvane8platform3can25CANComm_ReadStreamSessionEjPNS2_10canframe_tEjPjPiPKcb")) {
    if (!(plug_ && inject_ && received_ && send_ && openStream_ && readStream_)) return;
    const uint8_t probe[8] = {};
    for (int b = 0; b < count; ++b) {
      Bus bus;
      bus.name = std::string(31, '0') + std::to_string(b);
      bus.adapter =
          plug_(("1-" + std::to_string(b + 1)).c_str(), bus.name.c_str(), ("bus" + std::to_string(b)).c_str());
      if (bus.adapter < 0) return;
      // Once the engine has given the adapter its bus, a send reaches it.
      if (!PollUntil([&] { return send_(0x100, probe, 8, bus.name.c_str(), true) == 0; }, waitMs)) return;
      int32_t status = -1;
      openStream_(&bus.stream, streamIdBase + static_cast<uint32_t>(b), 0x1FFFFFFF, streamDepth, &status,
                  bus.name.c_str(), false);
      if (status != 0) return;
      buses_.push_back(std::move(bus));
    }
    ready_ = true;
  }

  bool Ready() const { return ready_; }
  const std::string& Name(int b) const { return buses_[static_cast<size_t>(b)].name; }
  // The bus's adapter sends these frames to the bus: 0, or -1.
  int Inject(int b, const std::vector<platform::can::canframe_t>& frames) const {
    return inject_(buses_[static_cast<size_t>(b)].adapter, frames.data(), frames.size());
  }
  // The robot program sends a frame on the bus: the call's status.
  int32_t SendOn(int b, uint32_t id, const uint8_t* data, uint8_t length) const {
    return send_(id, data, length, Name(b).c_str(), true);
  }
  // Takes up to `capacity` frames from the bus's stream session: how many.
  uint32_t Read(int b, platform::can::canframe_t* out, uint32_t capacity, int32_t& status) const {
    uint32_t count = 0;
    status = -1;
    readStream_(buses_[static_cast<size_t>(b)].stream, out, capacity, &count, &status, Name(b).c_str(), false);
    return count;
  }
  // Every frame the bus's adapter has received, oldest first.
  std::vector<platform::can::canframe_t> Received(int b) const {
    const int adapter = buses_[static_cast<size_t>(b)].adapter;
    std::vector<platform::can::canframe_t> frames(static_cast<size_t>(std::max(received_(adapter, nullptr, 0), 0L)));
    frames.resize(static_cast<size_t>(std::max(received_(adapter, frames.data(), frames.size()), 0L)));
    return frames;
  }

 private:
  struct Bus {
    std::string name;
    int adapter = -1;
    uint32_t stream = 0;
  };

  int (*plug_)(const char*, const char*, const char*);
  int (*inject_)(int, const platform::can::canframe_t*, size_t);
  long (*received_)(int, platform::can::canframe_t*, size_t);
  Send* send_;
  decltype(platform::can::CANComm_OpenStreamSession)* openStream_;
  decltype(platform::can::CANComm_ReadStreamSession)* readStream_;
  std::vector<Bus> buses_;
  bool ready_ = false;
};

}  // namespace qorv::tarvane::testing
