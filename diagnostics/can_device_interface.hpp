// The diagnostics server's device interface: what its device exchanges use of
// a device's record.
#pragma once

#include "core/device_descriptor.hpp"

namespace qorv::tarvane::diagnostics {

class CANDeviceInterface {
 public:
  // The published record of one device (core/device_descriptor.hpp).
  using DeviceDescriptor = platform::can::DeviceDescriptor;
};

}  // namespace qorv::tarvane::diagnostics
