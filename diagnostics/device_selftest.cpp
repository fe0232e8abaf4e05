// The self-test operations of the device interface: the element read of a
// current device, the text report of a previous-generation device and the
// page template of a model.
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/device_interface.hpp"
#include "diagnostics/selftest/legacy_selftest.hpp"
#include "diagnostics/selftest/selftest_pages.hpp"
#include "diagnostics/selftest_elements.hpp"
#include "tarvane/status_code.hpp"
#include "tarvane/utils.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

constexpr double kElementTimeoutSeconds = 1.0;
constexpr int32_t kFlaggedHash = 1;

std::string Text(const char (&field)[64]) { return std::string(field, strnlen(field, sizeof field)); }

}  // namespace

int32_t QorvDeviceInterface::ReadSelfTestElements(const DeviceDescriptor& device,
                                                  std::vector<SelfTestElement>& elements) {
  Operation operation;
  operation.isoPollPeriodUs = 0;  // the read has an exchange of its own
  return RunDeviceOperation(device, operation, [&](DeviceRecord&, DeviceDescriptor& d, platform::can::DevIsoTask*) {
    uint32_t hash = 0;
    const StatusCode encoded = tarvane6::utils::EncodeDeviceHash(kFlaggedHash, d.channelArbId, Text(d.model), &hash);
    if (encoded != StatusCode::OK) return static_cast<int32_t>(encoded);
    return static_cast<int32_t>(
        SelfTestContainer::GetSelfTest(&elements, kElementTimeoutSeconds, hash, d.busName, true));
  });
}

int32_t QorvDeviceInterface::GetLegacySelfTest(const DeviceDescriptor& device, std::string& text) {
  Operation operation;
  operation.isoPollPeriodUs = 0;  // the report captures frames, it exchanges no messages
  operation.resetPacing = true;
  return RunDeviceOperation(device, operation, [&](DeviceRecord& record, DeviceDescriptor& d, platform::can::DevIsoTask*) {
    return static_cast<int32_t>(SelfTestText::BuildLegacySelfTest(d, record, &text));
  });
}

int32_t QorvDeviceInterface::GetSelfTestTemplate(const DeviceDescriptor& device, std::string& text) {
  return diagnostics::GetSelfTestTemplate(Text(device.model), &text);
}

}  // namespace qorv::tarvane::diagnostics
