#include "core/network_state_manager.hpp"

#include <new>
#include <string>
#include <utility>

#include "core/can_dispatcher.hpp"
#include "core/core_instruments.hpp"
#include "core/error_report.hpp"
#include "core/export_guard.hpp"
#include "core/os/thread.hpp"
#include "core/time_source.hpp"
#include "tarvane/platform_can.hpp"
#include "tarvane/runtime.hpp"
#include "tarvane/unmanaged.hpp"

namespace qorv::tarvane::platform::can {
namespace {

constexpr int kPassPeriodMs = 10;
// A bus is polled when its tick count exceeds this: every 21st pass.
constexpr int kPollAfterTicks = 20;
// Passes between a failed poll and the building of the recovery list.
constexpr int kRecoveryDelayPasses = 20;
// Passes until start-up is complete (about 3 s).
constexpr int kInitPasses = 300;

// Every forwarding call marks the bus as the robot program's.
constexpr bool kReportConnection = true;

// The robot-enable frame and its cadence.
constexpr uint32_t kEnableFrameId = 0x401BF;
constexpr int kEnableResendPasses = 4;
constexpr uint32_t kTickLimit = 0xFFFF;
constexpr uint32_t kEnableAfterTicks = 4;   // on in the 5th consecutive enabled pass
constexpr uint32_t kDisableAfterTicks = 8;  // off in the 9th consecutive disabled pass

// The shortest time between two reports of a failed auto-logging status.
constexpr int64_t kAutoLoggingReportMs = 3000;

// The instance lives in static storage and is never destroyed, so that callers
// still running while the process ends find it stopped but usable, and so that
// nothing of it is left on the heap once the library is unloaded.
alignas(NetworkStateManager) unsigned char g_storage[sizeof(NetworkStateManager)];
std::atomic<NetworkStateManager*> g_instance{nullptr};

std::mutex& CreationLock() {
  static std::mutex lock;
  return lock;
}

StatusCode TxResult(int32_t status) { return status == 0 ? StatusCode::OK : StatusCode::TxFailed; }

// A copy of the id waiting in the recovery list takes the caller's new contents.
template <class State, class Registered>
void RefreshPending(State& state, uint32_t arbId, const Registered& registered) {
  if (state.recoveryList.empty()) return;
  if (const auto pending = state.recoveryList.find(arbId); pending != state.recoveryList.end()) {
    pending->second = registered;
  }
}

int32_t ForwardPeriodic(const std::string& bus, const canframe_t& frame, int periodMs) {
  int32_t status = StatusCode::OK;
  CANComm_SendPeriodicMessage(frame.arbId, frame.data, frame.len, periodMs, &status, bus.c_str(), kReportConnection);
  return status;
}

int32_t ForwardOnce(const std::string& bus, const canframe_t& frame) {
  int32_t status = StatusCode::OK;
  CANComm_SendMessage(frame.arbId, frame.data, frame.len, &status, bus.c_str(), kReportConnection);
  return status;
}

}  // namespace

// --- Instance and lifecycle ---

NetworkStateManager& NetworkStateManager::GetInstance() {
  if (NetworkStateManager* instance = g_instance.load(std::memory_order_acquire)) return *instance;
  std::lock_guard guard(CreationLock());
  NetworkStateManager* instance = g_instance.load(std::memory_order_relaxed);
  if (instance == nullptr) {
    instance = new (g_storage) NetworkStateManager;  // never destroyed; Dispose only stops and empties it
    g_instance.store(instance, std::memory_order_release);
  }
  return *instance;
}

void NetworkStateManager::DisposeInstance() {
  if (NetworkStateManager* instance = g_instance.load(std::memory_order_acquire)) instance->Dispose();
}

NetworkStateManager::NetworkStateManager() : initCountdown_(kInitPasses) { StartThread(); }

NetworkStateManager::~NetworkStateManager() = default;

void NetworkStateManager::Dispose() {
  StopThread();
  {
    std::lock_guard lock(registryLock_);
    registry_.clear();
  }
  loggerMgr_.Dispose();
}

void NetworkStateManager::StartThread() {
  std::lock_guard guard(threadLock_);
  if (worker_.joinable()) return;
  stop_.Clear();
  worker_ = std::thread(&NetworkStateManager::Background_s, this);
}

void NetworkStateManager::StopThread() {
  std::lock_guard guard(threadLock_);
  if (!worker_.joinable()) return;
  stop_.Signal();
  worker_.join();
  worker_ = std::thread();
  LogStream("Library shutdown cleanly", false);
}

void NetworkStateManager::Background_s(NetworkStateManager* self) { self->Background(); }

void NetworkStateManager::Background() {
  os::SetCurrentThreadName("tarvane-network");
  while (!stop_.WaitForSignal(kPassPeriodMs)) RunPass();
}

// --- The pass ---

void NetworkStateManager::RunPass() {
  // A failure inside one pass is reported; the next pass runs as usual.
  GuardVoid("NetworkStateManager pass", [&] {
    UpdateRioState_10ms();

    {  // Recovery: at most one frame per bus.
      std::lock_guard lock(registryLock_);
      for (auto& [bus, state] : registry_) {
        if (!state.recoveryList.empty()) RecoveryProc(bus, state);
      }
    }

    if (initCountdown_ > 0 && --initCountdown_ == 0) {  // start-up is complete
      LogStream("Library initialization is complete.", false);
      std::lock_guard lock(registryLock_);
      for (auto& [bus, state] : registry_) {
        if (state.recoveryBuilt) {
          state.recoveryBuilt = false;
        } else {
          BuildRecoveryList(state);
          state.recoveryDelay = 0;
        }
      }
    }

    {  // Delayed recovery after a failed poll.
      std::lock_guard lock(registryLock_);
      for (auto& [bus, state] : registry_) {
        if (state.recoveryDelay > 0 && --state.recoveryDelay == 0) {
          BuildRecoveryList(state);
          state.recoveryBuilt = true;
        }
      }
    }
  });

  OnNetworkPassEnd(passes_.load(std::memory_order_relaxed));
}

void NetworkStateManager::UpdateRioState_10ms() {
  {
    std::lock_guard lock(registryLock_);
    // Counted inside the poll walk: a bus recorded between two passes is
    // first polled in the 21st pass after it.
    passes_.fetch_add(1, std::memory_order_relaxed);
    for (auto& [bus, state] : registry_) {
      if (++state.pollTicks <= kPollAfterTicks) continue;
      state.pollTicks = 0;
      if (CANComm_GetTxSchedulerStatus(nullptr, bus.c_str(), kReportConnection) != 0) {
        state.recoveryDelay = kRecoveryDelayPasses;
      }
    }
  }

  // The enable step.
  const bool fed = unmanaged::GetEnableState();
  const bool transmit = unmanaged::GetTransmitEnable();
  enableState_ = static_cast<int>(DebounceDisable(fed ? 1 : 0));
  const bool changed = enableState_ != lastSentState_;
  lastSentState_ = enableState_;
  if (resendCountdown_ > 0) --resendCountdown_;
  if (transmit && (changed || resendCountdown_ <= 0)) {
    if (SendEn(enableState_ != 0) == 0) resendCountdown_ = kEnableResendPasses;
    // Logged after every attempt; while the logger is stopped nothing is recorded.
    const uint8_t state = lastSentState_ != 0 ? 1 : 0;
    CANComm_LogUserSignal("RobotEnable", "", UserDataType::Boolean, &state, 1, 0.0);
  }

  loggerMgr_.ProcessAutoLogging(enableState_ != 0, transmit);
  if (const StatusCode status = loggerMgr_.GetLastStatus(); status != StatusCode::OK) {
    const int64_t nowMs = GetTimeMs();
    if (!lastAutoLoggingReportMs_ || nowMs - *lastAutoLoggingReportMs_ >= kAutoLoggingReportMs) {
      lastAutoLoggingReportMs_ = nowMs;
      LogStream(std::string("Auto logging failed: ") + status.GetName() + " " + status.GetDescription(), true);
    }
  }
}

unsigned NetworkStateManager::DebounceDisable(unsigned enabled) {
  if (enabled != 0) {
    if (enabledTicks_ < kTickLimit) ++enabledTicks_;
    disabledTicks_ = 0;
    if (enabledTicks_ > kEnableAfterTicks) enableState_ = 1;
  } else {
    if (disabledTicks_ < kTickLimit) ++disabledTicks_;
    enabledTicks_ = 0;
    if (disabledTicks_ > kDisableAfterTicks) enableState_ = 0;
  }
  return static_cast<unsigned>(enableState_);
}

int NetworkStateManager::SendEn(bool enabled) {
  // Bit 0 the state, bits 1-7 bits 16-23 of the version word, bit 23 set.
  enablePayload_.fill(0);
  const auto versionByte = static_cast<uint8_t>(static_cast<uint32_t>(unmanaged::GetTarvaneVersion()) >> 16);
  enablePayload_[0] = static_cast<uint8_t>((enabled ? 1 : 0) | ((versionByte << 1) & 0xFE));
  enablePayload_[2] = 0x80;
  int first = StatusCode::OK;
  for (const std::string& bus : GetCANbusList()) {
    // Straight to the bus, past every periodic table; one failure stops no other bus.
    const int32_t status = CANbus_SendFrame(kEnableFrameId, enablePayload_.data(),
                                            static_cast<uint8_t>(enablePayload_.size()), bus.c_str(), false);
    if (first == StatusCode::OK) first = status;
  }
  return first;
}

void NetworkStateManager::BuildRecoveryList(BusTxState& state) {
  std::lock_guard lock(registryLock_);
  // A copy already waiting stays as it is (frame operations keep it current).
  for (const auto& [id, registered] : state.txFrames) state.recoveryList.emplace(id, registered);
}

void NetworkStateManager::RecoveryProc(const std::string& bus, BusTxState& state) {
  std::lock_guard lock(registryLock_);
  // The lowest id first. After a refusal the turns walk on upwards from the
  // refused id, and start from the lowest again once they wrap round.
  std::optional<uint32_t>& cursor = state.recoveryCursor;
  auto next = cursor ? state.recoveryList.upper_bound(*cursor) : state.recoveryList.begin();
  if (next == state.recoveryList.end()) {
    next = state.recoveryList.begin();
    cursor.reset();
  }
  const uint32_t id = next->first;
  if (ForwardPeriodic(bus, next->second.frame, next->second.period) == 0) {
    state.recoveryList.erase(next);
    if (cursor) cursor = id;
  } else {
    cursor = id;  // it stays in the list for a later turn
  }
}

void NetworkStateManager::LogStream(std::string_view text, bool isError) {
  std::string details = "[tarvane] ";
  details += text;
  ReportError(isError ? 1 : 0, 0, 0, details.c_str(), "", "");
}

int64_t NetworkStateManager::GetTimeMs() { return tarvane6::utils::GetTimeSourceNow() / 1'000'000; }

// --- Frame operations ---

StatusCode NetworkStateManager::SendPeriodicTxFrame(const std::string& bus, const canframe_t& frame, int periodMs) {
  if (periodMs <= 0) return SendTxFrame(bus, frame);
  std::lock_guard lock(registryLock_);
  BusTxState& state = Entry(bus);
  RegisteredTxFrame& registered = state.txFrames[frame.arbId];
  registered.frame = frame;
  registered.period = periodMs;
  RefreshPending(state, frame.arbId, registered);
  return TxResult(ForwardPeriodic(bus, frame, periodMs));
}

StatusCode NetworkStateManager::SendTxFrame(const std::string& bus, const canframe_t& frame) {
  std::lock_guard lock(registryLock_);
  BusTxState& state = Entry(bus);
  // Sent once in place of its periodic transmission: never registered again.
  state.txFrames.erase(frame.arbId);
  state.recoveryList.erase(frame.arbId);
  return TxResult(ForwardOnce(bus, frame));
}

StatusCode NetworkStateManager::UpdatePeriodicTxFrame(const std::string& bus, const canframe_t& frame) {
  std::lock_guard lock(registryLock_);
  BusTxState& state = Entry(bus);
  const auto found = state.txFrames.find(frame.arbId);
  if (found == state.txFrames.end()) return TxResult(ForwardOnce(bus, frame));
  found->second.frame = frame;
  RefreshPending(state, frame.arbId, found->second);
  return TxResult(ForwardPeriodic(bus, frame, found->second.period));
}

bool NetworkStateManager::ChangeTxPeriod(const std::string& bus, uint32_t arbId, int periodMs) {
  std::lock_guard lock(registryLock_);
  BusTxState& state = Entry(bus);
  const auto found = state.txFrames.find(arbId);
  if (found == state.txFrames.end()) return false;
  found->second.period = periodMs;
  RefreshPending(state, arbId, found->second);
  return ForwardPeriodic(bus, found->second.frame, periodMs) == 0;
}

StatusCode NetworkStateManager::StopPeriodicTxFrame(const std::string& bus, uint32_t arbId) {
  std::lock_guard lock(registryLock_);
  BusTxState& state = Entry(bus);
  const auto found = state.txFrames.find(arbId);
  if (found == state.txFrames.end()) return StatusCode::OK;
  int32_t status = StatusCode::OK;
  const canframe_t& frame = found->second.frame;
  CANComm_StopPeriodicMessage(frame.arbId, frame.data, frame.len, &status, bus.c_str(), kReportConnection);
  state.txFrames.erase(found);
  state.recoveryList.erase(arbId);
  return TxResult(status);
}

StatusCode NetworkStateManager::GetLastTx(const std::string& bus, uint32_t arbId, canframe_t& frame) {
  std::lock_guard lock(registryLock_);
  const BusTxState& state = Entry(bus);
  const auto found = state.txFrames.find(arbId);
  if (found == state.txFrames.end()) return StatusCode::TxFailed;
  frame = found->second.frame;
  return StatusCode::OK;
}

namespace {

// A frame the cache answered (`received` 0) judged at `nowMs`: zeroed and
// RxTimeout when there was none, else stale or out of sync by its time stamps.
StatusCode JudgeRxFrame(int32_t received, canframe_t& frame, int64_t nowMs, uint32_t maxAgeMs) {
  if (received != 0) {
    frame = canframe_t{};
    return StatusCode::RxTimeout;
  }
  const int64_t ageMs = nowMs - static_cast<int64_t>(frame.swTimestampUs / 1000);
  if (ageMs > static_cast<int64_t>(maxAgeMs)) return StatusCode::CanMessageStale;
  const uint64_t gapUs = frame.swTimestampUs > frame.hwTimestampUs ? frame.swTimestampUs - frame.hwTimestampUs
                                                                   : frame.hwTimestampUs - frame.swTimestampUs;
  if (gapUs / 1000 > 10) return StatusCode::HwTimestampOutOfSync;
  return StatusCode::OK;
}

}  // namespace

StatusCode NetworkStateManager::GetRxFrame(const char* bus, uint32_t arbId, canframe_t& frame, uint32_t maxAgeMs) {
  if (bus == nullptr) return StatusCode::InvalidParamValue;
  const int64_t nowMs = GetTimeMs();
  int32_t status = StatusCode::OK;
  CANComm_ReceiveMessage(arbId, frame, &status, bus, kReportConnection);
  return JudgeRxFrame(status, frame, nowMs, maxAgeMs);
}

void NetworkStateManager::GetRxFrames(const char* bus, std::span<const uint32_t> arbIds, canframe_t* frames,
                                      int32_t* statuses, uint32_t maxAgeMs) {
  if (bus == nullptr) {
    for (size_t i = 0; i < arbIds.size(); ++i) {
      frames[i] = canframe_t{};
      statuses[i] = StatusCode::InvalidParamValue;
    }
    return;
  }
  const int64_t nowMs = GetTimeMs();
  int32_t status = StatusCode::OK;
  CANComm_ReceiveMessages(arbIds, frames, statuses, &status, bus, kReportConnection);
  // A call that failed as a whole found no frame.
  for (size_t i = 0; i < arbIds.size(); ++i) {
    statuses[i] = JudgeRxFrame(status != 0 ? status : statuses[i], frames[i], nowMs, maxAgeMs);
  }
}

StatusCode NetworkStateManager::WaitForRxFrames(const char* bus, const std::set<uint32_t>& arbIds,
                                                uint16_t timeoutMs) {
  int32_t status = StatusCode::OK;
  CANComm_WaitForMessages(arbIds, timeoutMs, &status, bus, kReportConnection);
  return status;
}

StatusCode NetworkStateManager::SetEnableSignalSchedPriority(int priority, bool realtime) {
  std::lock_guard guard(threadLock_);
  return runtime::SetThreadSchedPriority(worker_, priority, realtime);
}

// --- Exported free functions ---

StatusCode Network_SendPeriodicTxFrame(const std::string& bus, const canframe_t& frame, int periodMs) {
  return GuardStatus("Network_SendPeriodicTxFrame",
                     [&] { return NetworkStateManager::GetInstance().SendPeriodicTxFrame(bus, frame, periodMs); });
}

StatusCode Network_SendTxFrame(const std::string& bus, const canframe_t& frame) {
  return GuardStatus("Network_SendTxFrame", [&] { return NetworkStateManager::GetInstance().SendTxFrame(bus, frame); });
}

StatusCode Network_UpdatePeriodicTxFrame(const std::string& bus, const canframe_t& frame) {
  return GuardStatus("Network_UpdatePeriodicTxFrame",
                     [&] { return NetworkStateManager::GetInstance().UpdatePeriodicTxFrame(bus, frame); });
}

bool Network_ChangeTxPeriod(const std::string& bus, uint32_t arbId, int periodMs) {
  return GuardValue("Network_ChangeTxPeriod", false,
                    [&] { return NetworkStateManager::GetInstance().ChangeTxPeriod(bus, arbId, periodMs); });
}

StatusCode Network_StopPeriodicTxFrame(const std::string& bus, uint32_t arbId) {
  return GuardStatus("Network_StopPeriodicTxFrame",
                     [&] { return NetworkStateManager::GetInstance().StopPeriodicTxFrame(bus, arbId); });
}

StatusCode Network_GetLastTx(const std::string& bus, uint32_t arbId, canframe_t& frame) {
  return GuardStatus("Network_GetLastTx",
                     [&] { return NetworkStateManager::GetInstance().GetLastTx(bus, arbId, frame); });
}

StatusCode Network_GetRxFrame(const char* bus, uint32_t arbId, canframe_t& frame, uint32_t maxAgeMs) {
  return GuardStatus("Network_GetRxFrame",
                     [&] { return NetworkStateManager::GetInstance().GetRxFrame(bus, arbId, frame, maxAgeMs); });
}

StatusCode Network_WaitForRxFrames(const char* bus, const std::set<uint32_t>& arbIds, uint16_t timeoutMs) {
  return GuardStatus("Network_WaitForRxFrames",
                     [&] { return NetworkStateManager::GetInstance().WaitForRxFrames(bus, arbIds, timeoutMs); });
}

StatusCode Network_SetEnableSignalSchedPriority(int priority, bool realtime) {
  return GuardStatus("Network_SetEnableSignalSchedPriority",
                     [&] { return NetworkStateManager::GetInstance().SetEnableSignalSchedPriority(priority, realtime); });
}

// --- Test seams ---

namespace testing {

uint64_t NetworkPassCount() {
  NetworkStateManager* instance = g_instance.load(std::memory_order_acquire);
  return instance != nullptr ? instance->passes_.load(std::memory_order_relaxed) : 0;
}

std::unique_lock<std::recursive_mutex> HoldNetworkPasses() {
  return std::unique_lock<std::recursive_mutex>(NetworkStateManager::GetInstance().registryLock_);
}

}  // namespace testing

}  // namespace qorv::tarvane::platform::can
