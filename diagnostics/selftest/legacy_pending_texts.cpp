// Device sections not written yet: until a device's text builder is here, its
// report has no device section and its builder succeeds. Each builder leaves
// this file when its own text arrives.
#include "diagnostics/selftest/legacy_device_texts.hpp"

namespace qorv::tarvane::diagnostics {

StatusCode BuildMotorControllerSelfTest(std::ostream&, FrameSnapshot, const QorvDeviceInterface::DeviceRecord&,
                                        bool) {
  return StatusCode::OK;
}

}  // namespace qorv::tarvane::diagnostics
