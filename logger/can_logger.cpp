#include "logger/can_logger.hpp"

#include <algorithm>
#include <array>
#include <vector>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

#include "core/bus_engine.hpp"
#include "core/os/thread.hpp"
#include "core/time_source.hpp"
#include "core/transport_factory.hpp"
#include "logger/log_session.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::platform::can {
namespace {

constexpr double kUsPerSecond = 1'000'000.0;

// The logger lives in static storage and is never destroyed, so nothing of it
// is left on the heap once the library is unloaded.
alignas(CanLogger) unsigned char g_storage[sizeof(CanLogger)];
std::atomic<CanLogger*> g_instance{nullptr};

bool IsDirectory(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error) && !error;
}

}  // namespace

bool EnsureDefaultLogDirectory() {
  static std::atomic<bool> made{false};
  if (made.load(std::memory_order_acquire)) return true;
  std::error_code error;
  std::filesystem::create_directories(BaseCanLogger::kDefaultDirectory, error);
  if (error || !std::filesystem::is_directory(BaseCanLogger::kDefaultDirectory, error)) return false;
  made.store(true, std::memory_order_release);
  return true;
}

UserSignalRecord MakeUserSignalRecord(std::string_view name, std::string_view units, UserDataType type,
                                      const uint8_t* data, uint8_t length, double latencySeconds) {
  UserSignalRecord record;
  record.name = name;
  record.units = units;
  record.type = type;
  const int64_t nowNs = std::max<int64_t>(qorv::tarvane6::utils::GetTimeSourceNow(), 0);
  record.timestampUs = CanLogger::SampleTimeUs(static_cast<uint64_t>(nowNs / 1000), latencySeconds);
  record.length = data == nullptr ? 0 : std::min(length, kMaxFrameBytes);
  if (record.length > 0) std::memcpy(record.data.data(), data, record.length);
  return record;
}

// ---------------------------------------------------------------------------

int32_t BaseCanLogger::SetLoggerPath(const char* path) {
  const bool useDefault = path == nullptr || path[0] == '\0';
  std::string wanted = useDefault ? kDefaultDirectory : path;
  if (useDefault) EnsureDefaultLogDirectory();  // a failure shows as a missing directory below
  if (!IsDirectory(wanted)) return StatusCode::DirectoryMissing;

  // Changes of the directory go one at a time; the directory itself is read
  // and stored under its own lock, which Stop and Start never wait for.
  std::lock_guard change(pathChangeLock_);
  {
    std::lock_guard guard(pathLock_);
    if (wanted == logDirectory_ || (logDirectory_.empty() && wanted == kDefaultDirectory)) return StatusCode::OK;
  }
  const bool wasRunning = IsRunning();
  if (const int32_t stopped = Stop(); stopped != 0) return stopped;
  {
    std::lock_guard guard(pathLock_);
    logDirectory_ = std::move(wanted);
  }
  return wasRunning ? Start() : StatusCode::OK;
}

int32_t BaseCanLogger::Start() { return StatusCode::FeatureNotSupported; }
int32_t BaseCanLogger::Stop() { return StatusCode::FeatureNotSupported; }

int32_t BaseCanLogger::LogUserSignal(std::string_view, std::string_view, UserDataType, const uint8_t*, uint8_t,
                                     double) {
  return StatusCode::FeatureNotSupported;
}

std::string BaseCanLogger::GetLoggerPath() const {
  std::lock_guard guard(pathLock_);
  return logDirectory_;
}

// ---------------------------------------------------------------------------

CanLogger* CanLogger::GetInstance() {
  if (CanLogger* logger = g_instance.load(std::memory_order_acquire)) return logger;
  static std::mutex creation;
  std::lock_guard guard(creation);
  CanLogger* logger = g_instance.load(std::memory_order_acquire);
  if (logger == nullptr) {
    logger = new (g_storage) CanLogger;  // lives until the process ends
    g_instance.store(logger, std::memory_order_release);
  }
  return logger;
}

void CanLogger::DisposeInstance() {
  if (CanLogger* logger = g_instance.load(std::memory_order_acquire)) logger->Dispose();
}

