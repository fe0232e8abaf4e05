/*
 * Serves the plug-in's slots by turning a handle into a registered device, making it the current
 * one and calling the entry points in kSimPlugin.firmware. Those entry points take no instance
 * argument, so a call made without selecting the device first would drive the previous one. A
 * device is created, then initialised, which also boots it, then stepped. The frame slots only
 * queue in the registry, and the id slots answer from the plug-in's description.
 */
#include "simulators/host/sim_api.hpp"

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

#include "simulators/host/sim_clock.hpp"
#include "simulators/host/sim_firmware.hpp"
#include "simulators/host/sim_physics_names.hpp"
#include "simulators/host/sim_registry.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr int kOK = StatusCode::OK;
constexpr int kDeviceNotFound = StatusCode::SimDeviceNotFound;
constexpr int kPhysicsNotSupported = StatusCode::SimPhysicsTypeNotSupported;
constexpr int kInvalidParam = StatusCode::InvalidParamValue;
constexpr int kNotSupported = StatusCode::NotSupported;
constexpr int kInternalError = StatusCode::InternalError;
constexpr int64_t kNsPerMs = 1'000'000;

// Nothing is thrown across the plug-in boundary: an allocation that fails in
// a slot gives `failure`.
template <class Body>
int Guarded(int failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// The text of a name view; nothing for a null view or null data with a length.
std::optional<std::string_view> NameOf(const SimTextView* name) {
  if (name == nullptr || (name->data == nullptr && name->length != 0)) return std::nullopt;
  // A zero length gives an empty name whatever the pointer is, so {null, 0} is accepted while
  // {null, 3} was refused above.
  return name->length == 0 ? std::string_view() : std::string_view(name->data, name->length);
}

bool BadFrameData(int len, const void* data) { return data == nullptr && len > 0; }

// Runs the firmware state machine until it is running or 300 simulated
// milliseconds have passed, paced on the host clock.
void BootLoop(const SimFirmwareEntries& firmware) {
  // A reference, so each advance below also updates the plug-in-wide boot time; init() has to set
  // it before this loop runs.
  int64_t& reference = SimHost_BootTimeRefNs();
  int budgetMs = kBootBudgetMs;
  while (firmware.state() != kFirmwareRunningState && budgetMs > 0) {
    const int64_t now = SimHost_ClockNs();
    // At 1.4 ms past the reference one millisecond is counted and 0.4 ms carries over to the next;
    // at 2.5 ms the leftover 1.5 ms is dropped, so a long host stall costs one unit of the budget.
    if (now - reference >= kNsPerMs) {
      reference += kNsPerMs;
      if (now - reference > kNsPerMs) reference = now;  // too far behind: no catching up
      firmware.countMs(0);
      --budgetMs;
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(kBootIdleSleepUs));
    }
    firmware.stateStep();
  }
}

// Slots 0 to 8 are the same in every plug-in; slots 9 and 10 answer as the
// plug-in's description says.
constexpr _SimApiInterface_t kSlots = {
    &SimApi_CreateDevice,    &SimApi_InitDevice,    &SimApi_StepDevice,     &SimApi_Reserved,
    &SimApi_SetPhysicsInput, &SimApi_GetPhysicsValue, &SimApi_GetLastError, &SimApi_FrameToDevices,
    &SimApi_FrameToDevice,   &SimApi_GetListenIds,  &SimApi_GetAcceptedIds,
};

}  // namespace

SimDeviceCore* g_simHostCurrent = nullptr;

int SimApi_CreateDevice(int deviceId, uint64_t* handle) {
  if (handle == nullptr) return kInvalidParam;
  *handle = 0;
  // The handle is the record's address as an integer; it stays 0 on every failure because it was
  // cleared beforehand.
  return Guarded(kSimCreateFailed, [&] {
    SimDeviceCore* const device = SimDeviceRegistry::Instance().CreateDevice(static_cast<uint32_t>(deviceId));
    if (device == nullptr) return kSimCreateFailed;
    *handle = reinterpret_cast<uintptr_t>(device);
    return kOK;
  });
}

int SimApi_InitDevice(uint64_t handle, const uint64_t boot[2]) {
  if (boot == nullptr) return kInvalidParam;
  uint32_t id = 0;
  SimDeviceCore* const device = SimDeviceRegistry::Instance().FindByHandle(handle, &id);
  if (device == nullptr) return kDeviceNotFound;
  // init() runs the frame pump and works on the current device, so the callback, the boot words
  // and the selection must all be in place before it.
  device->rxCallback = &SimHost_PullRxFrame;
  device->bootWord1 = boot[1];
  device->bootWord0 = boot[0];
  SimHost_SetCurrent(device);
  const SimFirmwareEntries& firmware = kSimPlugin.firmware;
  firmware.init();
  BootLoop(firmware);  // a device still below the running state is stepped anyway
  firmware.resetSimulatedInputs();
  // Replaces the number the firmware set while booting, and has to come before setupIsoChannels(),
  // which derives the channel addresses from it. Only the low 16 bits of the id are kept.
  device->deviceNumber = static_cast<uint16_t>(id);
  firmware.setupIsoChannels();
  return kOK;
}

