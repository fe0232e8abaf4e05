// The device registry of a plug-in: every instance ever created, by device id
// and by handle (the instance's address), and each device's receive queue. One
// lock guards the maps and every queue; it is taken for each map or queue
// operation only, never while the firmware runs.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/ring_buffer.hpp"
#include "simulators/host/sim_device.hpp"

namespace qorv::tarvane::simulators {

// Device ids run from 0 to 62; an arbitration id ending in 63 addresses every device.
inline constexpr uint32_t kMaxDeviceId = 62;
inline constexpr uint32_t kDeviceNumberMask = 0x3F;
// A queue holding more records than this is emptied.
inline constexpr size_t kRxQueueLimit = 1000;
// Room every receive queue has from the start, so that the bursts of a
// running simulation need no allocation.
inline constexpr size_t kRxQueueReserve = 64;

// One frame waiting for its device.
struct SimRxRecord {
  uint8_t data[kMaxFrameBytes];  // the frame's bytes, the rest zero
  int32_t length;                // 0 to 64
  uint32_t arbId;
};

class SimFrameQueue {
 public:
  void Push(const SimRxRecord& record) { ring_.PushBack(record); }
  void Reserve(size_t records) { ring_.Reserve(records); }
  bool Pop(SimRxRecord& out) { return ring_.PopFront(out); }
  size_t Size() const { return ring_.Size(); }
  // Zeroes every queued record and empties the ring.
  void Clear() { ring_.Clear(); }

 private:
  RingBuffer<SimRxRecord> ring_;
};

class SimDeviceRegistry {
 public:
  // The plug-in's registry, built when the plug-in loads and destroyed with
  // its devices when the plug-in unloads, after the exit handlers of the
  // library that loaded it have stopped every thread that calls it.
  static SimDeviceRegistry& Instance();

  void SetHostTable(const _SimLibInterface_t& host);

  // A new zero-filled instance for an id of 0 to 62 not created before, else
  // null; std::bad_alloc when the memory for it runs out.
  SimDeviceCore* CreateDevice(uint32_t id);
  // The instance of a handle and its id, or null.
  SimDeviceCore* FindByHandle(uint64_t handle, uint32_t* id);

  // FrameToDevices: a copy to every device whose number the id ends in, every
  // device for number 63 or an id whose bits 8 to 23 are 0x04F9.
  int QueueToMatching(int arbId, int len, const void* data);
  // FrameToDevice: a copy to the device of that id, if it exists.
  int QueueToDevice(int arbId, int len, const void* data, int deviceId);
  // Takes the oldest record of a device; false when none.
  bool PopFrame(uint32_t deviceId, SimRxRecord& out);

  // Calls fn(SimDeviceCore&) for every instance, with the lock held; fn must
  // not call back into the registry.
  template <class Fn>
  void ForEachInstance(Fn&& fn) {
    std::lock_guard lock(lock_);
    for (DeviceEntry& entry : devices_) {
      if (entry.instance) fn(*entry.instance);
    }
  }

  // Tests only: frees every instance, so that each test starts with an empty
  // plug-in. No instance or handle of before may be used afterwards.
  void DiscardAllForTests();

 private:
  struct FreeInstance {
    void operator()(SimDeviceCore* instance) const { std::free(instance); }
  };
  struct DeviceEntry {
    std::unique_ptr<SimDeviceCore, FreeInstance> instance;  // null: no device of this id
    uint32_t id = 0;
    SimFrameQueue queue;
  };

  SimDeviceRegistry() = default;
  // The plug-in's load-time initialiser, run before its other initialisers,
  // and its finaliser, run after its other finalisers.
  [[gnu::constructor(101)]] static void BuildAtLoad();
  [[gnu::destructor(101)]] static void DestroyAtUnload();
  // Appends to one device's queue and empties it when it grew past the limit.
  void Append(DeviceEntry& entry, const SimRxRecord& record);
  // The entry of a created device, or null.
  DeviceEntry* EntryOf(uint32_t id) {
    return id <= kMaxDeviceId && devices_[id].instance ? &devices_[id] : nullptr;
  }

  std::mutex lock_;
  // By device id: the frame queues are looked up for every frame.
  std::array<DeviceEntry, kMaxDeviceId + 1> devices_;
  std::unordered_map<uint64_t, uint32_t> handles_;
  _SimLibInterface_t host_{};
};

// The receive callback every instance gets at InitDevice: the oldest frame
// queued for the device, its id and length written, min(length, capacity)
// bytes copied to dst; 0, or -1 when none is queued.
int SimHost_PullRxFrame(uint16_t deviceId, int* arbId, int* len, void* dst, int capacity);

}  // namespace qorv::tarvane::simulators
