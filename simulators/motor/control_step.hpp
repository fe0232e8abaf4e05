// The control step of a device: the active request blocks, the profile flags,
// the effective control kinds, the last outputs per output type and the tone
// and differential bookkeeping.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct ControlStepState {};

// Loop classes and output types of the control kinds.
inline constexpr uint32_t kLoopClassNone = 0;
inline constexpr uint32_t kLoopClassPosition = 1;
inline constexpr uint32_t kLoopClassVelocity = 2;
inline constexpr uint32_t kOutputTypeNone = 0;
inline constexpr uint32_t kOutputTypeDuty = 1;
inline constexpr uint32_t kOutputTypeVoltage = 2;
inline constexpr uint32_t kOutputTypeTorque = 3;

// The loop class of a control kind (none, position, velocity) and its output
// type (none, duty, voltage, torque current).
uint32_t Firmware_ControlLoopClass(uint32_t kind);
uint32_t Firmware_ControlOutputType(uint32_t kind);

}  // namespace qorv::tarvane::simulators
