// What the plug-in host needs of the device it carries: one constant record
// that the device's firmware defines once (kSimPlugin), with the device's name,
// the size of its instance record and of its two frame rings, the received
// frames whose payload goes to a pool buffer, its settings page, its answers to
// the id slots and its firmware entry points. The host reads nothing else of
// the device and never tests which device it carries. Every entry point
// without an instance argument works on the current instance (SimHost_Current).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "simulators/host/sim_device.hpp"

namespace qorv::tarvane::simulators {

// The firmware state in which the boot loop stops waiting.
inline constexpr int32_t kFirmwareRunningState = 9;

// A closed range of api ids ((arbId >> 6) & 0x1FF).
struct SimApiIdRange {
  uint16_t first;
  uint16_t last;
};

struct SimFirmwareEntries {
  // Initialises the current instance once, after its boot words and receive
  // callback are stored: sets the boot time reference (SimHost_BootTimeRefNs)
  // and runs the frame pump.
  void (*init)();
  // One step of the firmware state machine.
  void (*stateStep)();
  // The per-millisecond counters for n elapsed milliseconds (0 does nothing).
  void (*countMs)(uint16_t n);
  // One main pass covering n milliseconds; runs the frame pump.
  int (*mainTick)(uint16_t n);
  // The firmware state of the current instance.
  int32_t (*state)();
  // After the boot loop: resets the device's simulated inputs.
  void (*resetSimulatedInputs)();
  // Sets up the ISO 15765 channel addresses from the device number.
  void (*setupIsoChannels)();
  // A set answers 0 or 1201; a get writes the value and answers true, or
  // false for a name the device does not know.
  int (*setPhysicsInput)(std::string_view name, double value);
  bool (*getPhysicsValue)(std::string_view name, double& value);
};

struct SimPluginDescription {
  // Starts the plug-in's simulated flash file names.
  std::string_view deviceName;
  // The whole instance record in bytes: the firmware's record, then the
  // receive ring's records, then the transmit ring's (SimInstanceBytes).
  size_t instanceSize;
  int32_t rxRingRecords;
  int32_t txRingRecords;
  // Received frames longer than 8 bytes whose api id lies in one of these
  // ranges keep their whole payload in a receive pool buffer.
  std::span<const SimApiIdRange> rxPayloadIds;
  // The page SimFlash_WritePage and SimFlash_ClearPage work on.
  uint32_t settingsPage;
  // GetListenIds: null answers NotSupported; otherwise 0 with these ids appended.
  std::span<const int32_t> (*listenIds)();
  // GetAcceptedIds: null answers NotSupported; otherwise 0 with these ids
  // inserted and acceptedMask written.
  std::span<const uint32_t> (*acceptedIds)();
  uint32_t acceptedMask;
  SimFirmwareEntries firmware;
};

// The description of the plug-in's device, defined by its firmware.
extern const SimPluginDescription kSimPlugin;

// The size of an instance whose firmware record is `Record` with rings of
// the given numbers of records: the record, padded to the ring records'
// alignment, then both rings.
template <class Record>
constexpr size_t SimInstanceBytes(int32_t rxRecords, int32_t txRecords) {
  constexpr size_t align = alignof(FirmwareRxFrame);
  static_assert(alignof(FirmwareTxFrame) == align && alignof(Record) <= alignof(std::max_align_t));
  return (sizeof(Record) + align - 1) / align * align + sizeof(FirmwareRxFrame) * static_cast<size_t>(rxRecords) +
         sizeof(FirmwareTxFrame) * static_cast<size_t>(txRecords);
}

// Whether a description's instance holds a `Record` in front of its rings.
template <class Record>
constexpr bool SimHoldsRecord(const SimPluginDescription& plugin) {
  return plugin.rxRingRecords > 0 && plugin.txRingRecords > 0 && plugin.instanceSize % alignof(FirmwareRxFrame) == 0 &&
         SimInstanceBytes<Record>(plugin.rxRingRecords, plugin.txRingRecords) <= plugin.instanceSize;
}

}  // namespace qorv::tarvane::simulators
