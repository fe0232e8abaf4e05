/*
 * Connects the host's plug-in interface to the emulated firmware. The slots check their arguments,
 * look the handle up in the device registry, make that device current where firmware or physics
 * code will run, and call into it. Status codes are the way failures are reported. A device has to
 * be created before its handle can be used, and initialised to boot its firmware before it is
 * stepped. The current device is one pointer shared by all devices, so calls into this plug-in
 * must not overlap.
 */
#include "simulators/legacy/legacy_plugin.hpp"

#include <optional>
#include <string_view>

#include "simulators/host/sim_firmware.hpp"
#include "simulators/host/sim_registry.hpp"
#include "simulators/legacy/legacy_firmware.hpp"
#include "simulators/legacy/legacy_hooks.hpp"
#include "simulators/legacy/legacy_physics.hpp"
#include "simulators/legacy/legacy_state.hpp"
#include "simulators/legacy/legacy_variant.hpp"
#include "tarvane/sim_types.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::simulators {

// What the host's registry needs of this plug-in: the instance's size and its
// rings. The slots are this plug-in's own; nothing else of the description is read.
constexpr SimPluginDescription kLegacyDescription = {
    .deviceName = legacy::kLegacyVariant.deviceName,
    .instanceSize = legacy::kLegacyInstanceBytes,
    .rxRingRecords = legacy::kRxRingRecords,
    .txRingRecords = legacy::kTxRingRecords,
    .rxPayloadIds = {},
    .settingsPage = 0,
    .listenIds = nullptr,
    .acceptedIds = nullptr,
    .acceptedMask = 0,
    .firmware = {},
};
// Find casts the registry's instances to LegacyDeviceState, so the build must stop if the
// described instance cannot hold that record.
static_assert(SimHoldsRecord<legacy::LegacyDeviceState>(kLegacyDescription));
// The simulation build binds each variant's plug-in under its own DeviceType.
static_assert(legacy::kBrisantVariant.simDeviceType == static_cast<int>(platform::DeviceType::Brisant));
static_assert(legacy::kOmbrelVariant.simDeviceType == static_cast<int>(platform::DeviceType::Ombrel));
const SimPluginDescription kSimPlugin = kLegacyDescription;

