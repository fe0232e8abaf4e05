#include "transport/sim/sim_engine.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/export_guard.hpp"
#include "core/time_source.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::platform::can {
namespace {

using qorv::tarvane6::utils::GetTimeSourceNow;

constexpr int kPassSleepMs = 1;
constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kNsPerUs = 1'000;

std::atomic<void (*)(DeviceType)> g_boundHook{nullptr};
std::atomic<void (*)()> g_beforeStopHook{nullptr};
std::atomic<void (*)()> g_afterPassHook{nullptr};

// The export that serves a device kind; null outside 0 to 10.
SimInitLibraryFn ExportOf(DeviceType type) {
  switch (type) {
    case DeviceType::Brisant: return &SIMULATION_Skarn_InitLibrary;
    case DeviceType::Ombrel: return &SIMULATION_Ombrel_InitLibrary;
    case DeviceType::AuklinIMU:
    case DeviceType::AuklinIMUOnBrisant: return &SIMULATION_AuklinIMU_InitLibrary;
    case DeviceType::Encorix: return &SIMULATION_Encorix_InitLibrary;
    case DeviceType::ZelDrakmor: return &SIMULATION_ZEL_Drakmor_InitLibrary;
    case DeviceType::ZelEncorix: return &SIMULATION_ZEL_Encorix_InitLibrary;
    case DeviceType::ZelAuklin2: return &SIMULATION_ZEL_Auklin2_InitLibrary;
    case DeviceType::ZelQuellis: return &SIMULATION_ZEL_Quellis_InitLibrary;
    case DeviceType::ZelLumetra: return &SIMULATION_ZEL_Lumetra_InitLibrary;
    case DeviceType::ZelPinnix: return &SIMULATION_ZEL_Pinnix_InitLibrary;
  }
  return nullptr;
}

// Whether a plug-in filled every slot of its table.
bool IsComplete(const _SimApiInterface_t& api) {
  return api.CreateDevice && api.InitDevice && api.StepDevice && api.Reserved && api.SetPhysicsInput &&
         api.GetPhysicsValue && api.GetLastError && api.FrameToDevices && api.FrameToDevice && api.GetListenIds &&
         api.GetAcceptedIds;
}

}  // namespace

SimEngine& SimEngine::GetInstance() {
  static SimEngine engine;
  return engine;
}

SimEngine::SimEngine() { name_ = "QORV:Sim"; }

SimEngine::~SimEngine() {
  // The thread uses the members; it ends before they go.
  std::lock_guard run(runLock_);
  Stop();
}

void SimEngine::SetTestHooks(const SimEngineTestHooks& hooks) {
  g_boundHook.store(hooks.bound);
  g_beforeStopHook.store(hooks.beforeStop);
  g_afterPassHook.store(hooks.afterPass);
}

int32_t SimEngine::CreateDevice(DeviceType type, int32_t id) {
  {
    std::lock_guard lock(typeMapLock_);
    auto found = typeMap_.find(type);
    if (found == typeMap_.end()) {
      const SimInitLibraryFn init = ExportOf(type);
      if (init == nullptr) return StatusCode::FeatureNotSupported;
      static constexpr _SimLibInterface_t kHostTable = {&SimEngine::DeviceFrameCallback, &SimEngine::LogCallback};
      SimDeviceTypeRecord record;
      init(kHostTable, record.api);  // the result carries nothing the host uses
      if (!IsComplete(record.api)) return StatusCode::FeatureNotSupported;
      found = typeMap_.emplace(type, std::move(record)).first;
      if (auto hook = g_boundHook.load()) hook(type);
    }
    SimDeviceTypeRecord& record = found->second;
    uint64_t handle = 0;
    int32_t status = record.api.CreateDevice(id, &handle);
    if (status != 0) return status;
    const uint64_t boot[2] = {static_cast<uint64_t>(id), 0};
    status = record.api.InitDevice(handle, boot);
    if (status != 0) return status;  // the plug-in keeps its instance; the engine does not enter it
    record.devices.insert_or_assign(id, SimDeviceTypeRecord::Device{handle, 0});
    ++createGeneration_;
    if (type == DeviceType::AuklinIMUOnBrisant) attachedImus_.Add(id);
  }
  StartWhileDevices();
  return StatusCode::OK;
}

int32_t SimEngine::DestroyDevice(DeviceType type, int32_t id) {
  uint64_t generation = 0;
  {
    std::lock_guard lock(typeMapLock_);
    const auto found = typeMap_.find(type);
    if (found == typeMap_.end() || found->second.devices.erase(id) == 0) return StatusCode::SimDeviceNotFound;
    // The plug-in is not told: it keeps the instance, so the id cannot be created again there.
    if (found->second.devices.empty()) typeMap_.erase(found);  // the next creation binds the kind again
    if (!typeMap_.empty()) return StatusCode::OK;
    generation = createGeneration_;
  }
  if (auto hook = g_beforeStopHook.load()) hook();
  StopUnlessCreatedSince(generation);
  return StatusCode::OK;
}

void SimEngine::DestroyAll() {
  std::lock_guard run(runLock_);
  Stop();
}

SimDeviceTypeRecord::Device* SimEngine::Find(DeviceType type, int32_t id, SimDeviceTypeRecord*& record,
                                             int32_t& status) {
  const auto kind = typeMap_.find(type);
  if (kind == typeMap_.end()) {
    status = StatusCode::FeatureNotSupported;
    return nullptr;
  }
  const auto device = kind->second.devices.find(id);
  if (device == kind->second.devices.end() || device->second.handle == 0) {
    status = StatusCode::SimDeviceNotFound;
    return nullptr;
  }
  record = &kind->second;
  return &device->second;
}