void CanLogger::Dispose() { Stop(); }

int32_t CanLogger::Start() {
  try {
    std::lock_guard guard(startStopLock_);
    if (worker_.joinable()) {
      if (worker_.get_id() == std::this_thread::get_id() || !stop_.WaitForSignal(0)) return StatusCode::OK;
      worker_.join();  // asked to end from itself: it ends after its cycle
    }
    stop_.Clear();
    started_.Clear();
    running_.store(true, std::memory_order_release);
    try {
      worker_ = std::thread(&CanLogger::Worker, this);
    } catch (...) {
      running_.store(false, std::memory_order_release);
      return StatusCode::GeneralError;
    }
    // So that user signals logged right after Start reach the buses known now.
    started_.WaitForSignal(kStartWaitMs);
    return StatusCode::OK;
  } catch (...) {
    return StatusCode::GeneralError;
  }
}

int32_t CanLogger::Stop() {
  std::map<std::string, std::shared_ptr<BaseLogSession>, std::less<>> released;
  std::map<std::string, OwnSession, std::less<>> own;
  {
    std::lock_guard guard(startStopLock_);
    stop_.Signal();
    if (worker_.joinable()) {
      if (worker_.get_id() == std::this_thread::get_id()) return StatusCode::GeneralError;
      worker_.join();
    }
    running_.store(false, std::memory_order_release);
    {
      std::lock_guard sessions(sessionsLock_);
      released.swap(sessions_);
    }
    own.swap(own_);
  }
  // The sessions go here, outside the locks: each writes what is queued and
  // closes its file, then its stream session closes.
  released.clear();
  own.clear();
  return StatusCode::OK;
}

void CanLogger::Worker() {
  os::SetCurrentThreadName("tarvane-log");
  try {
    Record();
  } catch (...) {
    // Out of memory: the worker ends and no longer counts as running, so the
    // next Start replaces it; Stop still releases what it made.
    running_.store(false, std::memory_order_release);
    stop_.Signal();
  }
}

void CanLogger::Record() {
  std::vector<canframe_t> buffer(static_cast<size_t>(kReadFrames));
  bool refreshed = false;
  uint64_t lastRefreshMs = 0;
  for (;;) {
    const uint64_t nowMs =
        static_cast<uint64_t>(std::max<int64_t>(qorv::tarvane6::utils::GetTimeSourceNow(), 0) / 1'000'000);
    if (!refreshed || nowMs - lastRefreshMs >= kRefreshMs) {
      refreshed = true;
      lastRefreshMs = nowMs;
      RefreshSessions();
      if (!own_.empty()) started_.Signal();
    }
    for (auto& [bus, own] : own_) {
      Drain(bus, own, buffer.data());
      own.session->Process();
    }
    if (stop_.WaitForSignal(kCycleMs)) break;
  }
  // What the buses carried up to the stop goes into the sessions too; each
  // writes it when it is released.
  for (auto& [bus, own] : own_) Drain(bus, own, buffer.data());
}

void CanLogger::RefreshSessions() {
  canutil::BusEngine& engine = ActiveTransport().Engine();
  for (const std::string& bus : engine.GetBusNames()) {
    if (own_.find(bus) != own_.end()) continue;
    {
      std::lock_guard guard(sessionsLock_);
      if (sessions_.find(bus) != sessions_.end()) continue;  // an attached session logs it
    }
    // The adapter record: its description at byte 0, its firmware text at 300.
    std::array<uint8_t, kAdapterRecordBytes> record{};
    const std::string adapter = engine.GetAdapterName(bus);
    const std::string firmware = engine.GetAdapterFirmwareVersion(bus);
    std::memcpy(record.data() + kAdapterTextOffset, adapter.data(),
                std::min(adapter.size(), kAdapterTextMaxBytes - 1));
    std::memcpy(record.data() + kFirmwareTextOffset, firmware.data(),
                std::min(firmware.size(), kAdapterRecordBytes - kFirmwareTextOffset - 1));
    OwnSession own;
    own.stream = std::make_unique<StreamSessionGuard>(0, 0, kStreamDepth, bus, false);
    own.session = std::make_shared<LogSession>(GetLoggerPath(), bus, 1, record.data());
    {
      std::lock_guard guard(sessionsLock_);
      if (!sessions_.emplace(bus, own.session).second) continue;  // attached meanwhile: ours goes
    }
    own_.emplace(bus, std::move(own));
  }
}

