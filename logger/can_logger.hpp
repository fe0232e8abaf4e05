// The signal logger: its running state, its log directory and the hand-over of
// user signals to the log sessions, one session per recorded bus.
//
// Every session, the worker's own and those attached while the logger runs,
// gets each user signal, already cut to 64 bytes and dated; Stop releases
// every session.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/os/manual_event.hpp"
#include "tarvane/can.hpp"
#include "tarvane/platform_can.hpp"

namespace qorv::tarvane::platform::can {

// One user-signal sample as a log session receives it.
struct UserSignalRecord {
  std::string name;   // as the caller gave it (may be empty)
  std::string units;  // as the caller gave it (may be empty)
  UserDataType type = UserDataType::Raw;
  uint16_t index : 12 = 0;     // the name's index in the session's current file, 1 to 4095 (0: none yet)
  uint16_t isNewName : 1 = 0;  // the first record of its name in that file
  uint64_t timestampUs = 0;  // library clock (GetTimeSourceNow) minus the latency, in µs
  uint8_t length = 0;        // 0 to 64
  std::array<uint8_t, kMaxFrameBytes> data{};  // bytes beyond `length` are 0
};

// A user-signal sample dated now (library clock) minus the latency: at most 64
// bytes of the payload, none for null data.
UserSignalRecord MakeUserSignalRecord(std::string_view name, std::string_view units, UserDataType type,
                                      const uint8_t* data, uint8_t length, double latencySeconds);

// Makes sure the default log directory "./logs" exists: whether it does. Once
// it was made or found, later calls answer at once; a failure is tried again.
bool EnsureDefaultLogDirectory();

// The log of one bus.
class BaseLogSession {
 public:
  virtual ~BaseLogSession() = default;
  // Takes one user signal on the logging thread; 0 or the session's error.
  virtual int32_t QueueUserSignal(const UserSignalRecord& record) = 0;
  // Takes frames of the logged network, in order; nothing in the base.
  virtual void QueueFrames(const canframe_t* /*frames*/, uint32_t /*count*/) {}
  // Writes what was queued; nothing in the base.
  virtual void Process() {}
};

// The logger interface. The directory rules are shared by every logger; the
// other operations answer FeatureNotSupported unless a logger brings its own.
class BaseCanLogger {
 public:
  // The directory an empty path stands for.
  static constexpr const char* kDefaultDirectory = "./logs";

  virtual ~BaseCanLogger() = default;
  virtual void Dispose() = 0;
  // Null or "" selects "./logs" (created on first use). DirectoryMissing for a
  // path that is not an existing directory (the directory and the state stay
  // as they were); 0 for the current directory. Otherwise a running logger is
  // stopped, the path stored and the logger started again: Stop's or Start's
  // failure, else 0.
  virtual int32_t SetLoggerPath(const char* path);
  virtual int32_t Start();
  virtual int32_t Stop();
  virtual bool IsRunning() const = 0;
  virtual int32_t LogUserSignal(std::string_view name, std::string_view units, UserDataType type,
                                const uint8_t* data, uint8_t length, double latencySeconds);

  // The directory set last; "" for the default.
  std::string GetLoggerPath() const;

 private:
  std::mutex pathChangeLock_;    // orders directory changes; taken before Start and Stop
  mutable std::mutex pathLock_;  // guards logDirectory_ only
  std::string logDirectory_;
};

// The logger of the buses the transport engine reports: while it runs, a
// worker opens one log session per bus (a new bus within about 100 ms), reads
// each bus's traffic through a stream session of its own and runs every
// session's write pass, every 20 ms. Sessions attached with AddLogSession get
// the user signals too; the worker leaves them alone.
//
// Locks: the start/stop lock, then the sessions lock, then one session's own.
class CanLogger final : public BaseCanLogger {
 public:
  static constexpr int kCycleMs = 20;
  static constexpr uint64_t kRefreshMs = 100;
  // How long Start waits for the worker's first sessions.
  static constexpr int kStartWaitMs = 100;
  static constexpr int32_t kReadFrames = 128;
  static constexpr uint32_t kStreamDepth = 2048;

  // The process-wide logger, created on first use under a lock and never destroyed.
  static CanLogger* GetInstance();
  // Disposes the logger if it exists; creates nothing. Called at library unload.
  static void DisposeInstance();

  // Stop.
  void Dispose() override;
  // Starts the worker unless it runs and waits up to 100 ms for its first
  // sessions: 0, also when it already runs.
  int32_t Start() override;
  // Ends the worker, then releases every session (each writes what is
  // queued and closes its file): 0, also when it was not running. A call on
  // the worker itself only asks it to end and answers GeneralError.
  int32_t Stop() override;
  bool IsRunning() const override { return running_.load(std::memory_order_acquire); }
  // LoggerNotRunning while stopped. Otherwise every session, in bus-name
  // order, gets the signal (at most 64 bytes, none for null data; dated now
  // minus the latency), also after another one failed: the first session's
  // failure, else 0 (also without sessions).
  int32_t LogUserSignal(std::string_view name, std::string_view units, UserDataType type, const uint8_t* data,
                        uint8_t length, double latencySeconds) override;

  // Attaches the log of a bus (replacing one of the same name) while the
  // logger runs: 0, or LoggerNotRunning and nothing attached.
  int32_t AddLogSession(const std::string& bus, std::shared_ptr<BaseLogSession> session);
  void RemoveLogSession(const std::string& bus);

  // The time stamp of a sample taken `latencySeconds` before `nowUs`: a later
  // sample (negative latency) saturates at the largest value, an earlier one at
  // 0; a latency that is not a number counts as 0.
  static uint64_t SampleTimeUs(uint64_t nowUs, double latencySeconds);

 private:
  // A bus the worker logs: its stream session and its log session (released
  // first).
  struct OwnSession {
    std::unique_ptr<StreamSessionGuard> stream;
    std::shared_ptr<BaseLogSession> session;
  };

  CanLogger() = default;
  void Worker();
  void Record();
  void RefreshSessions();
  // Reads the bus into its session until a read leaves the stream session
  // empty, at most one stream session's depth; a failed read costs that
  // read's frames and reopens the stream session.
  void Drain(const std::string& bus, OwnSession& own, canframe_t* buffer);

  std::mutex startStopLock_;  // taken before sessionsLock_
  std::atomic<bool> running_{false};
  std::mutex sessionsLock_;
  std::map<std::string, std::shared_ptr<BaseLogSession>, std::less<>> sessions_;
  threading::ManualEvent stop_;
  threading::ManualEvent started_;
  std::thread worker_;
  std::map<std::string, OwnSession, std::less<>> own_;  // the worker's; Stop's once it has ended
};

}  // namespace qorv::tarvane::platform::can
