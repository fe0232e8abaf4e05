// The diagnostics server's device interface: what its device exchanges use of
// a device's record.
#pragma once

#include <cstdint>

namespace qorv::tarvane::diagnostics {

class CANDeviceInterface {
 public:
  // The record of one device.
  struct DeviceDescriptor {
    // Bits the interface's message handler sets as the device's answers arrive;
    // a request clears the bits it waits for.
    uint32_t flags = 0;
    // The device's name, NUL-terminated.
    char name[64] = {};
    // The device's model text, NUL-terminated.
    char model[64] = {};
  };
};

}  // namespace qorv::tarvane::diagnostics
