// The scripted adapters as the machine's USB devices: where system_fake.cpp is
// linked instead of the library's libusb backend, SystemUsbIo() is this fake,
// so the adapter engine finds the adapters a test plugs in.
#pragma once

#include <string>

#include "tests/support/fake_nexivo/fake_nexivo.hpp"

namespace qorv::tarvane::testing {

// The process's fake; its adapters stay for the life of the process.
FakeUsbIo& SystemFakeUsbIo();

// An adapter the library's discovery settings accept: the first vendor and
// product id of the settings (none without ids), product string and CAN
// interface description "Nexivo CANbus <name>", serial-number string
// "A-<serial>-<name>".
platform::can::UsbDeviceInfo SystemAdapterInfo(const std::string& path, const std::string& serial,
                                               const std::string& name);

}  // namespace qorv::tarvane::testing
