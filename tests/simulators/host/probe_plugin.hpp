// A test plug-in of the host's shape for a sensor: 50-record rings, an
// 11616-byte instance, its settings on page 0x13800, listen ids of its own and
// no accepted-id table. Its firmware is a few lines over the shared firmware
// services: it boots at once, loads its device record from the settings page,
// serves the user blocks and tester present on one ISO 15765-2 channel, takes
// part in the enumeration exchange and sends its status frames (all off until a
// period is set) under its own device type; every other received frame it
// sends back with the id's lowest bit flipped.
#pragma once

#include <cstdint>

#include "simulators/firmware/enumeration.hpp"
#include "simulators/firmware/flash_records.hpp"
#include "simulators/firmware/iso_tp.hpp"
#include "simulators/firmware/ms_tick.hpp"
#include "simulators/firmware/status_schedule.hpp"
#include "simulators/host/sim_device.hpp"

namespace qorv::tarvane::simulators::testing {

inline constexpr size_t kProbeInstanceBytes = 11616;
inline constexpr int32_t kProbeRingRecords = 50;
inline constexpr uint32_t kProbeSettingsPage = 0x13800;
inline constexpr int32_t kProbeListenIds[] = {0x0204B840, 0x0204B880};

inline constexpr uint32_t kProbeDeviceType = 12;
// The channel takes requests on kProbeRequestId | n (or | 63) and replies on
// kProbeReplyId | n.
inline constexpr uint32_t kProbeRequestId = 0x0C047C00;
inline constexpr uint32_t kProbeReplyId = 0x0C047C40;
// The status frames: version, fault words, device time.
inline constexpr uint32_t kProbeVersionFrame = 223;
inline constexpr uint8_t kProbeVersion[6] = {4, 3, 2, 1, 13, 0};

struct ProbeInstance : SimDeviceCore {
  FirmwareStateBlock machine;
  uint32_t echoed;  // frames sent back
  uint32_t uptimeSeconds;
  uint16_t dirtyAgeMs;
  uint8_t dirty;
  uint64_t liveFaults;
  uint64_t stickyFaults;
  FlashRecordArea flash;
  EnumerationBlock enumeration;
  StatusScheduleOf<3> schedule;
  IsoTpChannel iso;
  IsoAddressEntry isoEntries[2];
  uint8_t isoRx[64];
  uint8_t isoTx[160];
};

}  // namespace qorv::tarvane::simulators::testing