void CanLogger::Drain(const std::string& bus, OwnSession& own, canframe_t* buffer) {
  if (!own.stream || !own.stream->IsOpen()) {
    own.stream = std::make_unique<StreamSessionGuard>(0, 0, kStreamDepth, bus, false);
  }
  // At most what the stream session holds, and only what has come by the time
  // a read leaves it empty: however fast frames come, the bus's write pass
  // runs in every cycle.
  for (uint32_t taken = 0; taken < kStreamDepth;) {
    const int32_t count = own.stream->Read(buffer, kReadFrames);
    if (own.stream->GetLastStatus() != 0) {
      // An overflow or a lost session: that read's frames go, a new session comes.
      own.stream.reset();
      own.stream = std::make_unique<StreamSessionGuard>(0, 0, kStreamDepth, bus, false);
      return;
    }
    if (count <= 0) return;
    own.session->QueueFrames(buffer, static_cast<uint32_t>(count));
    if (count < kReadFrames) return;
    taken += static_cast<uint32_t>(count);
  }
}

int32_t CanLogger::AddLogSession(const std::string& bus, std::shared_ptr<BaseLogSession> session) {
  std::lock_guard guard(sessionsLock_);
  if (!IsRunning()) return StatusCode::LoggerNotRunning;
  if (session) sessions_.insert_or_assign(bus, std::move(session));
  return StatusCode::OK;
}

void CanLogger::RemoveLogSession(const std::string& bus) {
  std::shared_ptr<BaseLogSession> released;
  std::lock_guard guard(sessionsLock_);
  const auto found = sessions_.find(bus);
  if (found == sessions_.end()) return;
  released = std::move(found->second);
  sessions_.erase(found);
}

int32_t CanLogger::LogUserSignal(std::string_view name, std::string_view units, UserDataType type,
                                 const uint8_t* data, uint8_t length, double latencySeconds) {
  if (!IsRunning()) return StatusCode::LoggerNotRunning;
  const UserSignalRecord record = MakeUserSignalRecord(name, units, type, data, length, latencySeconds);
  int32_t first = StatusCode::OK;
  std::lock_guard guard(sessionsLock_);
  for (const auto& [bus, session] : sessions_) {
    const int32_t status = session->QueueUserSignal(record);
    if (first == StatusCode::OK) first = status;
  }
  return first;
}

uint64_t CanLogger::SampleTimeUs(uint64_t nowUs, double latencySeconds) {
  if (std::isnan(latencySeconds)) return nowUs;
  // Truncated toward zero; beyond the 64-bit range the result saturates anyway.
  const double latencyUs = std::trunc(latencySeconds * kUsPerSecond);
  constexpr double kRange = 9.2e18;  // inside the range of int64_t
  if (latencyUs >= kRange) return 0;
  if (latencyUs <= -kRange) return std::numeric_limits<uint64_t>::max();
  const int64_t latency = static_cast<int64_t>(latencyUs);
  if (latency >= 0) {
    const uint64_t back = static_cast<uint64_t>(latency);
    return back >= nowUs ? 0 : nowUs - back;
  }
  const uint64_t ahead = static_cast<uint64_t>(-latency);
  const uint64_t room = std::numeric_limits<uint64_t>::max() - nowUs;
  return ahead >= room ? std::numeric_limits<uint64_t>::max() : nowUs + ahead;
}

}  // namespace qorv::tarvane::platform::can

namespace qorv::tarvane::platform {

can::BaseCanLogger& Transport::Logger() { return *can::CanLogger::GetInstance(); }

void Transport::DisposeLogger() { can::CanLogger::DisposeInstance(); }

}  // namespace qorv::tarvane::platform