namespace legacy {
namespace {

constexpr int kOK = StatusCode::OK;
constexpr int kDeviceNotFound = StatusCode::SimDeviceNotFound;
constexpr int kPhysicsNotSupported = StatusCode::SimPhysicsTypeNotSupported;
constexpr int kDeviceAlreadyExists = StatusCode::SimDeviceAlreadyExists;
constexpr int kInvalidParam = StatusCode::InvalidParamValue;
constexpr int kNotSupported = StatusCode::NotSupported;
constexpr int kInternalError = StatusCode::InternalError;

// Null until a slot first selects a device, and not owned here: the registry hands out the
// devices.
LegacyDeviceState* g_current = nullptr;

// Nothing is thrown across the plug-in boundary: an allocation that fails in
// a slot gives `failure`.
template <class Body>
int Guarded(int failure, Body&& body) noexcept {
  // The function is noexcept, so an exception that got past this catch would end the process.
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// Null data is accepted with length 0 and gives an empty name. A null view, or null data with a
// length, gives nullopt, which the callers answer with kInvalidParam.
std::optional<std::string_view> NameOf(const SimTextView* name) {
  if (name == nullptr || (name->data == nullptr && name->length != 0)) return std::nullopt;
  return name->length == 0 ? std::string_view() : std::string_view(name->data, name->length);
}

// An empty frame may come without a data pointer.
bool BadFrameData(int len, const void* data) { return data == nullptr && len > 0; }

LegacyDeviceState* Find(uint64_t handle, uint32_t* id = nullptr) {
  // The handle is resolved through the registry rather than cast back to a pointer, so an unknown
  // one comes out as null and the slot can answer kDeviceNotFound.
  return static_cast<LegacyDeviceState*>(SimDeviceRegistry::Instance().FindByHandle(handle, id));
}

// Initialised by position: the order must follow the members of the interface struct.
constexpr _SimApiInterface_t kSlots = {
    &Legacy_CreateDevice,    &Legacy_InitDevice,      &Legacy_StepDevice,     &Legacy_Reserved,
    &Legacy_SetPhysicsInput, &Legacy_GetPhysicsValue, &Legacy_GetLastError,   &Legacy_FrameToDevices,
    &Legacy_FrameToDevice,   &Legacy_GetListenIds,    &Legacy_GetAcceptedIds,
};

}  // namespace

LegacyDeviceState* CurrentDevice() { return g_current; }
void SetCurrentDevice(LegacyDeviceState* device) { g_current = device; }

int Legacy_CreateDevice(int deviceId, uint64_t* handle) {
  // The handle is zeroed before the creation is tried, so a failed call leaves 0 and not an old
  // handle.
  if (handle == nullptr) return kInvalidParam;
  *handle = 0;
  // The registry refuses an id above the range or one already taken; an
  // allocation that fails is an internal error, not a second creation.
  return Guarded(kInternalError, [&] {
    // A negative id turns into a very large unsigned one, -1 into 4294967295, and is refused as
    // out of range.
    SimDeviceCore* const device = SimDeviceRegistry::Instance().CreateDevice(static_cast<uint32_t>(deviceId));
    if (device == nullptr) return kDeviceAlreadyExists;
    *handle = reinterpret_cast<uintptr_t>(device);
    return kOK;
  });
}

int Legacy_InitDevice(uint64_t handle, const uint64_t*) {
  uint32_t id = 0;
  LegacyDeviceState* const device = Find(handle, &id);
  if (device == nullptr) return kDeviceNotFound;
  // FirmwareBoot and ReapplyDeviceNumber take no device, so the selection has to come first. The
  // device number is stored after the boot, and ReapplyDeviceNumber follows it so that it works
  // with the registry's id.
  SetCurrentDevice(device);
  device->rxCallback = &SimHost_PullRxFrame;
  FirmwareBoot();
  device->deviceNumber = static_cast<uint16_t>(id);
  ReapplyDeviceNumber();
  return kOK;
}

int Legacy_StepDevice(uint64_t handle, uint16_t elapsedMs) {
  LegacyDeviceState* const device = Find(handle);
  if (device == nullptr) return kDeviceNotFound;
  SetCurrentDevice(device);
  FirmwareTick(elapsedMs);
  return kOK;
}

int Legacy_Reserved() { return kOK; }

int Legacy_SetPhysicsInput(uint64_t handle, const SimTextView* name, double value) {
  const std::optional<std::string_view> text = NameOf(name);
  // The name is checked before the handle, so a bad name on an unknown device gives kInvalidParam.
  if (!text) return kInvalidParam;
  LegacyDeviceState* const device = Find(handle);
  if (device == nullptr) return kDeviceNotFound;
  SetCurrentDevice(device);
  return SetPhysicsInput(*text, value);
}

int Legacy_GetPhysicsValue(uint64_t handle, const SimTextView* name, double* value) {
  const std::optional<std::string_view> text = NameOf(name);
  if (!text || value == nullptr) return kInvalidParam;
  LegacyDeviceState* const device = Find(handle);
  if (device == nullptr) return kDeviceNotFound;
  SetCurrentDevice(device);
  // Reset on each read, so an earlier failure does not outlast a later success. On a failed read
  // the caller's value is left as it was.
  device->lastError = kOK;
  if (!GetPhysicsValue(*text, *value)) device->lastError = kPhysicsNotSupported;
  return device->lastError;
}

// Reports on the device selected last by whichever slot. After a failed read on one device and a
// step of another, it gives the second one's code.
int Legacy_GetLastError() { return g_current != nullptr ? g_current->lastError : kOK; }

int Legacy_FrameToDevices(int arbId, int len, const void* data) {
  if (BadFrameData(len, data)) return kInvalidParam;
  return Guarded(kInternalError, [&] { return SimDeviceRegistry::Instance().QueueToMatching(arbId, len, data); });
}

int Legacy_FrameToDevice(int arbId, int len, const void* data, int deviceId) {
  if (BadFrameData(len, data)) return kInvalidParam;
  return Guarded(kInternalError,
                 [&] { return SimDeviceRegistry::Instance().QueueToDevice(arbId, len, data, deviceId); });
}

int Legacy_GetListenIds(uint64_t handle, std::vector<int32_t>* ids) {
  if (ids == nullptr) return kInvalidParam;
  const LegacyDeviceState* const device = Find(handle);
  if (device == nullptr) return kDeviceNotFound;
  return Guarded(kInternalError, [&] {
    // Ids are appended to what the vector already holds, and one id used for two purposes is added
    // twice. An id of -1 stands for an unused source.
    for (const int32_t id : {device->followMasterId, device->remoteFwdLimitId, device->remoteRevLimitId,
                             device->remoteFilter0Id, device->remoteFilter1Id}) {
      if (id != -1) ids->push_back(id);
    }
    return kOK;
  });
}

// This generation has no accepted-id table: the host relies on the listen ids.
int Legacy_GetAcceptedIds(uint64_t, std::unordered_set<uint32_t>*, int32_t*) { return kNotSupported; }

int Legacy_InitLibrary(const _SimLibInterface_t& host, _SimApiInterface_t& api) {
  // Both tables are passed by reference; the host's goes to the registry, and the plug-in's slots
  // are copied out to the caller.
  SimDeviceRegistry::Instance().SetHostTable(host);
  api = kSlots;
  return kOK;
}

}  // namespace legacy
}  // namespace qorv::tarvane::simulators
