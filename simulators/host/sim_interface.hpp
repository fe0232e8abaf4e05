// The boundary between the simulation build and its simulator plug-ins: the one
// export of every plug-in and the two function tables that cross it.
//
// Both sides are built by the same compiler with the same flags and the shared
// libstdc++: the id vector and the id set of GetListenIds and GetAcceptedIds
// belong to the host and the plug-in appends to them. Nothing else allocated
// on one side is freed on the other; frames cross as (id, length, data) and
// each side copies them into queues of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#define TARVANE_SIM_EXPORT __attribute__((visibility("default")))

namespace qorv::tarvane::platform {

// A name as it crosses the boundary: not NUL-terminated. Null data with a
// non-zero length is invalid.
struct SimTextView {
  const char* data;
  size_t length;
};

// Host to plug-in. Both are called on the thread that called into the plug-in,
// while the host's lock is held; neither calls back into any plug-in.
struct _SimLibInterface_t {
  // A frame a simulated device puts on the bus: arbId the 29-bit identifier,
  // len 0 to 64, data valid during the call only; frameFormat 0 classic, 1 CAN
  // FD, 3 CAN FD with the second flag bit. 0 = taken; otherwise the plug-in
  // keeps the frame and offers it again at its next pump.
  int (*SendFrame)(int arbId, int len, const void* data, int frameFormat);
  // printf-style diagnostic text; the plug-in ignores the result.
  int (*Log)(const char* format, ...);
};

// Plug-in to host, filled by the plug-in's export, in this slot order. A
// handle is the plug-in's opaque key of one device instance, never 0 for a
// live device; the device id is the 6-bit device number (0 to 62).
struct _SimApiInterface_t {
  int (*CreateDevice)(int deviceId, uint64_t* handle);
  // boot[0] the device id, boot[1] 0.
  int (*InitDevice)(uint64_t handle, const uint64_t boot[2]);
  int (*StepDevice)(uint64_t handle, uint16_t elapsedMs);
  int (*Reserved)();
  int (*SetPhysicsInput)(uint64_t handle, const SimTextView* name, double value);
  int (*GetPhysicsValue)(uint64_t handle, const SimTextView* name, double* value);
  // The last-error word of the device the plug-in selected last.
  int (*GetLastError)();
  int (*FrameToDevices)(int arbId, int len, const void* data);
  int (*FrameToDevice)(int arbId, int len, const void* data, int deviceId);
  // 0 with the ids of the frames the device consumes appended, or NotSupported.
  int (*GetListenIds)(uint64_t handle, std::vector<int32_t>* ids);
  // 0 with the kind's accepted ids inserted and the mask applied before the
  // lookup written, or NotSupported.
  int (*GetAcceptedIds)(uint64_t handle, std::unordered_set<uint32_t>* ids, int32_t* mask);
};

// The signature of every plug-in's export: keeps a copy of the host table,
// fills all eleven slots and returns 0.
using SimInitLibraryFn = int (*)(const _SimLibInterface_t& host, _SimApiInterface_t& api);

}  // namespace qorv::tarvane::platform

// The exports, one per plug-in library.
#define TARVANE_SIM_DECLARE_EXPORT(name)                                                          \
  extern "C" TARVANE_SIM_EXPORT int name(const qorv::tarvane::platform::_SimLibInterface_t& host, \
                                         qorv::tarvane::platform::_SimApiInterface_t& api)
TARVANE_SIM_DECLARE_EXPORT(SIMULATION_Skarn_InitLibrary);             // QORV_SimBrisant
TARVANE_SIM_DECLARE_EXPORT(SIMULATION_Ombrel_InitLibrary);            // QORV_SimOmbrel
TARVANE_SIM_DECLARE_EXPORT(SIMULATION_AuklinIMU_InitLibrary);         // QORV_SimAuklinIMU
TARVANE_SIM_DECLARE_EXPORT(SIMULATION_Encorix_InitLibrary);           // QORV_SimEncorix
TARVANE_SIM_DECLARE_EXPORT(SIMULATION_ZEL_Drakmor_InitLibrary);       // QORV_SimZelDrakmor
TARVANE_SIM_DECLARE_EXPORT(SIMULATION_ZEL_Encorix_InitLibrary);       // QORV_SimZelEncorix
TARVANE_SIM_DECLARE_EXPORT(SIMULATION_ZEL_Auklin2_InitLibrary);       // QORV_SimZelAuklin2
TARVANE_SIM_DECLARE_EXPORT(SIMULATION_ZEL_Quellis_InitLibrary);       // QORV_SimZelQuellis
TARVANE_SIM_DECLARE_EXPORT(SIMULATION_ZEL_Lumetra_InitLibrary);       // QORV_SimZelLumetra
TARVANE_SIM_DECLARE_EXPORT(SIMULATION_ZEL_Pinnix_InitLibrary);        // QORV_SimZelPinnix
