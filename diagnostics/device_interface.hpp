// The diagnostics server's device interface: the discovery of devices on the
// buses and the list of the devices found, with the bus-poll thread (20 ms)
// that runs from the server's creation until StopPollThread.
//
// Discovery is not built yet: the scan finds no device, the list holds only
// what was put there with testing::ReplaceDeviceList, and the bus-poll thread
// idles.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "core/abstract_threaded_task.hpp"
#include "core/os/manual_event.hpp"
#include "diagnostics/can_device_interface.hpp"

namespace qorv::tarvane::diagnostics {

class QorvDeviceInterface;

namespace testing {
// Replaces the interface's device list, for tests of the routes that read it.
void ReplaceDeviceList(QorvDeviceInterface& devices, std::vector<CANDeviceInterface::DeviceDescriptor> list);
}  // namespace testing

class QorvDeviceInterface {
 public:
  using DeviceDescriptor = CANDeviceInterface::DeviceDescriptor;

  // Starts the bus-poll thread.
  QorvDeviceInterface();
  QorvDeviceInterface(const QorvDeviceInterface&) = delete;
  QorvDeviceInterface& operator=(const QorvDeviceInterface&) = delete;

  // One discovery poll, which ends early once `stop` is signalled: the number
  // of devices found.
  size_t GetNumberOfDevices(const threading::ManualEvent& stop);
  // The devices found so far.
  std::vector<DeviceDescriptor> GetDeviceList();
  // Forgets every device and gives the list's memory back.
  void ReleaseDeviceList();
  // Stops and joins the bus-poll thread; any number of times.
  void StopPollThread();

 private:
  class BusPoll final : public threading::AbstractThreadedTask {
   public:
    BusPoll();
    ~BusPoll() { StopThread(); }
    void Stop() { StopThread(); }
  };

  friend void testing::ReplaceDeviceList(QorvDeviceInterface&, std::vector<DeviceDescriptor>);

  BusPoll busPoll_;
  std::mutex lock_;
  std::vector<DeviceDescriptor> devices_;
};

}  // namespace qorv::tarvane::diagnostics
