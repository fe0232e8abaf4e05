#include "configs/spn_update_period_mgr.hpp"

#include <algorithm>
#include <new>

#include "tarvane/platform_can.hpp"
#include "tarvane/signals.h"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane6::networking {
namespace {

// Each device is visited about this often, whatever their number.
constexpr int kVisitCycleMs = 250;
// The time-out of every write of a re-send.
constexpr double kResendTimeoutSeconds = 0.1;

alignas(SpnUpdatePeriodMgr) unsigned char g_storage[sizeof(SpnUpdatePeriodMgr)];
std::atomic<SpnUpdatePeriodMgr*> g_instance{nullptr};

std::mutex& CreationLock() {
  static std::mutex lock;
  return lock;
}

// The latest cached instance of the device's watched frame: its status (0, or
// RxTimeout with `frame` untouched when none was received).
int32_t FetchWatched(int deviceHash, const std::string& network, qorv::tarvane::platform::can::canframe_t& frame) {
  int32_t status = qorv::tarvane::StatusCode::OK;
  qorv::tarvane::platform::can::CANComm_ReceiveMessage(SpnUpdatePeriodMgr::WatchedFrameId(deviceHash), frame,
                                                      &status, network.c_str(), true);
  return status;
}

}  // namespace

uint64_t testing::UpdatePeriodPassCount() {
  const SpnUpdatePeriodMgr* instance = g_instance.load(std::memory_order_acquire);
  return instance != nullptr ? instance->passes_.load() : 0;
}

SpnUpdatePeriodMgr::SpnUpdatePeriodMgr() : next_(watched_.end()), period_(kVisitCycleMs) {
  periodMs_ = kVisitCycleMs;
  StartThread();
}

SpnUpdatePeriodMgr::~SpnUpdatePeriodMgr() { StopThread(); }

SpnUpdatePeriodMgr& SpnUpdatePeriodMgr::GetInstance() {
  if (SpnUpdatePeriodMgr* instance = g_instance.load(std::memory_order_acquire)) return *instance;
  std::lock_guard guard(CreationLock());
  SpnUpdatePeriodMgr* instance = g_instance.load(std::memory_order_relaxed);
  if (instance == nullptr) {
    instance = new (g_storage) SpnUpdatePeriodMgr;  // never destroyed; DisposeInstance stops and empties it
    g_instance.store(instance, std::memory_order_release);
  }
  return *instance;
}

void SpnUpdatePeriodMgr::DisposeInstance() {
  if (SpnUpdatePeriodMgr* instance = g_instance.load(std::memory_order_acquire)) instance->Dispose();
}

void SpnUpdatePeriodMgr::Dispose() {
  StopThread();
  std::lock_guard guard(lock_);
  watched_.clear();
  next_ = watched_.end();
}

uint32_t SpnUpdatePeriodMgr::WatchedFrameId(int deviceHash) {
  const auto hash = static_cast<uint32_t>(deviceHash);
  const uint32_t model = (hash >> 6) & 0xFF;  // the low byte of the model code
  return (model << 24) | 0x43480u | (hash & 0x3F);
}

void SpnUpdatePeriodMgr::RegisterDevice(int deviceHash, const std::string& network) {
  std::lock_guard guard(lock_);
  Key key{static_cast<uint32_t>(deviceHash), network};
  if (!watched_.contains(key)) {
    Frame baseline{};
    FetchWatched(deviceHash, network, baseline);  // none cached: all zero
    watched_.emplace(std::move(key), baseline);
  }
  next_ = watched_.begin();
  // At least 1 ms, also beyond 250 devices, so that passes never follow one
  // another without a pause.
  period_.store(std::max(kVisitCycleMs / static_cast<int>(watched_.size()), 1));
}

void SpnUpdatePeriodMgr::Process() {
  {
    std::lock_guard guard(lock_);
    if (!watched_.empty()) {
      if (next_ == watched_.end()) next_ = watched_.begin();
      const auto deviceHash = static_cast<int>(next_->first.deviceHash);
      const std::string& network = next_->first.bus;
      Frame latest{};
      if (FetchWatched(deviceHash, network, latest) == qorv::tarvane::StatusCode::OK &&
          latest.swTimestampUs != next_->second.swTimestampUs &&
          c_qorv_tarvane6_ResendUpdateFrequencies(0, network.c_str(), deviceHash, kResendTimeoutSeconds) ==
              qorv::tarvane::StatusCode::OK) {
        next_->second = latest;
      }
      ++next_;
    }
  }
  passes_.fetch_add(1);
}

void SpnUpdatePeriodMgr::Background() {
  while (!WaitForStop(period_.load())) Process();
}

}  // namespace qorv::tarvane6::networking
