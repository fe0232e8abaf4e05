// The signal logger of the simulation build. It records the one simulated
// network through a network listener of its own: a worker thread opens the
// log session of the network "sim" (CAN FD, described as "Simulation"; by
// default a LogSession writing vesk files into the log directory),
// registers the listener, and every 20 ms moves what the listener received
// into the session and lets the session write it. User signals go into the
// same session.
//
// Locks: the start/stop lock orders Start and Stop; the session lock guards the
// session pointer and the hand-over of user signals to the session. The
// worker hands frames to its session and runs the write pass through a
// pointer of its own, without the session lock, so a user signal waits only
// for the session's short append, never for the drain or file output. The
// worker takes only the session lock, so Stop may join it while holding the
// start/stop lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/os/manual_event.hpp"
#include "logger/can_logger.hpp"
#include "tarvane/sim_types.hpp"

namespace qorv::tarvane::platform::can {

class SimCanLogger final : public BaseCanLogger {
 public:
  static constexpr const char* kNetworkName = "sim";
  static constexpr const char* kDescription = "Simulation";
  static constexpr int kWakeMs = 20;
  // How long Start waits for the worker to have its session and listener.
  static constexpr int kStartWaitMs = 100;
  // How long the first listener read of a wake waits for frames; the reads
  // after it in the same wake take only what has come.
  static constexpr int kReceiveWaitMs = 1;

  // The process-wide logger, created on first use under a lock and never
  // destroyed (the library's unload stops it through DisposeInstance).
  static SimCanLogger& GetInstance();
  // Stops the logger if it exists; creates nothing.
  static void DisposeInstance();

  // The library uses GetInstance; a test may build a logger of its own.
  SimCanLogger() = default;
  // Stop, then joins a worker still left (one that was stopped from itself).
  ~SimCanLogger() override;
  SimCanLogger(const SimCanLogger&) = delete;
  SimCanLogger& operator=(const SimCanLogger&) = delete;

  // Stop.
  void Dispose() override;
  // Starts the worker unless one runs: 0 once it has its session and
  // listener (or when one runs already), LoggerNotRunning when it has not
  // within 100 ms (it goes on starting). A worker that was stopped from
  // itself is joined and replaced.
  int32_t Start() override;
  // Ends the worker (joining it; it hands the session what the listener
  // still holds), releases the session, which writes what is queued and
  // closes its file, and deregisters the listener: 0, also when stopped.
  // Called on the worker itself, it only asks the worker to end and answers
  // GeneralError.
  int32_t Stop() override;
  // Whether a worker thread exists.
  bool IsRunning() const override { return workerExists_.load(std::memory_order_acquire); }
  // LoggerNotRunning while stopped; otherwise the session's answer for the
  // sample (dated now minus the latency, at most 64 bytes), 0 without a session.
  int32_t LogUserSignal(std::string_view name, std::string_view units, UserDataType type, const uint8_t* data,
                        uint8_t length, double latencySeconds) override;

  // A log session writing vesk files whose header carries the description
  // and no firmware text: the worker's session (see MakeSimLoggerSession).
  static std::shared_ptr<BaseLogSession> MakeLogSession(const std::string& directory, const std::string& network,
                                                        bool canFd, const std::string& description);

 private:
  void Worker();
  void Record();
  // Moves what the listener holds into `session` (the worker's): reads until
  // one leaves the listener empty, at most one session queue's worth.
  void Drain(BaseLogSession* session, canframe_t* buffer, int capacity);
  bool OnWorker() const { return worker_.get_id() == std::this_thread::get_id(); }

  std::mutex startStopLock_;
  std::mutex sessionLock_;
  std::shared_ptr<BaseLogSession> session_;
  threading::ManualEvent stop_;
  threading::ManualEvent started_;
  // The worker's; Stop reads it only after joining the worker.
  NetworkListener listener_;
  std::thread worker_;
  std::atomic<bool> workerExists_{false};
};

}  // namespace qorv::tarvane::platform::can
