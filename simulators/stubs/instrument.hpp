// The two plug-ins that stay stubs (QORV_SimAuklinIMU, QORV_SimEncorix) are the
// simulation engine's test instruments. A device counts its steps and the
// milliseconds they covered, takes frames into a small queue that its next
// step consumes, and sends a frame when told to.
//
// Physics values: "StepCount", "StepMsSum", "LastStepMs" (the elapsed time of
// the last step), "RxCount" (frames consumed), "LastRxId" (id of the last one).
// Physics inputs: "ListenId" (route frames of this id to the device),
// "SendId" (send one 8-byte frame of this id at the next step). Other names
// answer 1201.
//
// `Routing` chooses how the engine learns what a device consumes:
// kByListenIds true: GetListenIds lists the device's own ids (at most 5) and
// GetAcceptedIds is not supported; false: GetListenIds is not supported and
// GetAcceptedIds answers the plug-in's table under the mask 0xFFFFFFC0, which
// "ListenId" extends for every device of the plug-in.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "simulators/stubs/stub_registry.hpp"

namespace qorv::tarvane::simulators::stubs {

inline constexpr size_t kInstrumentListenIds = 5;
inline constexpr size_t kInstrumentQueueDepth = 32;
inline constexpr size_t kInstrumentAcceptedIds = 16;
inline constexpr uint32_t kInstrumentMask = 0xFFFFFFC0u;
inline constexpr uint32_t kMaxArbId = 0x1FFFFFFFu;
inline constexpr int kInstrumentFrameBytes = 8;

struct InstrumentDevice : StubDevice {
  uint64_t stepCount;
  uint64_t stepMsSum;
  uint16_t lastStepMs;
  uint64_t rxCount;
  uint32_t lastRxId;
  bool sendPending;
  uint32_t sendId;
  uint32_t listenIds[kInstrumentListenIds];
  size_t listenCount;
  uint32_t queue[kInstrumentQueueDepth];  // ids of the frames taken since the last step
  size_t queued;
};

// A physics value that names a frame id: a whole number of 0 to 0x1FFFFFFF.
inline bool AsArbId(double value, uint32_t& id) {
  if (!(value >= 0.0 && value <= static_cast<double>(kMaxArbId)) || std::floor(value) != value) return false;
  id = static_cast<uint32_t>(value);
  return true;
}

template <class Routing>
struct InstrumentPlugin : StubPlugin<InstrumentPlugin<Routing>, InstrumentDevice> {
  using Base = StubPlugin<InstrumentPlugin<Routing>, InstrumentDevice>;
  using typename Base::Lock;
  using Base::registry;
  static constexpr int kCreateFailure = kDeviceAlreadyExists;
  // The accepted-id table of routing by GetAcceptedIds; never empty. Its first
  // id is one that no device sends.
  static inline uint32_t accepted[kInstrumentAcceptedIds] = {0x1FFFFFC0u};
  static inline size_t acceptedCount = 1;

  static void Queue(InstrumentDevice& device, uint32_t arbId) {
    if (device.queued == kInstrumentQueueDepth) {
      if (registry.host.Log) registry.host.Log("device %d: receive queue full, frame 0x%X dropped\n", device.id, arbId);
      return;
    }
    device.queue[device.queued++] = arbId;
  }

  static int StepDevice(uint64_t handle, uint16_t elapsedMs) {
    Lock lock(registry.lock);
    InstrumentDevice* device = registry.Select(handle);
    if (device == nullptr) return kDeviceNotFound;
    ++device->stepCount;
    device->stepMsSum += elapsedMs;
    device->lastStepMs = elapsedMs;
    if (device->queued > 0) {
      device->rxCount += device->queued;
      device->lastRxId = device->queue[device->queued - 1];
      device->queued = 0;
    }
    if (device->sendPending && registry.host.SendFrame) {
      uint8_t data[kInstrumentFrameBytes];
      std::memcpy(data, &device->stepCount, sizeof data);
      // A frame the host does not take goes again at the next step.
      if (registry.host.SendFrame(static_cast<int>(device->sendId), kInstrumentFrameBytes, data, 0) == 0) {
        device->sendPending = false;
      }
    }
    return kOK;
  }

