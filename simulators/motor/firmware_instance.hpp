// The per-device record of the emulated motor-controller firmware. The host's
// fields (boot words, identity, both frame rings, the receive callback, device
// number, time-sync capture) come from SimDeviceCore; the firmware's own state
// follows in the order below, one record per firmware area, each declared in
// that area's header and added under its heading.
//
// Every firmware routine works on the current instance, Fw(). The record is
// created zero-filled by the host and never constructed, so every member is
// plain data whose zero value is its start value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "simulators/host/sim_device.hpp"
#include "simulators/motor/motor_model.hpp"
#include "simulators/motor/motor_variant.hpp"
#include "simulators/motor/sensor_inputs.hpp"

namespace qorv::tarvane::simulators {

// The firmware state machine: state 0 to 11 (9 = running), its timer in
// milliseconds, the block index of the configuration-store reads, and the
// millisecond counter.
struct FirmwareStateBlock {
  int32_t state;
  uint16_t timerMs;
  int32_t blockIndex;
  uint16_t msCounter;
};

struct FirmwareInstance : SimDeviceCore {
  // Status LEDs and the status-frame schedule.

  // Accepted-id quick filter.

  // Device record, and the scratch area flash records are read into.

  // Enumeration.

  FirmwareStateBlock firmwareState;

  // Configuration stores, fault words.

  // Uptime.

  // Diagnostic services.

  // ISO 15765 channels.

  // Control, motor, input and request state.

  HostInputs hostInputs;
  SensorInputBlock sensorInputs;
  MotorModelState motorModel;
  StatusValues statusValues;
};

static_assert(std::is_trivially_copyable_v<FirmwareInstance> && std::is_trivially_destructible_v<FirmwareInstance>,
              "the instance is allocated zero-filled and never constructed");
static_assert(alignof(FirmwareInstance) <= alignof(std::max_align_t));

// The current instance.
inline FirmwareInstance& Fw() { return *static_cast<FirmwareInstance*>(SimHost_Current()); }

}  // namespace qorv::tarvane::simulators
