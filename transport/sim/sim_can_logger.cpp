#include "transport/sim/sim_can_logger.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "core/export_guard.hpp"
#include "core/os/thread.hpp"
#include "logger/log_session.hpp"
#include "tarvane/platform.hpp"
#include "tarvane/status_code.hpp"
#include "transport/sim/sim_can_logger_instruments.hpp"

namespace qorv::tarvane::platform::can {
namespace {

// The logger lives in static storage and is never destroyed: the library's
// threads and its unload step may still reach it after static destruction began.
alignas(SimCanLogger) unsigned char g_storage[sizeof(SimCanLogger)];
std::atomic<SimCanLogger*> g_instance{nullptr};

}  // namespace

SimCanLogger& SimCanLogger::GetInstance() {
  if (SimCanLogger* logger = g_instance.load(std::memory_order_acquire)) return *logger;
  static std::mutex creation;
  std::lock_guard guard(creation);
  SimCanLogger* logger = g_instance.load(std::memory_order_acquire);
  if (logger == nullptr) {
    logger = new (g_storage) SimCanLogger;
    g_instance.store(logger, std::memory_order_release);
  }
  return *logger;
}

void SimCanLogger::DisposeInstance() {
  if (SimCanLogger* logger = g_instance.load(std::memory_order_acquire)) logger->Dispose();
}

std::shared_ptr<BaseLogSession> SimCanLogger::MakeLogSession(const std::string& directory,
                                                             const std::string& network, bool canFd,
                                                             const std::string& description) {
  // The adapter record of a simulated network: its description and no firmware.
  std::array<uint8_t, kAdapterRecordBytes> record{};
  std::memcpy(record.data() + kAdapterTextOffset, description.data(),
              std::min(description.size(), kAdapterTextMaxBytes - 1));
  return std::make_shared<LogSession>(directory, network, canFd ? 1 : 0, record.data());
}

SimCanLogger::~SimCanLogger() {
  Stop();
  GuardVoid("SimCanLogger::~SimCanLogger", [this] {
    std::lock_guard guard(startStopLock_);
    if (!worker_.joinable()) return;
    // Only a worker that was asked to end from itself is left here.
    if (OnWorker()) {
      worker_.detach();
    } else {
      worker_.join();
    }
  });
  // A thread object still joinable here would end the process.
  if (worker_.joinable()) worker_.detach();
  workerExists_.store(false, std::memory_order_release);
}

void SimCanLogger::Dispose() { Stop(); }

int32_t SimCanLogger::Start() {
  return GuardStatus("SimCanLogger::Start", [this]() -> int32_t {
    std::lock_guard guard(startStopLock_);
    if (worker_.joinable()) {
      if (OnWorker() || !stop_.WaitForSignal(0)) return StatusCode::OK;  // running
      worker_.join();  // stopped from itself: it ends after its wake
      workerExists_.store(false, std::memory_order_release);
    }
    stop_.Clear();
    started_.Clear();
    worker_ = std::thread(&SimCanLogger::Worker, this);
    workerExists_.store(true, std::memory_order_release);
    return started_.WaitForSignal(kStartWaitMs) ? StatusCode::OK : StatusCode::LoggerNotRunning;
  });
}

int32_t SimCanLogger::Stop() {
  return GuardStatus("SimCanLogger::Stop", [this]() -> int32_t {
    std::lock_guard guard(startStopLock_);
    stop_.Signal();
    if (worker_.joinable()) {
      if (OnWorker()) return StatusCode::GeneralError;  // a thread cannot join itself
      worker_.join();
      workerExists_.store(false, std::memory_order_release);
    }
    std::shared_ptr<BaseLogSession> session;
    {
      std::lock_guard sessionGuard(sessionLock_);
      session = std::move(session_);
    }
    session.reset();  // writes what is still queued and closes its file
    SimDeregisterNetworkListener(std::move(listener_));
    return StatusCode::OK;
  });
}

int32_t SimCanLogger::LogUserSignal(std::string_view name, std::string_view units, UserDataType type,
                                    const uint8_t* data, uint8_t length, double latencySeconds) {
  if (!IsRunning()) return StatusCode::LoggerNotRunning;
  const UserSignalRecord record = MakeUserSignalRecord(name, units, type, data, length, latencySeconds);
  std::lock_guard guard(sessionLock_);
  return session_ ? session_->QueueUserSignal(record) : StatusCode::OK;
}

void SimCanLogger::Worker() {
  os::SetCurrentThreadName("tarvane-log");
  GuardVoid("SimCanLogger worker", [this] { Record(); });
}

void SimCanLogger::Record() {
  // The worker's own pointer to its session: only this thread and Stop, once
  // it has joined this thread, replace session_, so the worker hands frames
  // to its session and runs the write pass without the session lock, and a
  // user signal waits for neither.
  const std::shared_ptr<BaseLogSession> own = MakeSimLoggerSession(GetLoggerPath(), kNetworkName, true, kDescription);
  std::shared_ptr<BaseLogSession> previous = own;
  {
    std::lock_guard guard(sessionLock_);
    std::swap(session_, previous);
  }
  previous.reset();  // a session left from before
  listener_ = SimRegisterNetworkListener();
  started_.Signal();

  const int capacity = CANDriver::GetInstance().GetRxBatchSize();
  std::vector<canframe_t> buffer(static_cast<size_t>(capacity));
  while (!stop_.WaitForSignal(kWakeMs)) {
    OnSimLoggerWake(*this);
    if (listener_.id == 0) listener_ = SimRegisterNetworkListener();
    Drain(own.get(), buffer.data(), capacity);
    if (own) own->Process();
  }
  // What the network carried up to the stop goes into the session too; the
  // session writes it when it is released.
  Drain(own.get(), buffer.data(), capacity);
}

void SimCanLogger::Drain(BaseLogSession* session, canframe_t* buffer, int capacity) {
  if (listener_.receive == nullptr || capacity < 1) return;
  // At most what the session queues for one write pass, and only what has
  // come by the time a read leaves the listener empty: however fast frames
  // come, the write pass of every wake runs. Without a session the listener
  // is still emptied.
  size_t room = LogSession::kFrameQueueLimit;
  int waitMs = kReceiveWaitMs;
  while (room > 0) {
    const int wanted = static_cast<int>(std::min<size_t>(static_cast<size_t>(capacity), room));
    unsigned int count = 0;
    listener_.receive(listener_.id, buffer, wanted, &count, waitMs);
    if (count == 0) return;
    if (session != nullptr) session->QueueFrames(buffer, count);
    if (count < static_cast<unsigned int>(wanted)) return;
    room -= std::min<size_t>(count, room);
    waitMs = 0;
  }
}

}  // namespace qorv::tarvane::platform::can
