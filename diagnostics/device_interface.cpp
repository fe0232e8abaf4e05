#include "diagnostics/device_interface.hpp"

namespace qorv::tarvane::diagnostics {

QorvDeviceInterface::BusPoll::BusPoll() {
  name_ = "tarvane-buspoll";
  periodMs_ = 20;
  StartThread();
}

QorvDeviceInterface::QorvDeviceInterface() = default;

size_t QorvDeviceInterface::GetNumberOfDevices(const threading::ManualEvent&) { return 0; }

std::vector<QorvDeviceInterface::DeviceDescriptor> QorvDeviceInterface::GetDeviceList() { return {}; }

void QorvDeviceInterface::StopPollThread() { busPoll_.Stop(); }

}  // namespace qorv::tarvane::diagnostics
