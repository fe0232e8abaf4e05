/*
 * Answers the self-test routes of one device, each returning a status beside what it puts in the
 * reply. The element routes read through QorvDeviceInterface and pass the elements to
 * DeviceDetails or AddSelfTestRows. The decorated rows and the page template belong together: the
 * rows are keyed by the names and decimal ids that stand as placeholders in the template.
 */
#include "diagnostics/selftest_routes.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "core/transport_factory.hpp"
#include "core/version.hpp"
#include "diagnostics/selftest/selftest_pages.hpp"
#include "diagnostics/selftest_elements.hpp"
#include "tarvane/platform_can.hpp"
#include "tarvane/status_code.hpp"
#include "tarvane/unmanaged.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

// strnlen stops at the array's end, so a field that fills all 64 bytes without a terminator is
// still read within bounds.
std::string Text(const char (&field)[64]) { return std::string(field, strnlen(field, sizeof field)); }

// The library version word as "major.minor.patch".
std::string TarvaneVersionText() {
  // One byte per part, bits above 23 dropped: 0x00020A05 gives "2.10.5".
  const auto version = static_cast<uint32_t>(unmanaged::GetTarvaneVersion());
  return std::to_string((version >> 16) & 0xFF) + "." + std::to_string((version >> 8) & 0xFF) + "." +
         std::to_string(version & 0xFF);
}

uint32_t NetworkTypeOf(const QorvDeviceInterface::DeviceDescriptor& device) {
  return static_cast<uint32_t>(platform::can::CANbus_GetNetworkType(device.busName));
}

}  // namespace

std::string CanBusInfoText(const char* bus) {
  const platform::BuildIdentity build = platform::ActiveTransport().Identity();
  // Tested first, so a simulated or replayed device is answered without an adapter lookup.
  if (build.isSimulation || build.isReplay) return "This device is simulated on the default CAN Bus";
  const std::string adapter = platform::can::GetNexivoDevName(bus);
  if (adapter.empty()) return "This device is on a non-Nexivo CAN Bus";
  return "This device is connected to Nexivo \"" + adapter + "\" (" + bus + ")";
}

int DeviceInformationRoute(QorvDeviceInterface& devices, const QorvDeviceInterface::DeviceDescriptor& device,
                           nlohmann::json& reply) {
  std::vector<SelfTestElement> elements;
  const int status = devices.ReadSelfTestElements(device, elements);
  reply["DeviceDetails"] = DeviceDetails(elements, NetworkTypeOf(device));
  return status;
}

int DecoratedSelfTestRoute(QorvDeviceInterface& devices, const QorvDeviceInterface::DeviceDescriptor& device,
                           nlohmann::json& reply) {
  std::vector<SelfTestElement> elements;
  const int read = devices.ReadSelfTestElements(device, elements);
  if (read != StatusCode::OK) {
    reply["SelfTest"] = nullptr;
    return read;
  }
  NamedSelfTestTexts texts;
  texts.deviceName = Text(device.name);
  texts.canBusInfo = CanBusInfoText(device.busName);
  texts.buildInfo = std::string("Build: ") + version::kBuildDateTime;
  texts.firmwareVersion = Text(device.firmwareVersion);
  texts.tarvaneVersion = TarvaneVersionText();
  texts.serialNo = Text(device.serialNumber);
  // Plain json sorts its keys as text, so the named rows lose their order here and "1000" comes
  // before "833".
  nlohmann::json rows = NamedSelfTestRows(texts);
  const int status = AddSelfTestRows(elements, NetworkTypeOf(device), rows);
  // Stored even if a lookup failure cut the walk short: the named rows and those added so far go
  // out with the failing status.
  reply["SelfTest"] = std::move(rows);
  return status;
}

int SelfTestTemplateRoute(const QorvDeviceInterface::DeviceDescriptor& device, nlohmann::json& reply) {
  std::string page;
  const int status = QorvDeviceInterface::GetSelfTestTemplate(device, page);
  reply["SelfTestTemplate"] = std::move(page);
  return status;
}

int SelfTestRoute(QorvDeviceInterface& devices, const QorvDeviceInterface::DeviceDescriptor& device,
                  nlohmann::json& reply) {
  if (device.supportsDecoratedSelfTest) return StatusCode::OnlySupportedInWendleX;
  std::string text;
  const int status = devices.GetLegacySelfTest(device, text);
  // Stored whatever the status, unlike the null of a failed decorated read.
  reply["SelfTest"] = std::move(text);
  return status;
}

}  // namespace qorv::tarvane::diagnostics
