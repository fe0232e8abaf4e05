// The device table of a stub plug-in: fixed slots for device ids 0 to 62, the
// handle of a device being its slot's address. It implements the slot rules
// that every stub shares (create once per id, init, selection for
// GetLastError, the physics calls' checks) over a device record that each stub
// extends. Every plug-in library compiles its own copy; nothing here is
// allocated, so nothing is torn down at exit.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "simulators/host/sim_interface.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::simulators::stubs {

using platform::_SimApiInterface_t;
using platform::_SimLibInterface_t;
using platform::SimTextView;

inline constexpr int32_t kOK = StatusCode::OK;
inline constexpr int32_t kDeviceNotFound = StatusCode::SimDeviceNotFound;
inline constexpr int32_t kPhysicsNotSupported = StatusCode::SimPhysicsTypeNotSupported;
inline constexpr int32_t kDeviceAlreadyExists = StatusCode::SimDeviceAlreadyExists;
inline constexpr int32_t kInvalidParam = StatusCode::InvalidParamValue;
inline constexpr int32_t kNotSupported = StatusCode::NotSupported;
// The create failure of the newer plug-ins.
inline constexpr int32_t kCreateFailed = -1;

inline constexpr int kMaxDeviceId = 62;
inline constexpr int kDeviceSlots = kMaxDeviceId + 1;
// Arbitration ids ending in this device number address every device.
inline constexpr uint32_t kAllDevices = 0x3F;

// The name of a physics call, or nothing for a view that is null or has null
// data with a non-zero length.
inline std::optional<std::string_view> ViewName(const SimTextView* name) {
  if (name == nullptr || (name->data == nullptr && name->length != 0)) return std::nullopt;
  if (name->length == 0) return std::string_view();
  return std::string_view(name->data, name->length);
}

// The fields every stub device has.
struct StubDevice {
  bool created;
  int32_t id;
  uint64_t boot[2];
  int32_t lastError;  // written by GetPhysicsValue only
};

// Device derives from StubDevice and is zero-initialisable. Every member
// function expects `lock` to be held by the caller.
template <class Device>
class StubRegistry {
 public:
  std::mutex lock;
  _SimLibInterface_t host{};

  // A new zero-filled device: 0 and its handle; `failure` and handle 0 for an
  // id above 62 (negative ones included) or one created before.
  int Create(int id, uint64_t* handle, int failure) {
    if (handle == nullptr) return kInvalidParam;
    *handle = 0;
    if (static_cast<uint32_t>(id) > static_cast<uint32_t>(kMaxDeviceId) || devices_[id].created) return failure;
    Device& device = devices_[id];
    device = Device{};
    device.created = true;
    device.id = id;
    *handle = reinterpret_cast<uintptr_t>(&device);
    return kOK;
  }

  // The created device of a handle, or null when the plug-in does not hold it.
  // Selects nothing.
  Device* Find(uint64_t handle) {
    for (Device& device : devices_) {
      if (device.created && reinterpret_cast<uintptr_t>(&device) == handle) return &device;
    }
    return nullptr;
  }

  // Find, and the device found becomes the selected one (selection unchanged
  // when none is found).
  Device* Select(uint64_t handle) {
    Device* device = Find(handle);
    if (device != nullptr) selected_ = device;
    return device;
  }

  // The created device of an id, or null. Selects nothing.
  Device* ById(int id) {
    if (static_cast<uint32_t>(id) > static_cast<uint32_t>(kMaxDeviceId)) return nullptr;
    return devices_[id].created ? &devices_[id] : nullptr;
  }

  template <class Fn>
  void ForEach(Fn&& fn) {
    for (Device& device : devices_) {
      if (device.created) fn(device);
    }
  }

  // InitDevice: keeps the boot words; 0, or 1200 for a handle not held.
  int Init(uint64_t handle, const uint64_t boot[2]) {
    Device* device = Select(handle);
    if (device == nullptr) return kDeviceNotFound;
    if (boot == nullptr) return kInvalidParam;
    std::memcpy(device->boot, boot, sizeof device->boot);
    return kOK;
  }

  // GetLastError: the word of the device selected last, 0 before any.
  int LastError() const { return selected_ ? selected_->lastError : kOK; }

  // GetPhysicsValue: 1200 for a handle not held and -1002 for a bad name or
  // value pointer, the last-error word untouched; otherwise the word is
  // cleared, `get` (Device&, name, double&) -> bool fills the value or the
  // word becomes 1201, and the word is the result.
  template <class Get>
  int GetPhysics(uint64_t handle, const SimTextView* name, double* value, Get&& get) {
    Device* device = Select(handle);
    if (device == nullptr) return kDeviceNotFound;
    const std::optional<std::string_view> text = ViewName(name);
    if (!text || value == nullptr) return kInvalidParam;
    device->lastError = kOK;
    if (!get(*device, *text, *value)) device->lastError = kPhysicsNotSupported;
    return device->lastError;
  }

  // SetPhysicsInput: 1200 for a handle not held, -1002 for a bad name,
  // otherwise what `set` (Device&, name, double) -> int answers.
  template <class Set>
  int SetPhysics(uint64_t handle, const SimTextView* name, double value, Set&& set) {
    Device* device = Select(handle);
    if (device == nullptr) return kDeviceNotFound;
    const std::optional<std::string_view> text = ViewName(name);
    if (!text) return kInvalidParam;
    return set(*device, *text, value);
  }

 private:
  Device devices_[kDeviceSlots]{};
  Device* selected_ = nullptr;
};

// The slots every stub plug-in answers alike, and its export's body. `Plugin`
// derives from StubPlugin<Plugin, Device>, gives kCreateFailure and the other
// seven slots as static functions.
template <class Plugin, class Device>
struct StubPlugin {
  using Lock = std::lock_guard<std::mutex>;
  static inline StubRegistry<Device> registry;

  static int CreateDevice(int id, uint64_t* handle) {
    Lock lock(registry.lock);
    return registry.Create(id, handle, Plugin::kCreateFailure);
  }
  static int InitDevice(uint64_t handle, const uint64_t boot[2]) {
    Lock lock(registry.lock);
    return registry.Init(handle, boot);
  }
  static int Reserved() { return kOK; }
  static int GetLastError() {
    Lock lock(registry.lock);
    return registry.LastError();
  }

  // Keeps the host table (a later call overwrites it) and fills the plug-in's.
  static int InitLibrary(const _SimLibInterface_t& host, _SimApiInterface_t& api) {
    Lock lock(registry.lock);
    registry.host = host;
    api = {
        &Plugin::CreateDevice,   &Plugin::InitDevice,    &Plugin::StepDevice,   &Plugin::Reserved,
        &Plugin::SetPhysicsInput, &Plugin::GetPhysicsValue, &Plugin::GetLastError, &Plugin::FrameToDevices,
        &Plugin::FrameToDevice,  &Plugin::GetListenIds,  &Plugin::GetAcceptedIds,
    };
    return kOK;
  }
};

}  // namespace qorv::tarvane::simulators::stubs
