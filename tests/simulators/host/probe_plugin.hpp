// A test plug-in of the host's shape for a sensor: 50-record rings, an
// 11616-byte instance, its settings on page 0x13800, listen ids of its own and
// no accepted-id table. Its firmware is a few lines: it boots at once and
// sends every received frame back with the id's lowest bit flipped.
#pragma once

#include <cstdint>

#include "simulators/host/sim_device.hpp"

namespace qorv::tarvane::simulators::testing {

inline constexpr size_t kProbeInstanceBytes = 11616;
inline constexpr int32_t kProbeRingRecords = 50;
inline constexpr uint32_t kProbeSettingsPage = 0x13800;
inline constexpr int32_t kProbeListenIds[] = {0x0204B840, 0x0204B880};

struct ProbeInstance : SimDeviceCore {
  int32_t state;
  uint32_t echoed;  // frames sent back
};

}  // namespace qorv::tarvane::simulators::testing
