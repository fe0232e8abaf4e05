#include "simulators/host/sim_registry.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "simulators/host/sim_firmware.hpp"

namespace qorv::tarvane::simulators {
namespace {

// Ids whose bits 8 to 23 hold this value reach every device.
constexpr uint32_t kBroadcastBits = 0x4F900;
constexpr uint32_t kBroadcastMask = 0xFFFF00;

SimRxRecord MakeRecord(int arbId, int len, const void* data) {
  SimRxRecord record{};
  record.length = std::clamp(len, 0, kMaxFrameBytes);
  if (record.length > 0 && data != nullptr) std::memcpy(record.data, data, static_cast<size_t>(record.length));
  record.arbId = static_cast<uint32_t>(arbId);
  return record;
}

bool Takes(uint32_t deviceId, uint32_t arbId) {
  const uint32_t number = arbId & kDeviceNumberMask;
  return number == kDeviceNumberMask || number == (deviceId & kDeviceNumberMask) ||
         (arbId & kBroadcastMask) == kBroadcastBits;
}

}  // namespace

namespace {

// The registry's static storage. It is built when the plug-in loads, before
// any other initialiser of the plug-in runs, so that it is destroyed (with
// every device) only after the exit handlers of the library that loaded the
// plug-in, which stop every thread calling into it. It is destroyed by the
// plug-in's own finaliser rather than by an exit handler: each load of a
// plug-in would leave its handler's entry in the process's exit list after
// the unload.
alignas(SimDeviceRegistry) unsigned char g_registryStorage[sizeof(SimDeviceRegistry)];
SimDeviceRegistry* g_registry = nullptr;

}  // namespace

void SimDeviceRegistry::BuildAtLoad() {
  g_registry = new (g_registryStorage) SimDeviceRegistry();
}

void SimDeviceRegistry::DestroyAtUnload() {
  if (g_registry == nullptr) return;
  g_registry->~SimDeviceRegistry();
  g_registry = nullptr;
}

SimDeviceRegistry& SimDeviceRegistry::Instance() { return *g_registry; }

void SimDeviceRegistry::SetHostTable(const _SimLibInterface_t& host) {
  std::lock_guard lock(lock_);
  host_ = host;
}

SimDeviceCore* SimDeviceRegistry::CreateDevice(uint32_t id) {
  if (id > kMaxDeviceId) return nullptr;
  std::lock_guard lock(lock_);
  if (EntryOf(id) != nullptr) return nullptr;
  const SimPluginDescription& plugin = kSimPlugin;
  std::unique_ptr<SimDeviceCore, FreeInstance> instance(
      static_cast<SimDeviceCore*>(std::calloc(1, plugin.instanceSize)));
  if (!instance) throw std::bad_alloc();
  instance->size = plugin.instanceSize;
  // The rings' records close the block: the receive ring's, then the transmit ring's.
  auto* const tail = reinterpret_cast<unsigned char*>(instance.get()) + plugin.instanceSize;
  instance->tx.capacity = plugin.txRingRecords;
  instance->tx.frames = reinterpret_cast<FirmwareTxFrame*>(tail) - plugin.txRingRecords;
  instance->rx.capacity = plugin.rxRingRecords;
  instance->rx.frames = reinterpret_cast<FirmwareRxFrame*>(instance->tx.frames) - plugin.rxRingRecords;
  instance->host = host_;
  instance->hostId = id;
  SimDeviceCore* const created = instance.get();
  const uint64_t handle = reinterpret_cast<uintptr_t>(created);
  SimFrameQueue queue;
  queue.Reserve(kRxQueueReserve);
  handles_.emplace(handle, id);  // first: no id without its handle
  devices_[id] = DeviceEntry{std::move(instance), id, std::move(queue)};
  return created;
}

SimDeviceCore* SimDeviceRegistry::FindByHandle(uint64_t handle, uint32_t* id) {
  std::lock_guard lock(lock_);
  const auto byHandle = handles_.find(handle);
  if (byHandle == handles_.end()) return nullptr;
  DeviceEntry* const entry = EntryOf(byHandle->second);
  if (entry == nullptr) return nullptr;
  if (id != nullptr) *id = entry->id;
  return entry->instance.get();
}

void SimDeviceRegistry::Append(DeviceEntry& entry, const SimRxRecord& record) {
  entry.queue.Push(record);
  if (entry.queue.Size() <= kRxQueueLimit) return;
  const size_t dropped = entry.queue.Size();
  entry.queue.Clear();
  if (host_.Log != nullptr) host_.Log("Dumped all buffered frames (%i)\n", static_cast<int>(dropped));
}

int SimDeviceRegistry::QueueToMatching(int arbId, int len, const void* data) {
  const SimRxRecord record = MakeRecord(arbId, len, data);
  std::lock_guard lock(lock_);
  for (DeviceEntry& entry : devices_) {
    if (entry.instance && Takes(entry.id, record.arbId)) Append(entry, record);
  }
  return 0;
}

int SimDeviceRegistry::QueueToDevice(int arbId, int len, const void* data, int deviceId) {
  const SimRxRecord record = MakeRecord(arbId, len, data);
  std::lock_guard lock(lock_);
  if (DeviceEntry* const entry = EntryOf(static_cast<uint32_t>(deviceId))) Append(*entry, record);
  return 0;
}

bool SimDeviceRegistry::PopFrame(uint32_t deviceId, SimRxRecord& out) {
  std::lock_guard lock(lock_);
  DeviceEntry* const entry = EntryOf(deviceId);
  return entry != nullptr && entry->queue.Pop(out);
}

void SimDeviceRegistry::DiscardAllForTests() {
  std::lock_guard lock(lock_);
  handles_.clear();
  for (DeviceEntry& entry : devices_) entry = DeviceEntry{};
}

int SimHost_PullRxFrame(uint16_t deviceId, int* arbId, int* len, void* dst, int capacity) {
  SimRxRecord record;
  if (!SimDeviceRegistry::Instance().PopFrame(deviceId, record)) return -1;
  if (arbId != nullptr) *arbId = static_cast<int>(record.arbId);
  if (len != nullptr) *len = record.length;
  const int copied = std::min(record.length, std::max(capacity, 0));
  if (copied > 0 && dst != nullptr) std::memcpy(dst, record.data, static_cast<size_t>(copied));
  return 0;
}

}  // namespace qorv::tarvane::simulators
