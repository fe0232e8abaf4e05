#include "diagnostics/device_interface.hpp"

namespace qorv::tarvane::diagnostics {

QorvDeviceInterface::BusPoll::BusPoll() {
  name_ = "tarvane-buspoll";
  periodMs_ = 20;
  StartThread();
}

QorvDeviceInterface::QorvDeviceInterface() = default;

size_t QorvDeviceInterface::GetNumberOfDevices(const threading::ManualEvent&) { return 0; }

std::vector<QorvDeviceInterface::DeviceDescriptor> QorvDeviceInterface::GetDeviceList() {
  std::lock_guard guard(lock_);
  return devices_;
}

void QorvDeviceInterface::ReleaseDeviceList() {
  std::lock_guard guard(lock_);
  std::vector<DeviceDescriptor>().swap(devices_);
}

void QorvDeviceInterface::StopPollThread() { busPoll_.Stop(); }

namespace testing {

void ReplaceDeviceList(QorvDeviceInterface& devices, std::vector<CANDeviceInterface::DeviceDescriptor> list) {
  std::lock_guard guard(devices.lock_);
  devices.devices_ = std::move(list);
}

}  // namespace testing

}  // namespace qorv::tarvane::diagnostics