int32_t SimEngine::SetPhysicsInput(DeviceType type, int32_t id, std::string_view name, double value) {
  std::lock_guard lock(typeMapLock_);
  SimDeviceTypeRecord* record = nullptr;
  int32_t status = 0;
  SimDeviceTypeRecord::Device* device = Find(type, id, record, status);
  if (device == nullptr) return status;
  const SimTextView view{name.data(), name.size()};
  return record->api.SetPhysicsInput(device->handle, &view, value);
}

int32_t SimEngine::GetPhysicsValue(DeviceType type, int32_t id, std::string_view name, double* value) {
  std::lock_guard lock(typeMapLock_);
  SimDeviceTypeRecord* record = nullptr;
  int32_t status = 0;
  SimDeviceTypeRecord::Device* device = Find(type, id, record, status);
  if (device == nullptr) return status;
  if (value == nullptr) return StatusCode::InvalidParamValue;
  const SimTextView view{name.data(), name.size()};
  device->lastError = record->api.GetPhysicsValue(device->handle, &view, value);
  return device->lastError;
}

int32_t SimEngine::GetLastError(DeviceType type, int32_t id) {
  std::lock_guard lock(typeMapLock_);
  SimDeviceTypeRecord* record = nullptr;
  int32_t status = 0;
  const SimDeviceTypeRecord::Device* device = Find(type, id, record, status);
  // The plug-in's own GetLastError answers for the device it selected last,
  // which need not be this one; the engine keeps each device's result itself.
  return device != nullptr ? device->lastError : status;
}

int SimEngine::DeviceFrameCallback(int arbId, int len, const void* data, int frameFormat) {
  return GetInstance().OnDeviceFrame(arbId, len, data, frameFormat);
}

int SimEngine::LogCallback(const char*, ...) { return 0; }

int SimEngine::OnDeviceFrame(int arbId, int len, const void* data, int frameFormat) {
  canframe_t frame{};
  frame.arbId = static_cast<uint32_t>(arbId);
  attachedImus_.ToRobotId(frame.arbId);
  frame.hwTimestampUs = frame.swTimestampUs = static_cast<uint64_t>(GetTimeSourceNow() / kNsPerUs);
  frame.flags = static_cast<uint32_t>(frameFormat);
  // A frame holds at most 64 bytes; a longer length is cut, a negative one or missing data is none.
  frame.len = data == nullptr ? 0 : static_cast<uint8_t>(std::clamp(len, 0, static_cast<int>(kMaxFrameBytes)));
  if (frame.len > 0) std::memcpy(frame.data, data, frame.len);
  std::lock_guard frames(deviceFramesLock_);
  deviceFrames_.insert_or_assign(frame.arbId, frame);
  return 0;
}

void SimEngine::StartWhileDevices() {
  std::lock_guard run(runLock_);
  {
    // A destroy after the creation may have emptied the map again; its stop
    // then has run or will run, and a thread started here would idle.
    std::lock_guard lock(typeMapLock_);
    if (typeMap_.empty()) return;
  }
  StartThread();
}

void SimEngine::StopUnlessCreatedSince(uint64_t generation) {
  std::lock_guard run(runLock_);
  {
    std::lock_guard lock(typeMapLock_);
    if (createGeneration_ != generation) return;  // a creation since: its device needs the thread
  }
  Stop();
}

void SimEngine::Stop() {
  if (OnWorkerThread()) {
    RequestStop();  // the thread cannot join itself; it ends after this pass
  } else {
    StopThread();
  }
}

void SimEngine::Background() {
  passedOnce_ = false;
  while (!WaitForStop(kPassSleepMs)) {
    GuardVoid("SimEngine::Background", [this] { Pass(); });
    if (auto hook = g_afterPassHook.load()) hook();
  }
}

void SimEngine::Pass() {
  std::lock_guard lock(typeMapLock_);
  const int64_t nowMs = GetTimeSourceNow() / kNsPerMs;
  const int64_t elapsedMs = passedOnce_ ? std::clamp<int64_t>(nowMs - lastPassMs_, 0, kMaxStepMs) : 0;
  passedOnce_ = true;
  lastPassMs_ = nowMs;

  {
    std::lock_guard frames(deviceFramesLock_);
    for (auto& [type, record] : typeMap_) {
      for (const auto& [id, device] : record.devices) {
        if (device.handle != 0) Route(record, id, device.handle);
      }
    }
    deviceFrames_.clear();
  }
  // Frames sent during these steps are routed at the next pass.
  for (auto& [type, record] : typeMap_) {
    for (const auto& [id, device] : record.devices) {
      if (device.handle != 0) record.api.StepDevice(device.handle, static_cast<uint16_t>(elapsedMs));
    }
  }
}

void SimEngine::Route(SimDeviceTypeRecord& record, int32_t id, uint64_t handle) {
  const auto deliver = [&](const canframe_t& frame) {
    record.api.FrameToDevice(static_cast<int>(frame.arbId), frame.len, frame.data, id);
  };
  listenIds_.clear();
  if (record.api.GetListenIds(handle, &listenIds_) == 0) {
    for (const int32_t listened : listenIds_) {
      const auto frame = deviceFrames_.find(static_cast<uint32_t>(listened));
      if (frame != deviceFrames_.end()) deliver(frame->second);
    }
    return;
  }
  if (record.acceptedIds.empty()) {
    record.api.GetAcceptedIds(handle, &record.acceptedIds, &record.mask);
    if (record.acceptedIds.empty()) return;
  }
  const uint32_t mask = static_cast<uint32_t>(record.mask);
  for (const auto& [frameId, frame] : deviceFrames_) {
    if (record.acceptedIds.count(frameId & mask) != 0) deliver(frame);  // the sender is not left out
  }
}

}  // namespace qorv::tarvane::platform::can
