// The eleven slots of the plug-in interface as the newer plug-ins implement
// them, over the device registry, the frame pump and the device firmware that
// the plug-in's description (sim_firmware.hpp) names.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "simulators/host/sim_interface.hpp"

namespace qorv::tarvane::simulators {

using platform::_SimApiInterface_t;
using platform::_SimLibInterface_t;
using platform::SimTextView;

// A create failure of the newer plug-ins.
inline constexpr int kSimCreateFailed = -1;
// The usual mask a frame id is given before it is looked up in the accepted
// ids: the device number and bit 15 are ignored.
inline constexpr uint32_t kSimAcceptedIdMask = 0xFFFF7FC0u;
// The boot loop's budget of simulated milliseconds, and its sleep while it
// waits for the next host millisecond.
inline constexpr int kBootBudgetMs = 300;
inline constexpr int kBootIdleSleepUs = 50;

int SimApi_CreateDevice(int deviceId, uint64_t* handle);
int SimApi_InitDevice(uint64_t handle, const uint64_t boot[2]);
int SimApi_StepDevice(uint64_t handle, uint16_t elapsedMs);
int SimApi_Reserved();
int SimApi_SetPhysicsInput(uint64_t handle, const SimTextView* name, double value);
int SimApi_GetPhysicsValue(uint64_t handle, const SimTextView* name, double* value);
int SimApi_GetLastError();
int SimApi_FrameToDevices(int arbId, int len, const void* data);
int SimApi_FrameToDevice(int arbId, int len, const void* data, int deviceId);
// NotSupported when the description lists no listen ids; else 1200 for a handle
// that is not registered, or 0 with the ids appended.
int SimApi_GetListenIds(uint64_t handle, std::vector<int32_t>* ids);
// NotSupported when the description lists no accepted ids; else 1200 for a
// handle that is not registered, or 0 with the ids inserted and the mask written.
int SimApi_GetAcceptedIds(uint64_t handle, std::unordered_set<uint32_t>* ids, int32_t* mask);

// The body of the plug-in's export: keeps the host table in the registry,
// fills the eleven slots and returns 0.
int SimHost_InitLibrary(const _SimLibInterface_t& host, _SimApiInterface_t& api);

}  // namespace qorv::tarvane::simulators
