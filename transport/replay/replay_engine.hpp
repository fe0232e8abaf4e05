// The replay build's transport engine. It loads one vesk file, keeps its CAN
// frames and user-signal values sorted by time, and runs one thread
// ("QORV:Replay") that about every millisecond advances the replay clock by
// the real time elapsed times the speed, hands every frame that has come due
// to the replay bus's receive queue and makes every due user-signal value the
// latest value of its name.
//
// The engine is also the library's clock: its construction installs a time
// source that reads the replay time, extrapolated between passes at the play
// speed by at most one pass's worth (32767 µs of real time) and never lower
// than a value it answered before. Only Stop, CloseFile and LoadFile rewind
// it to 0. Waits on events and the engine's own pacing keep real time.
//
// Locks, in this order: the data lock (every command and each whole pass),
// the clock lock (shared by the library clock, exclusive when the clock
// changes), the user-signal lock (the latest values), then the receive
// queue's lock. SetSpeed and the library clock take only the clock lock,
// GetUserSignal only the user-signal lock, the bus manager's receive thread
// only the queue's lock. The bus lock guards which bus manager is the replay
// bus and is taken alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/abstract_threaded_task.hpp"
#include "core/bus_mgr.hpp"
#include "core/os/manual_event.hpp"
#include "core/robot_frame_dispatcher.hpp"
#include "logger/can_logger.hpp"
#include "logger/vesk_format.hpp"
#include "tarvane/can.hpp"
#include "tarvane/sim_types.hpp"

namespace qorv::tarvane::platform::can {

// The driver under the replay bus manager: frames sent are accepted and go
// nowhere; frames received come from the engine's receive queue.
class ReplayCANDriver final : public CANDriver {
 public:
  // The one driver of the replay build (the transport's and every replay bus
  // manager's). Never destroyed, so a bus manager that someone still holds
  // during the unload may use it to the end.
  static ReplayCANDriver& Instance();

  // Writes nothing.
  void GetBusStatus(float& busUtilization, uint32_t& busOffCount, uint32_t& txFullCount, uint32_t& rec,
                    uint32_t& tec, int32_t& status, BusTransport* transport) override;
  // 0; the frame is dropped.
  int32_t SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, BusTransport* transport) override;
  // The receive queue's capacity, 30000.
  uint16_t GetRxBatchSize() override;
  // ReplayEngine::ReadRobotFrames of the engine when there is one; it creates
  // none. Without an engine it waits out the time-out and answers -1 with
  // count 0. The transport is not looked at.
  int32_t ReceiveFrames(canframe_t* frames, uint32_t capacity, uint32_t& count, int32_t timeoutMs,
                        BusTransport* transport) override;
};

class ReplayEngine final : public threading::AbstractThreadedTask {
 public:
  // Frames a read of the receive queue takes at most; a read that finds more
  // queued discards them all.
  static constexpr uint16_t kRxCapacity = 30000;
  // The most real time one pass counts, in µs.
  static constexpr int64_t kMaxPassUs = 32767;
  static constexpr double kMinSpeed = 0.01;
  static constexpr double kMaxSpeed = 100.0;
  // The shortest single step, in seconds.
  static constexpr double kMinStepSeconds = 0.001;

  // The process-wide engine, created on first use: its construction installs
  // the library clock and starts the thread. It lives until the library is
  // unloaded. A call after DestroyAtUnload creates nothing: it gets an inert
  // engine that has no thread, no clock and a bus manager without transport.
  static ReplayEngine& GetInstance();
  // The engine when it has been created, else null; creates nothing, and
  // waits for a creation under way.
  static ReplayEngine* Existing();
  // Shuts the engine down and destroys it if it exists; for the library's
  // unload, once no thread of the library can reach the engine any more. The
  // driver's receive calls under way end first. The library clock reads the
  // steady clock again.
  static void DestroyAtUnload();
  // ReadRobotFrames of the engine if it exists (see ReplayCANDriver).
  static int32_t ReadExistingRobotFrames(canframe_t* out, uint32_t maxFrames, uint32_t* count, int timeoutMs);

  // Loads a vesk file and starts playing it from time 0: 0 (also when the
  // data ended early, which is reported), MultipleReplayNotSupported while a
  // file is loaded (that file untouched), InvalidFile, VeskLogTooOld or
  // VeskLogTooNew. A failed load leaves the engine empty.
  int32_t LoadFile(const char* path);
  // Stops when playing, drops the loaded data and rewinds the clock to 0.
  void CloseFile();
  bool IsFileLoaded();
  // Starts or resumes playing: 0, or InvalidFile with no file loaded.
  int32_t Play();
  // Stops the clock where it stands: 0.
  int32_t Pause();
  // Stops and rewinds to time 0: 0. Delivered frames and values stay.
  int32_t Stop();
  // Waits up to timeoutMs for the replay to play (or a step to be pending).
  bool IsRunning(uint16_t timeoutMs);
  // Play speed, kept within 0.01 to 100; a value that is not a number is
  // ignored.
  void SetSpeed(double speed);
  double Speed();
  // Advances a paused replay by `seconds` in one pass and leaves it paused:
  // 0; InvalidParamValue below 1 ms or for a value that is not a number;
  // InvalidFile with no file; CannotStepWhileUnpaused while playing or
  // stepping. A step is at most 4294967295 µs.
  int32_t StepTiming(double seconds);
  // Whether the loaded file's frames came from a CAN FD bus. Before a load,
  // false with a report at most every 3 s.
  bool GetBusIsFD();
  // The replay bus manager, created on first use with its receive and
  // transmit threads, on ReplayCANDriver::Instance(); after Shutdown, a
  // manager without transport.
  std::shared_ptr<canutil::BusMgr> GetBus();
  uint16_t GetRxCapacity() const { return robotRx_.Limit(); }
  // Reads the receive queue (RobotFrameDispatcher::Read): 0 with frames, -1
  // without, InvalidParamValue for maxFrames 0.
  int32_t ReadRobotFrames(canframe_t* out, uint32_t maxFrames, uint32_t* count, int timeoutMs);
  // The unload step: ends the thread, puts a bus manager without transport in
  // place and stops the threads of the one it replaces (also while callers
  // still hold it), removes and closes every listener queue (as
  // DeregisterListener does) and drops the loaded data. The clock stays
  // installed.
  void Shutdown();

