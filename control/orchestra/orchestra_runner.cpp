#include "control/orchestra/orchestra_runner.hpp"

#include <array>
#include <new>

#include "core/export_guard.hpp"
#include "core/network_state_manager.hpp"
#include "core/time_source.hpp"
#include "tarvane/utils.hpp"

namespace qorv::tarvane6::orchestra {
namespace {

using qorv::tarvane::platform::can::canframe_t;
using qorv::tarvane::platform::can::NetworkStateManager;

constexpr int kRunnerPeriodMs = 10;
constexpr uint16_t kNoFreeId = 0xFFFF;
constexpr int32_t kDrakmorModelCode = 2;

// The tone frame's fields (see the header).
constexpr unsigned kTonesPerFrame = 3;
constexpr unsigned kToneCountShift = 2;
constexpr uint64_t kToneCountMask = uint64_t{0x3} << kToneCountShift;
constexpr uint64_t kFrequencyMask = 0x3FFF;
constexpr std::array<unsigned, kTonesPerFrame> kDeviceShift{4, 24, 44};
constexpr std::array<unsigned, kTonesPerFrame> kFrequencyShift{10, 30, 50};

// The runner lives in static storage and is never destroyed, so that nothing
// of it is left on the heap once the library is unloaded; teardown only stops
// its thread and empties it.
alignas(OrchestraRunner) unsigned char g_storage[sizeof(OrchestraRunner)];
std::atomic<OrchestraRunner*> g_instance{nullptr};

std::mutex& CreationLock() {
  static std::mutex lock;
  return lock;
}

// Sends one tone frame once; a failed send is left to the next tick.
void SendToneFrame(const std::string& bus, uint64_t payload) {
  canframe_t frame{};
  frame.arbId = kToneFrameId;
  for (size_t i = 0; i < 8; ++i) frame.data[i] = static_cast<uint8_t>(payload >> (8 * i));
  frame.len = 8;
  NetworkStateManager::GetInstance().SendTxFrame(bus, frame);
}

// The library clock in whole microseconds; a clock before its epoch reads 0.
uint64_t NowUs() {
  const int64_t nowNs = utils::GetTimeSourceNow();
  return nowNs > 0 ? static_cast<uint64_t>(nowNs / 1000) : 0;
}

}  // namespace

// --- OrchestraInstance ---

void OrchestraInstance::AddDevice(const std::string& bus, int32_t deviceHash, uint16_t track) {
  std::lock_guard guard(lock_);
  AddLocked(bus, deviceHash, track);
}

void OrchestraInstance::AddDevice(const std::string& bus, int32_t deviceHash) {
  std::lock_guard guard(lock_);
  AddLocked(bus, deviceHash, nextTrack_);
}

void OrchestraInstance::AddLocked(const std::string& bus, int32_t deviceHash, uint16_t track) {
  devices_[track].emplace(static_cast<uint32_t>(deviceHash), bus);
  nextTrack_ = static_cast<uint16_t>(track + 1);
}

void OrchestraInstance::ClearDevices() {
  std::lock_guard guard(lock_);
  devices_.clear();
  nextTrack_ = 0;
}

StatusCode OrchestraInstance::LoadMusic(const std::string& path) {
  std::lock_guard guard(lock_);
  const StatusCode status = music_.Load(path);
  elapsedMs_.store(0);
  state_.store(status == StatusCode::OK ? kStopped : kNoMusic);
  return status;
}

StatusCode OrchestraInstance::Play() {
  std::lock_guard guard(lock_);
  if (state_.load() == kNoMusic) return StatusCode::InvalidOrchestraAction;
  state_.store(kPlaying);
  return StatusCode::OK;
}

StatusCode OrchestraInstance::Pause() {
  std::lock_guard guard(lock_);
  const State state = state_.load();
  if (state == kNoMusic) return StatusCode::InvalidOrchestraAction;
  if (state == kPlaying) state_.store(kPaused);
  return StatusCode::OK;
}

StatusCode OrchestraInstance::Stop() {
  std::lock_guard guard(lock_);
  const State state = state_.load();
  if (state == kNoMusic) return StatusCode::InvalidOrchestraAction;
  if (state == kPaused || state == kPlaying) {
    state_.store(kStopped);
    elapsedMs_.store(0);
    music_.Reset();
  }
  return StatusCode::OK;
}

double OrchestraInstance::GetCurrentTime() const { return static_cast<double>(elapsedMs_.load()) / 1000.0; }

bool OrchestraInstance::IsPlaying() const { return state_.load() == kPlaying; }

void OrchestraInstance::Tick() {
  std::lock_guard guard(lock_);
  const uint64_t now = NowUs();
  // A clock that went back (a replay started again) counts as no time at all.
  const uint64_t deltaMs = (lastTickUs_ != 0 && now >= lastTickUs_) ? (now - lastTickUs_) / 1000 : 0;
  lastTickUs_ = now;
  if (state_.load() != kPlaying) return;
  const uint64_t playMs = elapsedMs_.fetch_add(deltaMs) + deltaMs;
  SendTones(music_.Step(playMs));
}

void OrchestraInstance::SendTones(const StepResult& tones) {
  struct ToneFrame {
    uint64_t payload = 0;
    unsigned count = 0;
  };
  std::map<std::string, ToneFrame> frames;  // per bus name, sent in name order
  for (size_t track = 0; track < tones.size(); ++track) {
    const auto assigned = devices_.find(static_cast<uint16_t>(track));
    if (assigned == devices_.end()) continue;
    const uint64_t frequency = tones[track].first & kFrequencyMask;
    for (const auto& [hash, bus] : assigned->second) {
      int32_t number = 0, model = 0, flag = 0;
      utils::DecodeDeviceHash(hash, &number, &model, &flag);
      if (model != kDrakmorModelCode) continue;
      ToneFrame& frame = frames[bus];
      frame.payload |= (static_cast<uint64_t>(number) << kDeviceShift[frame.count]) |
                       (frequency << kFrequencyShift[frame.count]);
      ++frame.count;
      frame.payload = (frame.payload & ~kToneCountMask) | (uint64_t{frame.count} << kToneCountShift);
      if (frame.count == kTonesPerFrame) {
        SendToneFrame(bus, frame.payload);
        frame = ToneFrame{};
      }
    }
  }
  for (const auto& [bus, frame] : frames) {
    if (frame.count != 0) SendToneFrame(bus, frame.payload);
  }
}

// --- OrchestraRunner ---

OrchestraRunner::OrchestraRunner() { periodMs_ = kRunnerPeriodMs; }

OrchestraRunner::~OrchestraRunner() { StopThread(); }

OrchestraRunner& OrchestraRunner::GetInstance() {
  if (OrchestraRunner* instance = g_instance.load(std::memory_order_acquire)) return *instance;
  std::lock_guard guard(CreationLock());
  OrchestraRunner* instance = g_instance.load(std::memory_order_relaxed);
  if (instance == nullptr) {
    instance = new (g_storage) OrchestraRunner;  // never destroyed; DisposeInstance stops and empties it
    g_instance.store(instance, std::memory_order_release);
  }
  return *instance;
}

void OrchestraRunner::DisposeInstance() {
  if (OrchestraRunner* instance = g_instance.load(std::memory_order_acquire)) instance->Dispose();
}

void OrchestraRunner::Dispose() {
  hasInstances_.Signal();  // a pass waiting for instances goes on to see the stop
  StopThread();
  std::map<uint16_t, std::shared_ptr<OrchestraInstance>> closed;
  {
    std::lock_guard guard(registryLock_);
    closed.swap(registry_);
    nextId_ = 1;
    hasInstances_.Clear();  // none left: a thread started again waits for the next one
  }
}

StatusCode OrchestraRunner::CreateOrchestra(uint16_t& id) {
  std::lock_guard guard(registryLock_);
  if (nextId_ == kNoFreeId) return StatusCode::InvalidOrchestraAction;
  auto instance = std::make_shared<OrchestraInstance>();
  // The thread first: should it fail to start, nothing was created. It waits
  // for the has-instances event.
  StartThread();
  registry_.emplace(nextId_, std::move(instance));
  id = nextId_;
  ++nextId_;
  hasInstances_.Signal();
  return StatusCode::OK;
}

StatusCode OrchestraRunner::CloseOrchestra(uint16_t id) {
  std::shared_ptr<OrchestraInstance> closed;  // the last share goes after the lock
  std::lock_guard guard(registryLock_);
  const auto found = registry_.find(id);
  if (found == registry_.end()) return StatusCode::InvalidOrchestraAction;
  closed = std::move(found->second);
  registry_.erase(found);
  if (registry_.empty()) hasInstances_.Clear();
  return StatusCode::OK;
}

std::shared_ptr<OrchestraInstance> OrchestraRunner::FindInstance(uint16_t id) {
  std::lock_guard guard(registryLock_);
  const auto found = registry_.find(id);
  return found != registry_.end() ? found->second : nullptr;
}

void OrchestraRunner::Process() {
  hasInstances_.WaitForSignal(-1);
  if (StopRequested()) return;
  {
    std::lock_guard guard(registryLock_);
    for (const auto& entry : registry_) {
      // A failure of one instance (out of memory) leaves the others and the thread going.
      const auto& instance = entry.second;
      qorv::tarvane::GuardVoid("orchestra runner", [&] { instance->Tick(); });
    }
  }
  passes_.fetch_add(1);
}

namespace testing {

uint64_t OrchestraPassCount() {
  const OrchestraRunner* instance = g_instance.load(std::memory_order_acquire);
  return instance != nullptr ? instance->passes_.load() : 0;
}

}  // namespace testing

}  // namespace qorv::tarvane6::orchestra