int SimApi_StepDevice(uint64_t handle, uint16_t elapsedMs) {
  SimDeviceCore* const device = SimDeviceRegistry::Instance().FindByHandle(handle, nullptr);
  if (device == nullptr) return kDeviceNotFound;
  SimHost_SetCurrent(device);
  kSimPlugin.firmware.mainTick(elapsedMs);
  return kOK;
}

int SimApi_Reserved() { return kOK; }

int SimApi_SetPhysicsInput(uint64_t handle, const SimTextView* name, double value) {
  const std::optional<std::string_view> text = NameOf(name);
  if (!text) return kInvalidParam;
  SimDeviceCore* const device = SimDeviceRegistry::Instance().FindByHandle(handle, nullptr);
  if (device == nullptr) return kDeviceNotFound;
  SimHost_SetCurrent(device);
  return kSimPlugin.firmware.setPhysicsInput(SimPhysicsNames::Normalize(*text), value);
}

int SimApi_GetPhysicsValue(uint64_t handle, const SimTextView* name, double* value) {
  const std::optional<std::string_view> text = NameOf(name);
  if (!text || value == nullptr) return kInvalidParam;
  SimDeviceCore* const device = SimDeviceRegistry::Instance().FindByHandle(handle, nullptr);
  if (device == nullptr) return kDeviceNotFound;
  SimHost_SetCurrent(device);
  // Cleared first so that an earlier failure does not outlive a successful read; calls refused
  // above leave the old value.
  device->lastError = kOK;
  if (!kSimPlugin.firmware.getPhysicsValue(*text, *value)) device->lastError = kPhysicsNotSupported;
  return device->lastError;
}

// Reports on whichever device was selected last: after a failed read on A, stepping B makes this
// return B's error.
int SimApi_GetLastError() { return g_simHostCurrent != nullptr ? g_simHostCurrent->lastError : kOK; }

int SimApi_FrameToDevices(int arbId, int len, const void* data) {
  if (BadFrameData(len, data)) return kInvalidParam;
  return Guarded(kInternalError, [&] { return SimDeviceRegistry::Instance().QueueToMatching(arbId, len, data); });
}

int SimApi_FrameToDevice(int arbId, int len, const void* data, int deviceId) {
  if (BadFrameData(len, data)) return kInvalidParam;
  return Guarded(kInternalError,
                 [&] { return SimDeviceRegistry::Instance().QueueToDevice(arbId, len, data, deviceId); });
}

int SimApi_GetListenIds(uint64_t handle, std::vector<int32_t>* ids) {
  // Tested first, so a plug-in without listen ids answers NotSupported even for a null list or an
  // unknown handle.
  if (kSimPlugin.listenIds == nullptr) return kNotSupported;
  if (ids == nullptr) return kInvalidParam;
  if (SimDeviceRegistry::Instance().FindByHandle(handle, nullptr) == nullptr) return kDeviceNotFound;
  return Guarded(kInternalError, [&] {
    const std::span<const int32_t> table = kSimPlugin.listenIds();
    // Appends without looking for duplicates: a second call on the same vector doubles the ids.
    ids->insert(ids->end(), table.begin(), table.end());
    return kOK;
  });
}

int SimApi_GetAcceptedIds(uint64_t handle, std::unordered_set<uint32_t>* ids, int32_t* mask) {
  if (kSimPlugin.acceptedIds == nullptr) return kNotSupported;
  if (ids == nullptr || mask == nullptr) return kInvalidParam;
  if (SimDeviceRegistry::Instance().FindByHandle(handle, nullptr) == nullptr) return kDeviceNotFound;
  // The mask is written last, so a failed allocation leaves it untouched. The cast keeps the bits:
  // 0xFFFF7FC0 arrives as -32832.
  return Guarded(kInternalError, [&] {
    const std::span<const uint32_t> table = kSimPlugin.acceptedIds();
    ids->reserve(ids->size() + table.size());
    ids->insert(table.begin(), table.end());
    *mask = static_cast<int32_t>(kSimPlugin.acceptedMask);
    return kOK;
  });
}

int SimHost_InitLibrary(const _SimLibInterface_t& host, _SimApiInterface_t& api) {
  SimDeviceRegistry::Instance().SetHostTable(host);
  api = kSlots;
  return kOK;
}

}  // namespace qorv::tarvane::simulators
