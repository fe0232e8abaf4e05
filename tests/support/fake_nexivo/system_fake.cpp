/*
 * Hands out one scripted USB bus for the whole process, both to tests directly and to the
 * transport code through SystemUsbIo, so an adapter added on one side is seen on the other.
 */
#include "tests/support/fake_nexivo/system_fake.hpp"

#include "transport/usb/discovery.hpp"

namespace qorv::tarvane {
namespace testing {

FakeUsbIo& SystemFakeUsbIo() {
  static FakeUsbIo io;
  return io;
}

platform::can::UsbDeviceInfo SystemAdapterInfo(const std::string& path, const std::string& serial,
                                               const std::string& name) {
  platform::can::NexivoUsbMatch match;
  // The settings are read at each call, so a description built before they change keeps the old
  // ids.
  platform::can::ParseDiscoverySettings(platform::can::CurrentDiscoverySettings(), match);
  platform::can::UsbDeviceInfo info = FakeAdapter::DefaultInfo(path);
  if (!match.ids.empty()) {
    info.vendorId = match.ids.front().first;
    info.productId = match.ids.front().second;
  }
  info.bcdDevice = 0x2400;
  info.product = "Nexivo CANbus " + name;
  info.serialNumber = "A-" + serial + "-" + name;
  // The CAN interface: the one of the number set, else the lower vendor-specific one.
  const uint8_t can = match.canInterface.value_or(info.interfaces.front().number);
  // A number that matches no interface leaves the descriptions as DefaultInfo gave them.
  for (auto& interface : info.interfaces) {
    if (interface.number == can) interface.description = info.product;
  }
  return info;
}

}  // namespace testing

namespace platform::can {

UsbIo& SystemUsbIo() { return testing::SystemFakeUsbIo(); }

}  // namespace platform::can
}  // namespace qorv::tarvane
