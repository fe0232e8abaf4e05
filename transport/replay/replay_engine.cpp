#include "transport/replay/replay_engine.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

#include "core/time_source.hpp"
#include "logger/compressed_file.hpp"
#include "tarvane/error_report.hpp"
#include "tarvane/status_code.hpp"
#include "transport/replay/replay_engine_instruments.hpp"

namespace qorv::tarvane::platform::can {
namespace {

constexpr const char* kBusName = "replay";
constexpr uint8_t kApiCompliancy = 13;
constexpr int kIdleWaitMs = 1000;
constexpr int kPassWaitMs = 1;
constexpr int kStepDrainWaitMs = 100;
constexpr int kStepDoneWaitMs = 1;
constexpr int64_t kBusInfoReportIntervalMs = 3000;
constexpr uint32_t kUserRecordBit = 0x80000000u;

// Guards the engine's creation; Existing takes it too, so the unload never
// finds an engine whose thread has yet to start. The library clock reads
// g_engine alone.
std::mutex g_instanceLock;
std::atomic<ReplayEngine*> g_engine{nullptr};
// Set under g_instanceLock when the unload destroys the engine: no engine is
// created after it.
bool g_unloaded = false;
// Held shared by a driver read of the engine's receive queue, exclusively
// while the unload takes the engine away: no read is under way when it goes.
// Taken after g_instanceLock.
std::shared_mutex g_engineLife;

void Report(bool isError, const char* text) { ReportError(isError ? 1 : 0, 0, 0, text, "", ""); }

// The bus behind the replay bus manager. Sends go nowhere, so every length is
// accepted.
class ReplayBusTransport final : public BusTransport {
 public:
  bool IsFD() const override { return true; }
};

// The first `limit` bytes of `data` up to the first zero byte.
std::string TextOf(const uint8_t* data, size_t limit) {
  const auto* text = reinterpret_cast<const char*>(data);
  return std::string(text, strnlen(text, limit));
}

}  // namespace

// ---------------------------------------------------------------------------

void ReplayCANDriver::GetBusStatus(float&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, int32_t&, BusTransport*) {}

int32_t ReplayCANDriver::SendFrame(uint32_t, const uint8_t*, uint8_t, BusTransport*) { return StatusCode::OK; }

ReplayCANDriver& ReplayCANDriver::Instance() {
  alignas(ReplayCANDriver) static unsigned char storage[sizeof(ReplayCANDriver)];
  static ReplayCANDriver* const driver = new (storage) ReplayCANDriver;
  return *driver;
}

uint16_t ReplayCANDriver::GetRxBatchSize() { return ReplayEngine::kRxCapacity; }

int32_t ReplayCANDriver::ReceiveFrames(canframe_t* frames, uint32_t capacity, uint32_t& count, int32_t timeoutMs,
                                       BusTransport*) {
  return ReplayEngine::ReadExistingRobotFrames(frames, capacity, &count, timeoutMs);
}

// ---------------------------------------------------------------------------

ReplayEngine& ReplayEngine::GetInstance() {
  std::lock_guard guard(g_instanceLock);
  ReplayEngine* engine = g_engine.load(std::memory_order_acquire);
  if (engine == nullptr && g_unloaded) {
    // A call from a thread that outlived the unload (an exit handler, a
    // robot thread at exit): it gets an engine that never runs, built once
    // and never destroyed, whose bus manager has no transport.
    alignas(ReplayEngine) static unsigned char storage[sizeof(ReplayEngine)];
    static ReplayEngine* const inert = [] {
      auto* created = new (storage) ReplayEngine();
      created->Shutdown();
      return created;
    }();
    return *inert;
  }
  if (engine == nullptr) {
    engine = new ReplayEngine();
    engine->StartThread();
    // Published with its thread running: whoever finds it can end that thread.
    g_engine.store(engine, std::memory_order_release);
    tarvane6::utils::InstallTimeSource(&ReplayEngine::LibraryClock);
  }
  return *engine;
}

ReplayEngine* ReplayEngine::Existing() {
  std::lock_guard guard(g_instanceLock);
  return g_engine.load(std::memory_order_acquire);
}

void ReplayEngine::DestroyAtUnload() {
  ReplayEngine* engine = nullptr;
  {
    std::lock_guard guard(g_instanceLock);
    g_unloaded = true;
    engine = g_engine.load(std::memory_order_acquire);
  }
  if (engine == nullptr) return;
  engine->Shutdown();  // done already, unless the unload skipped it
  {
    std::lock_guard guard(g_instanceLock);
    std::unique_lock life(g_engineLife);  // waits for the driver's reads under way
    g_engine.store(nullptr, std::memory_order_release);
  }
  delete engine;
}

int32_t ReplayEngine::ReadExistingRobotFrames(canframe_t* out, uint32_t maxFrames, uint32_t* count, int timeoutMs) {
  {
    std::shared_lock life(g_engineLife);
    if (ReplayEngine* engine = g_engine.load(std::memory_order_acquire)) {
      return engine->ReadRobotFrames(out, maxFrames, count, timeoutMs);
    }
  }
  if (count != nullptr) *count = 0;
  if (timeoutMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  return -1;
}

ReplayEngine::ReplayEngine() : robotRx_(kRxCapacity, RobotFrameDispatcher::WhenFull::kKeepAll, nullptr) {
  name_ = "QORV:Replay";
}

int64_t ReplayEngine::SteadyNowUs() {
  return ReplayEngineSteadyNowNs() / 1000;
}

// --- The clock --------------------------------------------------------------

int64_t ReplayEngine::LibraryClock() {
  ReplayEngine* engine = g_engine.load(std::memory_order_acquire);
  return engine != nullptr ? engine->LibraryClockNs() : tarvane6::utils::GetSteadyNow();
}

int64_t ReplayEngine::LibraryClockNs() {
  std::shared_lock guard(clockLock_);
  uint64_t t = replayTimeUs_;
  if (clockStarted_) {
    // Never beyond what the next pass reaches: that pass counts at most
    // kMaxPassUs of real time.
    const int64_t elapsed = std::clamp<int64_t>(SteadyNowUs() - lastPassUs_, 0, kMaxPassUs);
    t += static_cast<uint64_t>(static_cast<double>(elapsed) * speed_);
  }
  // Never below an answer given before, whichever thread got it.
  uint64_t floor = clockFloorUs_.load(std::memory_order_relaxed);
  while (floor < t && !clockFloorUs_.compare_exchange_weak(floor, t, std::memory_order_relaxed)) {
  }
  return static_cast<int64_t>(std::max(floor, t) * 1000);
}

void ReplayEngine::RewindClockLocked() {
  replayTimeUs_ = 0;
  clockStarted_ = false;
  clockFloorUs_.store(0, std::memory_order_relaxed);
}

void ReplayEngine::StopClock() {
  std::unique_lock guard(clockLock_);
  clockStarted_ = false;
}

void ReplayEngine::SetSpeed(double speed) {
  if (std::isnan(speed)) return;
  std::unique_lock guard(clockLock_);
  speed_ = speed < kMinSpeed ? kMinSpeed : std::min(speed, kMaxSpeed);
}

double ReplayEngine::Speed() {
  std::shared_lock guard(clockLock_);
  return speed_;
}

// --- The thread -------------------------------------------------------------

void ReplayEngine::Background() {
  for (;;) {
    while (!running_.WaitForSignal(kIdleWaitMs)) {
      if (WaitForStop(0)) return;
    }
    // The pacing wait; a pending step goes at once.
    if (stepUs_.load() == 0 && WaitForStop(kPassWaitMs)) return;
    if (StopRequested()) return;
    // Read before the locks are taken, so the clock's readers never wait on
    // them; the halt count first, so the time read belongs to this playing.
    const uint64_t halts = halts_.load();
    Pass(halts, SteadyNowUs());
  }
}

void ReplayEngine::Pass(uint64_t halts, int64_t nowUs) {
  std::lock_guard data(dataLock_);
  // A Pause, Stop or CloseFile since the wake-up (also one that a Play has
  // followed): nothing moves and the clock stays as that command left it.
  // A pending step keeps running set.
  if (halts != halts_.load() || !running_.WaitForSignal(0)) return;
  // Only the unload's wake-up finds running set without data.
  if (frames_.empty()) return;
  const uint32_t stepUs = stepUs_.load();
  uint64_t now;
  {
    std::unique_lock clock(clockLock_);
    if (stepUs != 0) {
      replayTimeUs_ += stepUs;
    } else {
      const int64_t elapsed = clockStarted_ ? std::clamp<int64_t>(nowUs - lastPassUs_, 0, kMaxPassUs) : 0;
      clockStarted_ = true;
      lastPassUs_ = nowUs;
      replayTimeUs_ += static_cast<uint64_t>(static_cast<double>(elapsed) * speed_);
    }
    now = replayTimeUs_;
  }
  const bool complete = Deliver(now);
  if (complete) Report(false, "[tarvane-replay] Completed log replay");
  if (stepUs != 0) {
    robotRx_.WaitEmpty(kStepDrainWaitMs);
    stepUs_.store(0);
    stepDone_.Signal();
    running_.Clear();
    StopClock();
  } else if (complete) {
    running_.Clear();
    StopClock();
  }
}

bool ReplayEngine::Deliver(uint64_t replayTimeUs) {
  while (nextFrame_ < frames_.size() && frames_[nextFrame_].hwTimestampUs <= replayTimeUs) {
    robotRx_.Push(frames_[nextFrame_]);
    ++nextFrame_;
  }
  DeliverUserSignals(replayTimeUs);
  return nextFrame_ == frames_.size();
}

void ReplayEngine::RunPassesForBenchmark(uint64_t passes, uint32_t advanceUs) {
  for (uint64_t i = 0; i < passes; ++i) {
    std::lock_guard data(dataLock_);
    uint64_t now;
    {
      std::unique_lock clock(clockLock_);
      replayTimeUs_ += advanceUs;
      now = replayTimeUs_;
    }
    Deliver(now);
  }
}

// --- Commands ---------------------------------------------------------------

int32_t ReplayEngine::LoadFile(const char* path) {
  std::lock_guard data(dataLock_);
  if (!frames_.empty()) {
    Report(true,
           "[tarvane-replay] Cannot replay multiple vesk files. Ensure that only one file is loaded at a time.");
    return StatusCode::MultipleReplayNotSupported;
  }
  if (path == nullptr) {
    Report(true, "[tarvane-replay] Could not open or read vesk log.");
    return StatusCode::InvalidFile;
  }
  {
    CompressedFile probe;
    if (probe.OpenRead(path) != 0) {
      Report(true, "[tarvane-replay] Could not open or read vesk log.");
      return StatusCode::InvalidFile;
    }
    const uint8_t compliancy = probe.Header().apiCompliancy;
    probe.CloseReader();
    if (compliancy < kApiCompliancy) {
      Report(true, "[tarvane-replay] vesk log requires an older version of Tarvane API, cannot replay.");
      return StatusCode::VeskLogTooOld;
    }
    if (compliancy > kApiCompliancy) {
      Report(true, "[tarvane-replay] vesk log requires a newer version of Tarvane API, cannot replay.");
      return StatusCode::VeskLogTooNew;
    }
  }
  CompressedFile reader;
  if (reader.OpenRead(path) != 0) {
    Report(true, "[tarvane-replay] Could not open or read vesk log, check the file path and permissions.");
    return StatusCode::InvalidFile;
  }
  Report(false, "[tarvane-replay] Reading vesk log...");

  bool isFD = false;
  int result;
  {
    NameTable names;
    VeskRecord record;
    while ((result = reader.ReadRecord(record)) > 0) {
      const uint32_t tag = record.Tag();
      if ((tag & kUserRecordBit) != 0) {
        HandleUserSignalRecord(record, names);
        continue;
      }
      canframe_t frame{};
      frame.arbId = tag & kVeskIdMask;
      frame.hwTimestampUs = record.OffsetUs();
      frame.swTimestampUs = frame.hwTimestampUs;
      frame.len = record.DataBytes();
      std::memcpy(frame.data, record.data.data(), frame.len);
      frame.flags = (tag & kVeskFdFlag) != 0 ? 3 : 0;
      if ((tag & kVeskFdFlag) != 0) isFD = true;
      frames_.push_back(frame);
    }
  }
  const bool cutShort =
      result < 0 || (reader.Flags() & (CompressedFile::kFlagIoError | CompressedFile::kFlagBadCode)) != 0;
  reader.CloseReader();
  if (frames_.empty()) {
    userSignals_.clear();
    userSignals_.shrink_to_fit();
    Report(true, "[tarvane-replay] No device signals found in vesk log, cannot replay.");
    return StatusCode::InvalidFile;
  }

  std::stable_sort(frames_.begin(), frames_.end(),
                   [](const canframe_t& a, const canframe_t& b) { return a.hwTimestampUs < b.hwTimestampUs; });
  std::stable_sort(userSignals_.begin(), userSignals_.end(),
                   [](const UserSignalRecord& a, const UserSignalRecord& b) { return a.timestampUs < b.timestampUs; });
  uint64_t base = frames_.front().hwTimestampUs;
  if (!userSignals_.empty()) base = std::min(base, userSignals_.front().timestampUs);
  for (canframe_t& frame : frames_) {
    frame.hwTimestampUs -= base;
    frame.swTimestampUs = frame.hwTimestampUs;
  }
  for (UserSignalRecord& record : userSignals_) record.timestampUs -= base;

  if (cutShort) Report(true, "[tarvane-replay] Could not read to end of vesk log, some data may be lost.");
  busIsFD_ = isFD;
  nextFrame_ = 0;
  nextUserSignal_ = 0;
  {
    std::unique_lock clock(clockLock_);
    RewindClockLocked();
  }
  const std::string loaded = std::string("[tarvane-replay] Loaded vesk log: ") + path;
  Report(false, loaded.c_str());
  Report(false, "[tarvane-replay] Starting log replay");
  running_.Signal();
  return StatusCode::OK;
}

void ReplayEngine::HaltLocked() {
  halts_.fetch_add(1);
  running_.Clear();
  stepUs_.store(0);
  stepDone_.Signal();
}

void ReplayEngine::StopLocked() {
  HaltLocked();
  nextFrame_ = 0;
  nextUserSignal_ = 0;
  {
    std::unique_lock clock(clockLock_);
    RewindClockLocked();
  }
  Report(false, "[tarvane-replay] Stopped log replay");
}

void ReplayEngine::DropDataLocked() {
  {
    // The latest values point into the records: they go first.
    std::lock_guard users(userSignalLock_);
    latest_.clear();
  }
  frames_.clear();
  frames_.shrink_to_fit();
  userSignals_.clear();
  userSignals_.shrink_to_fit();
  nextFrame_ = 0;
  nextUserSignal_ = 0;
}

void ReplayEngine::CloseFile() {
  std::lock_guard data(dataLock_);
  if (running_.WaitForSignal(0)) StopLocked();
  HaltLocked();
  DropDataLocked();
  busIsFD_ = false;
  // The next file starts at its own time 0.
  std::unique_lock clock(clockLock_);
  RewindClockLocked();
}

bool ReplayEngine::IsFileLoaded() {
  std::lock_guard data(dataLock_);
  return !frames_.empty();
}

int32_t ReplayEngine::Play() {
  std::lock_guard data(dataLock_);
  if (frames_.empty()) return StatusCode::InvalidFile;
  Report(false, "[tarvane-replay] Starting log replay");
  running_.Signal();
  return StatusCode::OK;
}

int32_t ReplayEngine::Pause() {
  std::lock_guard data(dataLock_);
  HaltLocked();
  {
    // A reader since the last pass may have seen the clock run on: the
    // replay stands at the highest time answered, and the next pass delivers
    // what lies up to it.
    std::unique_lock clock(clockLock_);
    clockStarted_ = false;
    replayTimeUs_ = std::max(replayTimeUs_, clockFloorUs_.load(std::memory_order_relaxed));
  }
  Report(false, "[tarvane-replay] Paused log replay");
  return StatusCode::OK;
}

int32_t ReplayEngine::Stop() {
  std::lock_guard data(dataLock_);
  StopLocked();
  return StatusCode::OK;
}

bool ReplayEngine::IsRunning(uint16_t timeoutMs) { return running_.WaitForSignal(timeoutMs); }

int32_t ReplayEngine::StepTiming(double seconds) {
  if (std::isnan(seconds) || seconds < kMinStepSeconds) return StatusCode::InvalidParamValue;
  {
    std::lock_guard data(dataLock_);
    if (frames_.empty()) return StatusCode::InvalidFile;
    if (running_.WaitForSignal(0)) return StatusCode::CannotStepWhileUnpaused;
    constexpr double kMaxStepUs = std::numeric_limits<uint32_t>::max();
    const double us = seconds * 1e6;
    stepUs_.store(us >= kMaxStepUs ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(us));
    stepDone_.Clear();
    running_.Signal();
  }
  stepDone_.WaitForSignal(kStepDoneWaitMs);
  return StatusCode::OK;
}

bool ReplayEngine::GetBusIsFD() {
  {
    std::lock_guard data(dataLock_);
    if (!frames_.empty()) return busIsFD_;
  }
  const int64_t nowMs = tarvane6::utils::GetSteadyNow() / 1'000'000;
  int64_t last = lastBusInfoReportMs_.load();
  if (nowMs - last > kBusInfoReportIntervalMs && lastBusInfoReportMs_.compare_exchange_strong(last, nowMs)) {
    Report(true,
           "[tarvane-replay] Cannot get CAN bus information before a vesk file is loaded. Ensure a file is loaded "
           "before constructing any devices or checking CAN bus status.");
  }
  return false;
}

std::shared_ptr<canutil::BusMgr> ReplayEngine::GetBus() {
  std::lock_guard guard(busLock_);
  if (!bus_) {
    std::printf("[tarvane] CANbus Connected: %s\n", kBusName);
    std::printf("[tarvane] CANbus Network Up: %s\n", kBusName);
    std::fflush(stdout);
    bus_ = std::make_shared<canutil::BusMgr>(std::make_unique<ReplayBusTransport>(), &ReplayCANDriver::Instance());
  }
  return bus_;
}

int32_t ReplayEngine::ReadRobotFrames(canframe_t* out, uint32_t maxFrames, uint32_t* count, int timeoutMs) {
  const int capacity = static_cast<int>(std::min<uint32_t>(maxFrames, kRxCapacity));
  return robotRx_.Read(out, capacity, count, timeoutMs);
}

void ReplayEngine::Shutdown() {
  {
    std::lock_guard data(dataLock_);
    running_.Signal();  // out of the idle wait at once
  }
  StopThread();
  std::shared_ptr<canutil::BusMgr> previous;
  {
    std::lock_guard guard(busLock_);
    previous = std::exchange(bus_, std::make_shared<canutil::BusMgr>(nullptr, &ReplayCANDriver::Instance()));
  }
  // Outside the bus lock. A caller under way (a wait for frames) may hold the
  // manager on past the unload: its threads stop here all the same.
  if (previous) previous->StopThreads();
  previous.reset();
  CloseListeners();
  std::lock_guard data(dataLock_);
  HaltLocked();
  DropDataLocked();
}

// --- Network listeners ------------------------------------------------------

namespace {

std::atomic<int64_t> g_listenerIds{0};

int DiscardListenerFrame(int, int, const void*, int) { return StatusCode::OK; }

}  // namespace

NetworkListener ReplayEngine::RegisterListener() {
  int64_t id = g_listenerIds.fetch_add(1) + 1;
  if (id == 0) id = g_listenerIds.fetch_add(1) + 1;  // the counter wrapped: 0 means no listener
  auto queue = std::make_shared<RobotFrameDispatcher>(kRxCapacity, RobotFrameDispatcher::WhenFull::kKeepAll, nullptr);
  {
    std::lock_guard guard(listenerLock_);
    listeners_.insert_or_assign(id, std::move(queue));
  }
  return {id, &DiscardListenerFrame, &ReplayEngine::ReadFramesForListener};
}

int32_t ReplayEngine::DeregisterListener(NetworkListener& listener) {
  std::shared_ptr<RobotFrameDispatcher> queue;
  {
    std::lock_guard guard(listenerLock_);
    const auto found = listeners_.find(listener.id);
    if (found != listeners_.end()) {
      queue = std::move(found->second);  // closed and released outside the lock
      listeners_.erase(found);
    }
  }
  // Nothing feeds the queue: a read waiting on it (even without time limit)
  // would never end otherwise.
  if (queue) queue->Close();
  listener = NetworkListener{};
  return StatusCode::OK;
}

void ReplayEngine::CloseListeners() {
  std::map<int64_t, std::shared_ptr<RobotFrameDispatcher>> closing;
  {
    std::lock_guard guard(listenerLock_);
    closing.swap(listeners_);
  }
  for (const auto& [id, queue] : closing) queue->Close();
}

int32_t ReplayEngine::ReadListenerFrames(int64_t id, canframe_t* out, int maxFrames, unsigned int* count,
                                         int timeoutMs) {
  std::shared_ptr<RobotFrameDispatcher> queue;
  {
    std::lock_guard guard(listenerLock_);
    const auto found = listeners_.find(id);
    if (found != listeners_.end()) queue = found->second;
  }
  if (!queue) {
    if (count != nullptr) *count = 0;
    return StatusCode::InvalidParamValue;
  }
  return queue->Read(out, maxFrames, count, timeoutMs);  // waits without the lock
}

int ReplayEngine::ReadFramesForListener(int64_t id, canframe_t* out, int maxFrames, unsigned int* count,
                                        int timeoutMs) {
  return GetInstance().ReadListenerFrames(id, out, maxFrames, count, timeoutMs);
}

// --- User signals -----------------------------------------------------------

void ReplayEngine::HandleUserSignalRecord(const VeskRecord& record, NameTable& table) {
  const uint32_t w = record.Tag() & 0x1FFFFFFFu;
  const uint8_t length = record.UserLength();
  const uint32_t kind = (w >> 24) & 0xF;
  const auto index = static_cast<uint16_t>(w & 0xFFF);
  if (kind == kVeskKindName) {
    table.try_emplace(index, TextOf(record.data.data(), length), std::string());
    return;
  }
  const auto entry = table.find(index);
  if (kind == kVeskKindUnits) {
    if (entry != table.end()) entry->second.second = TextOf(record.data.data(), length);
    return;
  }
  if (entry == table.end()) return;  // a value before its name
  UserSignalRecord value;
  value.name = entry->second.first;
  value.units = entry->second.second;
  value.type = static_cast<UserDataType>((w >> 18) & 0x3F);
  value.timestampUs = record.OffsetUs();
  value.length = length;
  std::memcpy(value.data.data(), record.data.data(), length);
  userSignals_.push_back(std::move(value));
}

void ReplayEngine::DeliverUserSignals(uint64_t replayTimeUs) {
  std::lock_guard users(userSignalLock_);
  while (nextUserSignal_ < userSignals_.size() && userSignals_[nextUserSignal_].timestampUs <= replayTimeUs) {
    const UserSignalRecord& record = userSignals_[nextUserSignal_];
    latest_.insert_or_assign(std::string_view(record.name), &record);
    ++nextUserSignal_;
  }
}

int32_t ReplayEngine::GetUserSignal(std::string_view name, std::string* units, UserDataType& type, uint8_t* data,
                                    uint8_t& length, double& timestampSec) {
  std::lock_guard users(userSignalLock_);
  const auto found = latest_.find(name);
  if (found == latest_.end()) {
    length = 0;
    return StatusCode::SignalLookupFailed;
  }
  const UserSignalRecord& record = *found->second;
  if (units != nullptr) *units = record.units;
  type = record.type;
  timestampSec = static_cast<double>(record.timestampUs) / 1e6;
  length = record.length;
  if (data != nullptr) std::memcpy(data, record.data.data(), record.length);
  return StatusCode::OK;
}

}  // namespace qorv::tarvane::platform::can
