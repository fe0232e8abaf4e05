// The plain-text self-test report of a previous-generation device.
#pragma once

#include <string>

#include "diagnostics/device_interface.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics {

class SelfTestText {
 public:
  // Writes the report of the device into *text, replacing its contents: the
  // report's status; FeatureNotSupported for a device type without a report.
  static StatusCode BuildLegacySelfTest(const QorvDeviceInterface::DeviceDescriptor& device,
                                        const QorvDeviceInterface::DeviceRecord& record, std::string* text);
};

}  // namespace qorv::tarvane::diagnostics