  static int SetPhysicsInput(uint64_t handle, const SimTextView* name, double value) {
    Lock lock(registry.lock);
    return registry.SetPhysics(handle, name, value, [](InstrumentDevice& device, std::string_view text, double v) {
      const bool listen = text == "ListenId";
      if (!listen && text != "SendId") return kPhysicsNotSupported;
      uint32_t id = 0;
      if (!AsArbId(v, id)) return kInvalidParam;
      if (!listen) {
        device.sendId = id;
        device.sendPending = true;
        return kOK;
      }
      return Routing::kByListenIds ? AddListenId(device, id) : AddAcceptedId(id);
    });
  }
  static int GetPhysicsValue(uint64_t handle, const SimTextView* name, double* value) {
    Lock lock(registry.lock);
    return registry.GetPhysics(handle, name, value, [](InstrumentDevice& device, std::string_view text, double& v) {
      if (text == "StepCount") {
        v = static_cast<double>(device.stepCount);
      } else if (text == "StepMsSum") {
        v = static_cast<double>(device.stepMsSum);
      } else if (text == "LastStepMs") {
        v = device.lastStepMs;
      } else if (text == "RxCount") {
        v = static_cast<double>(device.rxCount);
      } else if (text == "LastRxId") {
        v = device.lastRxId;
      } else {
        return false;
      }
      return true;
    });
  }
  // Every device whose number the id ends in, or every device for number 63.
  static int FrameToDevices(int arbId, int, const void*) {
    Lock lock(registry.lock);
    const uint32_t id = static_cast<uint32_t>(arbId);
    const uint32_t number = id & kAllDevices;
    registry.ForEach([&](InstrumentDevice& device) {
      if (number == kAllDevices || number == static_cast<uint32_t>(device.id)) Queue(device, id);
    });
    return kOK;
  }
  static int FrameToDevice(int arbId, int, const void*, int deviceId) {
    Lock lock(registry.lock);
    if (InstrumentDevice* device = registry.ById(deviceId)) Queue(*device, static_cast<uint32_t>(arbId));
    return kOK;
  }

  static int GetListenIds(uint64_t handle, std::vector<int32_t>* ids) {
    if constexpr (!Routing::kByListenIds) {
      return kNotSupported;
    } else {
      Lock lock(registry.lock);
      InstrumentDevice* device = registry.Find(handle);
      if (device == nullptr) return kDeviceNotFound;
      if (ids == nullptr) return kInvalidParam;
      for (size_t i = 0; i < device->listenCount; ++i) ids->push_back(static_cast<int32_t>(device->listenIds[i]));
      return kOK;
    }
  }
  static int GetAcceptedIds(uint64_t handle, std::unordered_set<uint32_t>* ids, int32_t* mask) {
    if constexpr (Routing::kByListenIds) {
      return kNotSupported;
    } else {
      Lock lock(registry.lock);
      if (registry.Find(handle) == nullptr) return kDeviceNotFound;
      if (ids == nullptr || mask == nullptr) return kInvalidParam;
      ids->insert(accepted, accepted + acceptedCount);
      *mask = static_cast<int32_t>(kInstrumentMask);
      return kOK;
    }
  }

  static int AddListenId(InstrumentDevice& device, uint32_t id) {
    uint32_t* const end = device.listenIds + device.listenCount;
    if (std::find(device.listenIds, end, id) != end) return kOK;
    if (device.listenCount == kInstrumentListenIds) return kInvalidParam;
    device.listenIds[device.listenCount++] = id;
    return kOK;
  }
  static int AddAcceptedId(uint32_t id) {
    id &= kInstrumentMask;
    if (std::find(accepted, accepted + acceptedCount, id) != accepted + acceptedCount) return kOK;
    if (acceptedCount == kInstrumentAcceptedIds) return kInvalidParam;
    accepted[acceptedCount++] = id;
    return kOK;
  }
};

}  // namespace qorv::tarvane::simulators::stubs
