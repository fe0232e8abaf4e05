// The two identity routes of a listed device that go past the device
// interface: the mount-pose calibration frame and the update-frequency reset.
#pragma once

#include <string>

#include "diagnostics/can_device_interface.hpp"

namespace qorv::tarvane::diagnostics {

// One frame 01 00 00 00 00 00 00 00 on 0x15042840 | the device number, on the
// request's bus upper-cased. The bus must be listed, "" or "*": otherwise
// CouldNotSendCanFrame (-123) and nothing is sent.
int CalibrateMountPoseRoute(const std::string& requestBus, const CANDeviceInterface::DeviceDescriptor& device);
// Resets the device's frame periods to its model's defaults (0.1 s time-out):
// the reset's status. A model without a code resets under hash 0.
int ResetUpdateFrequenciesRoute(const CANDeviceInterface::DeviceDescriptor& device);

}  // namespace qorv::tarvane::diagnostics
