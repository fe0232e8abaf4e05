// Until the reports of the previous-generation devices are written, no device
// type has one.
#include "diagnostics/selftest/legacy_selftest.hpp"

namespace qorv::tarvane::diagnostics {

StatusCode SelfTestText::BuildLegacySelfTest(const QorvDeviceInterface::DeviceDescriptor&,
                                             const QorvDeviceInterface::DeviceRecord&, std::string* text) {
  if (text != nullptr) text->clear();
  return StatusCode::FeatureNotSupported;
}

}  // namespace qorv::tarvane::diagnostics
