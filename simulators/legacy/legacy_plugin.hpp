// The eleven slots of the previous-generation plug-in interface over the
// host's device registry and the emulated firmware. Every slot that names a
// device selects it as CurrentDevice before any firmware code runs.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "simulators/host/sim_interface.hpp"

namespace qorv::tarvane::simulators::legacy {

using platform::_SimApiInterface_t;
using platform::_SimLibInterface_t;
using platform::SimTextView;

int Legacy_CreateDevice(int deviceId, uint64_t* handle);
int Legacy_InitDevice(uint64_t handle, const uint64_t boot[2]);
int Legacy_StepDevice(uint64_t handle, uint16_t elapsedMs);
int Legacy_Reserved();
int Legacy_SetPhysicsInput(uint64_t handle, const SimTextView* name, double value);
int Legacy_GetPhysicsValue(uint64_t handle, const SimTextView* name, double* value);
int Legacy_GetLastError();
int Legacy_FrameToDevices(int arbId, int len, const void* data);
int Legacy_FrameToDevice(int arbId, int len, const void* data, int deviceId);
int Legacy_GetListenIds(uint64_t handle, std::vector<int32_t>* ids);
int Legacy_GetAcceptedIds(uint64_t handle, std::unordered_set<uint32_t>* ids, int32_t* mask);

// The body of the plug-in's export: keeps the host table in the registry,
// fills the eleven slots and returns 0.
int Legacy_InitLibrary(const _SimLibInterface_t& host, _SimApiInterface_t& api);

}  // namespace qorv::tarvane::simulators::legacy