  // Network listeners. Each has a frame queue of its own (capacity 30000) that
  // nothing of the replay feeds, so its reads find no frame. The id is never
  // 0; the send function takes every frame and drops it.
  NetworkListener RegisterListener();
  // Removes the listener's queue and closes it (a read under way returns -1
  // with count 0 at once, whatever its time-out) and zeroes the listener: 0.
  int32_t DeregisterListener(NetworkListener& listener);
  // The listener's queue read (RobotFrameDispatcher::Read): InvalidParamValue
  // with count 0 for an id that is not registered.
  int32_t ReadListenerFrames(int64_t id, canframe_t* out, int maxFrames, unsigned int* count, int timeoutMs);
  // The receive function of every listener: ReadListenerFrames of the engine,
  // which it creates when needed.
  static int ReadFramesForListener(int64_t id, canframe_t* out, int maxFrames, unsigned int* count,
                                   int timeoutMs);

  // The latest delivered value of `name` (exact, case-sensitive): 0, or
  // SignalLookupFailed with length 0 and the other outputs untouched. `data`
  // takes up to 64 bytes; `units` may be null.
  int32_t GetUserSignal(std::string_view name, std::string* units, UserDataType& type, uint8_t* data,
                        uint8_t& length, double& timestampSec);

  // Runs `passes` passes back to back on the caller's thread, each advancing
  // the replay by `advanceUs`, without pacing, stepping or completion. For
  // benchmarks, while the replay is paused.
  void RunPassesForBenchmark(uint64_t passes, uint32_t advanceUs);

 private:
  ReplayEngine();
  ~ReplayEngine() = default;  // only through DestroyAtUnload

  // The thread body; returns when the stop event is signalled.
  void Background() override;
  // One pass under the data lock; `nowUs` is the real time it counts to,
  // read when the halt count was `halts`.
  void Pass(uint64_t halts, int64_t nowUs);
  // Frames, then user signals, up to the replay time: whether every frame
  // has been delivered.
  bool Deliver(uint64_t replayTimeUs);
  // The library clock in nanoseconds (the installed time source).
  static int64_t LibraryClock();
  int64_t LibraryClockNs();
  // Under the clock lock, exclusively: time 0, clock not started, floor 0.
  void RewindClockLocked();
  void StopClock();
  // Under the data lock: the file's data go (latest values first).
  void DropDataLocked();
  // Under the data lock: playing ends, and a step not taken yet goes with it.
  void HaltLocked();
  // Under the data lock: Stop's work with its message.
  void StopLocked();
  // Removes every listener and closes its queue.
  void CloseListeners();
  static int64_t SteadyNowUs();

  // Turns one user-signal record of a load into a name, units or value.
  using NameTable = std::map<uint16_t, std::pair<std::string, std::string>>;
  void HandleUserSignalRecord(const VeskRecord& record, NameTable& table);
  // Makes the values due at `replayTimeUs` the latest of their names.
  void DeliverUserSignals(uint64_t replayTimeUs);

  std::mutex busLock_;
  std::shared_ptr<canutil::BusMgr> bus_;

  std::mutex dataLock_;
  uint64_t nextFrame_ = 0;
  std::vector<canframe_t> frames_;
  uint64_t nextUserSignal_ = 0;
  std::vector<UserSignalRecord> userSignals_;
  std::mutex userSignalLock_;
  // Keys are views of the names held by the records in userSignals_.
  std::map<std::string_view, const UserSignalRecord*> latest_;
  bool busIsFD_ = false;
  std::atomic<int64_t> lastBusInfoReportMs_{0};

  threading::ManualEvent running_;
  threading::ManualEvent stepDone_;
  std::atomic<uint32_t> stepUs_{0};  // handed over under the data lock
  // +1 under the data lock whenever playing ends (HaltLocked).
  std::atomic<uint64_t> halts_{0};
  RobotFrameDispatcher robotRx_;

  std::shared_mutex clockLock_;
  uint64_t replayTimeUs_ = 0;
  double speed_ = 1.0;
  bool clockStarted_ = false;
  int64_t lastPassUs_ = 0;
  // The highest value the library clock has answered, in µs; updated under
  // the clock lock held shared, rewound under it held exclusively.
  std::atomic<uint64_t> clockFloorUs_{0};

  std::mutex listenerLock_;  // guards listeners_ only
  std::map<int64_t, std::shared_ptr<RobotFrameDispatcher>> listeners_;
};

}  // namespace qorv::tarvane::platform::can
