#include "transport/sim/sim_engine.hpp"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "core/export_guard.hpp"
#include "core/time_source.hpp"
#include "tarvane/status_code.hpp"
#include "transport/sim/sim_engine_instruments.hpp"

namespace qorv::tarvane::platform::can {
namespace {

using qorv::tarvane6::utils::GetTimeSourceNow;

constexpr int kPassSleepMs = 1;
constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kNsPerUs = 1'000;

// The engine from its construction to the start of its destruction. Held
// shared by a driver read of its robot queue, exclusively while the engine
// goes, so that no read is under way when it does.
std::atomic<SimEngine*> g_live{nullptr};
std::shared_mutex g_engineLife;

// The frame format of every robot frame a listener sees.
constexpr int kRobotFrameFormat = 3;
// The name of the simulated bus's transport.
constexpr const char* kBusName = "sim";

// Set on the thread that runs a pass, while it runs it: the frames devices
// send from the pass's plug-in calls are collected for its end.
thread_local bool t_inPass = false;

// A frame as a queue of the simulated network holds it, without its time stamps.
canframe_t MakeFrame(uint32_t id, int len, const void* data, int frameFormat) {
  canframe_t frame{};
  frame.arbId = id;
  frame.flags = static_cast<uint32_t>(frameFormat);
  frame.len = static_cast<uint8_t>(len);
  if (len > 0) std::memcpy(frame.data, data, static_cast<size_t>(len));
  return frame;
}

constexpr size_t kReservedPassFrames = 512;
constexpr size_t kReservedRobotFrames = 128;

// Whether `frames` can take `more` without allocating, after growing it if needed.
bool RoomFor(std::vector<canframe_t>& frames, size_t more) noexcept {
  if (frames.capacity() - frames.size() >= more) return true;
  try {
    frames.reserve(2 * frames.size() + more);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Frames sent outside a pass wait for the next one; once this many wait
// (no pass runs), only the latest of each id is kept.
constexpr size_t kMaxUnroutedFrames = 4096;

void KeepLatestPerId(std::vector<canframe_t>& frames) {
  std::map<uint32_t, canframe_t> latest;
  for (const canframe_t& frame : frames) latest.insert_or_assign(frame.arbId, frame);
  frames.clear();
  for (const auto& [id, frame] : latest) frames.push_back(frame);
}

uint64_t NowUs() { return static_cast<uint64_t>(std::max<int64_t>(GetTimeSourceNow(), 0) / kNsPerUs); }

// A frame the simulated network can carry: 0 to 64 bytes, with data when any.
bool IsValidFrame(int len, const void* data) {
  return len >= 0 && len <= static_cast<int>(kMaxFrameBytes) && (len == 0 || data != nullptr);
}

// The transport of the simulated bus manager: its name only.
class SimBusTransport final : public BusTransport {
 public:
  const char* Name() const { return kBusName; }
};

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

SimEngine::SimEngine() : robotQueue_(kQueueLimit, RobotFrameDispatcher::WhenFull::kDropAll, &SimEngine::LogCallback) {
  name_ = "QORV:Sim";
  // Room for the frames of a busy pass and a burst of robot frames, so that
  // the passes allocate nothing (they grow further when a pass needs more).
  for (std::vector<canframe_t>* frames : {&deviceFrames_, &routedFrames_, &passRobotFrames_, &passRoutedFrames_}) {
    frames->reserve(kReservedPassFrames);
  }
  routedOrder_.reserve(kReservedPassFrames);
  heldRobotFrames_.reserve(kReservedRobotFrames);
  deliveringRobotFrames_.reserve(kReservedRobotFrames);
  g_live.store(this, std::memory_order_release);
}

SimEngine::~SimEngine() {
  {
    std::unique_lock life(g_engineLife);
    g_live.store(nullptr, std::memory_order_release);
  }
  // The threads use the members; they end before the members go.
  {
    std::lock_guard run(runLock_);
    Stop();
  }
  std::shared_ptr<canutil::BusMgr> bus;
  {
    std::lock_guard guard(busLock_);
    bus = std::move(bus_);
  }
  bus.reset();  // joins the bus manager's threads, which read the robot queue
}

int32_t SimEngine::ReadExistingRobotFrames(canframe_t* out, int capacity, unsigned int* count, int timeoutMs) {
  {
    std::shared_lock life(g_engineLife);
    if (SimEngine* engine = g_live.load(std::memory_order_acquire)) {
      return engine->ReadRobotFrames(out, capacity, count, timeoutMs);
    }
  }
  if (count != nullptr) *count = 0;
  if (timeoutMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  return -1;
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
      record.acceptedFrames.reserve(kReservedPassFrames);
      init(kHostTable, record.api);  // the result carries nothing the host uses
      if (!IsComplete(record.api)) return StatusCode::FeatureNotSupported;
      found = typeMap_.emplace(type, std::move(record)).first;
      OnSimKindBound(type);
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
  ReconnectBus();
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
  OnSimEngineBeforeStop();
  StopUnlessCreatedSince(generation);
  return StatusCode::OK;
}

void SimEngine::DestroyAll() {
  {
    std::lock_guard run(runLock_);
    Stop();
  }
  auto replacement = std::make_shared<canutil::BusMgr>(nullptr, &CANDriver::GetInstance());
  std::shared_ptr<canutil::BusMgr> previous;
  {
    std::lock_guard guard(busLock_);
    previous = std::exchange(bus_, std::move(replacement));
    busDisconnected_ = true;
  }
  // Outside the bus lock. A caller under way (a wait for frames) may hold the
  // manager on, past the unload too: its threads stop here all the same, and
  // never read the robot queue of a later bus or of an engine gone.
  if (previous) previous->StopThreads();
  previous.reset();
}

void SimEngine::Shutdown() {
  {
    std::lock_guard guard(busLock_);
    unloading_ = true;
  }
  DestroyAll();
}

std::shared_ptr<canutil::BusMgr> SimEngine::NewConnectedBus() {
  std::printf("[tarvane] CANbus Connected: %s\n", kBusName);
  std::printf("[tarvane] CANbus Network Up: %s\n", kBusName);
  std::fflush(stdout);
  return std::make_shared<canutil::BusMgr>(std::make_unique<SimBusTransport>(), &CANDriver::GetInstance());
}

std::shared_ptr<canutil::BusMgr> SimEngine::GetBus() {
  std::lock_guard guard(busLock_);
  if (!bus_) bus_ = NewConnectedBus();
  return bus_;
}

void SimEngine::ReconnectBus() {
  std::shared_ptr<canutil::BusMgr> previous;
  {
    std::lock_guard guard(busLock_);
    if (!busDisconnected_ || unloading_) return;
    previous = std::exchange(bus_, NewConnectedBus());
    busDisconnected_ = false;
  }
  previous.reset();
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

int SimEngine::LogCallback(const char* format, ...) {
  if (format == nullptr) return 0;
  va_list arguments;
  va_start(arguments, format);
  OnSimEngineLog(format, arguments);
  va_end(arguments);
  return 0;
}

int SimEngine::OnDeviceFrame(int arbId, int len, const void* data, int frameFormat) {
  if (!IsValidFrame(len, data)) return StatusCode::InvalidParamValue;
  const uint32_t deviceId = static_cast<uint32_t>(arbId);
  uint32_t robotId = deviceId;
  attachedImus_.ToRobotId(robotId);
  if (t_inPass && RoomFor(passRobotFrames_, 2) && RoomFor(passRoutedFrames_, 1)) {
    // Collected for the end of the pass (FlushPassFrames); without room (no
    // memory) the frame goes the direct way.
    canframe_t frame = MakeFrame(deviceId, len, data, frameFormat);
    frame.hwTimestampUs = frame.swTimestampUs = NowUs();  // when the device produced it
    passRobotFrames_.push_back(frame);
    if (robotId != deviceId) {
      frame.arbId = robotId;
      passRobotFrames_.push_back(frame);
    }
    passRoutedFrames_.push_back(frame);  // the last one queued: the robot form
    return 0;
  }
  const uint64_t nowUs = NowUs();
  canframe_t frame;
  robotQueue_.Push(frame, deviceId, robotId, len, data, nowUs, frameFormat);
  {
    std::lock_guard frames(deviceFramesLock_);
    if (deviceFrames_.size() >= kMaxUnroutedFrames) KeepLatestPerId(deviceFrames_);  // no pass for a while
    deviceFrames_.push_back(frame);  // the last one queued: the robot form
  }
  PushToListeners(deviceId, robotId, len, data, nowUs, frameFormat);
  return 0;
}

int32_t SimEngine::SendRobotFrame(uint32_t arbId, const void* data, int len) {
  if (!IsValidFrame(len, data)) return StatusCode::InvalidParamValue;
  uint32_t id = arbId;
  attachedImus_.ToDeviceId(id);
  {
    // While a pass runs, the frame waits for its end, where the pass hands it
    // on before it releases the type-map lock: the devices take it at their
    // next step either way. The plug-ins take every valid frame (0).
    std::lock_guard held(heldRobotLock_);
    if (passRunning_ && RoomFor(heldRobotFrames_, 1)) {  // without room it waits for the lock
      heldRobotFrames_.push_back(MakeFrame(id, len, data, kRobotFrameFormat));
      return 0;
    }
  }
  std::lock_guard lock(typeMapLock_);
  return DeliverRobotFrame(id, data, len);
}

int32_t SimEngine::DeliverRobotFrame(uint32_t id, const void* data, int len) {
  int32_t result = 0;
  for (auto& [type, record] : typeMap_) {
    const int32_t status = record.api.FrameToDevices(static_cast<int>(id), len, data);
    if (result == 0) result = status;
  }
  PushToListeners(id, id, len, data, NowUs(), kRobotFrameFormat);
  return result;  // the robot's own frame is neither received back nor routed
}

int32_t SimEngine::ReadRobotFrames(canframe_t* out, int capacity, unsigned int* count, int timeoutMs) {
  return robotQueue_.Read(out, capacity, count, timeoutMs);
}

void SimEngine::PushToListeners(uint32_t id, uint32_t secondId, int len, const void* data, uint64_t timestampUs,
                                int frameFormat) {
  canframe_t frame;
  std::lock_guard guard(listenerLock_);
  for (const auto& [listenerId, queue] : listeners_) {
    queue->Push(frame, id, secondId, len, data, timestampUs, frameFormat);
  }
}

NetworkListener SimEngine::RegisterListener() {
  int64_t id = listenerIds_.fetch_add(1) + 1;
  if (id == 0) id = listenerIds_.fetch_add(1) + 1;  // the counter wrapped: 0 means no listener
  auto queue = std::make_shared<RobotFrameDispatcher>(kQueueLimit, RobotFrameDispatcher::WhenFull::kDropAll,
                                                      &SimEngine::LogCallback);
  {
    std::lock_guard guard(listenerLock_);
    listeners_.insert_or_assign(id, std::move(queue));
  }
  return {id, &SimEngine::ListenerSendCallback, &SimEngine::ListenerReceiveCallback};
}

void SimEngine::DeregisterListener(NetworkListener&& listener) {
  std::shared_ptr<RobotFrameDispatcher> queue;
  {
    std::lock_guard guard(listenerLock_);
    const auto found = listeners_.find(listener.id);
    if (found != listeners_.end()) {
      queue = std::move(found->second);  // its frames are dropped with it, outside the lock
      listeners_.erase(found);
    }
  }
  listener = NetworkListener{};
}

int32_t SimEngine::InjectFrame(int arbId, int len, const void* data, int frameFormat) {
  if (!IsValidFrame(len, data)) return StatusCode::InvalidParamValue;
  canframe_t frame;
  const uint32_t id = static_cast<uint32_t>(arbId);
  robotQueue_.Push(frame, id, id, len, data, NowUs(), frameFormat);
  int32_t result = 0;
  std::lock_guard lock(typeMapLock_);
  for (auto& [type, record] : typeMap_) {
    const int32_t status = record.api.FrameToDevices(arbId, len, data);
    if (result == 0) result = status;
  }
  return result;
}

int32_t SimEngine::ReadListenerFrames(int64_t listenerId, canframe_t* out, int capacity, unsigned int* count,
                                      int timeoutMs) {
  if (count == nullptr) return StatusCode::InvalidParamValue;
  std::shared_ptr<RobotFrameDispatcher> queue;
  {
    std::lock_guard guard(listenerLock_);
    const auto found = listeners_.find(listenerId);
    if (found != listeners_.end()) queue = found->second;
  }
  if (!queue) {
    *count = 0;
    return StatusCode::InvalidParamValue;
  }
  return queue->Read(out, capacity, count, timeoutMs);  // waits without any engine lock
}

int SimEngine::ListenerSendCallback(int arbId, int len, const void* data, int frameFormat) {
  return GetInstance().InjectFrame(arbId, len, data, frameFormat);
}

int SimEngine::ListenerReceiveCallback(int64_t listenerId, canframe_t* out, int capacity, unsigned int* count,
                                       int timeoutMs) {
  return GetInstance().ReadListenerFrames(listenerId, out, capacity, count, timeoutMs);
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
    OnSimEnginePassEnd();
  }
}

void SimEngine::Pass() {
  std::lock_guard lock(typeMapLock_);
  const int64_t nowMs = GetTimeSourceNow() / kNsPerMs;
  const int64_t elapsedMs = passedOnce_ ? std::clamp<int64_t>(nowMs - lastPassMs_, 0, kMaxStepMs) : 0;
  passedOnce_ = true;
  lastPassMs_ = nowMs;
  RouteAndStep(static_cast<uint16_t>(elapsedMs));
}

void SimEngine::RunPassForBenchmark() {
  std::lock_guard lock(typeMapLock_);
  RouteAndStep(1);
}

void SimEngine::RouteAndStep(uint16_t elapsedMs) {
  {
    std::lock_guard held(heldRobotLock_);
    passRunning_ = true;
  }
  ++passNumber_;
  try {
    // The frames sent since the last pass are taken out under the
    // device-to-device lock and routed without it: that lock is never held
    // while a plug-in runs, so a plug-in may send (and take it) at any time.
    routedFrames_.clear();
    {
      std::lock_guard frames(deviceFramesLock_);
      routedFrames_.swap(deviceFrames_);
    }
    OrderRoutedFrames();
    for (auto& [type, record] : typeMap_) {
      for (const auto& [id, device] : record.devices) {
        if (device.handle != 0) Route(record, id, device.handle);
      }
    }
    // Frames sent during these steps are routed at the next pass.
    t_inPass = true;
    for (auto& [type, record] : typeMap_) {
      for (const auto& [id, device] : record.devices) {
        if (device.handle != 0) record.api.StepDevice(device.handle, elapsedMs);
      }
    }
    t_inPass = false;
    FlushPassFrames();
  } catch (...) {
    // Out of memory: the pass ends here, and no robot frame is left waiting.
    t_inPass = false;
    passRobotFrames_.clear();
    passRoutedFrames_.clear();
    DeliverHeldRobotFrames();
    throw;
  }
  DeliverHeldRobotFrames();
}

void SimEngine::FlushPassFrames() {
  if (passRobotFrames_.empty()) return;
  robotQueue_.PushAll(passRobotFrames_.data(), passRobotFrames_.size());
  {
    std::lock_guard frames(deviceFramesLock_);
    try {
      deviceFrames_.insert(deviceFrames_.end(), passRoutedFrames_.begin(), passRoutedFrames_.end());
    } catch (const std::bad_alloc&) {
      // Not routed; the robot program and the listeners still get them.
    }
  }
  {
    std::lock_guard guard(listenerLock_);
    for (const auto& [listenerId, queue] : listeners_) queue->PushAll(passRobotFrames_.data(), passRobotFrames_.size());
  }
  passRobotFrames_.clear();
  passRoutedFrames_.clear();
}

void SimEngine::DeliverHeldRobotFrames() {
  {
    // One batch: the frames parked during this pass. From here on senders wait
    // for the type-map lock, which the pass holds until the batch is handed on,
    // so each sender's frames keep their order, and senders that never stop
    // cannot keep the pass from ending.
    std::lock_guard held(heldRobotLock_);
    deliveringRobotFrames_.swap(heldRobotFrames_);
    passRunning_ = false;
  }
  struct ClearOnExit {
    std::vector<canframe_t>& frames;
    ~ClearOnExit() { frames.clear(); }
  } clear{deliveringRobotFrames_};
  for (const canframe_t& frame : deliveringRobotFrames_) DeliverRobotFrame(frame.arbId, frame.data, frame.len);
}

void SimEngine::OrderRoutedFrames() {
  routedOrder_.clear();
  for (size_t i = 0; i < routedFrames_.size(); ++i) {
    routedOrder_.emplace_back(routedFrames_[i].arbId, static_cast<uint32_t>(i));
  }
  // Ascending id, and within an id the order sent; the latest of each id stays.
  std::sort(routedOrder_.begin(), routedOrder_.end());
  size_t kept = 0;
  for (size_t i = 0; i < routedOrder_.size(); ++i) {
    if (i + 1 < routedOrder_.size() && routedOrder_[i + 1].first == routedOrder_[i].first) continue;
    routedOrder_[kept++] = routedOrder_[i];
  }
  routedOrder_.resize(kept);
}

const canframe_t* SimEngine::FindRouted(uint32_t id) const {
  const auto found = std::lower_bound(routedOrder_.begin(), routedOrder_.end(), std::make_pair(id, uint32_t{0}));
  return found != routedOrder_.end() && found->first == id ? &routedFrames_[found->second] : nullptr;
}

void SimEngine::Route(SimDeviceTypeRecord& record, int32_t id, uint64_t handle) {
  const auto deliver = [&](const canframe_t& frame) {
    record.api.FrameToDevice(static_cast<int>(frame.arbId), frame.len, frame.data, id);
  };
  listenIds_.clear();
  if (record.api.GetListenIds(handle, &listenIds_) == 0) {
    for (const int32_t listened : listenIds_) {
      if (const canframe_t* frame = FindRouted(static_cast<uint32_t>(listened))) deliver(*frame);
    }
    return;
  }
  if (record.acceptedIds.empty()) {
    record.api.GetAcceptedIds(handle, &record.acceptedIds, &record.mask);
    if (record.acceptedIds.empty()) return;
  }
  if (routedOrder_.empty()) return;
  if (record.acceptedPass != passNumber_) {
    // The same for every device of the kind: which frames the kind takes.
    const uint32_t mask = static_cast<uint32_t>(record.mask);
    record.acceptedFrames.clear();
    for (const auto& [frameId, index] : routedOrder_) {
      if (record.acceptedIds.count(frameId & mask) != 0) record.acceptedFrames.push_back(index);
    }
    record.acceptedPass = passNumber_;
  }
  for (const uint32_t index : record.acceptedFrames) deliver(routedFrames_[index]);  // the sender is not left out
}

}  // namespace qorv::tarvane::platform::can
