// The diagnostics server's device interface: the discovery of devices on the
// buses and the list of the devices found, with the bus-poll thread (20 ms)
// that runs from the server's creation until StopPollThread.
//
// Discovery is not built yet: the scan finds no device, the list stays empty
// and the bus-poll thread idles.
#pragma once

#include <cstddef>
#include <vector>

#include "core/abstract_threaded_task.hpp"
#include "core/os/manual_event.hpp"
#include "diagnostics/can_device_interface.hpp"

namespace qorv::tarvane::diagnostics {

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
  // Stops and joins the bus-poll thread; any number of times.
  void StopPollThread();

 private:
  class BusPoll final : public threading::AbstractThreadedTask {
   public:
    BusPoll();
    ~BusPoll() { StopThread(); }
    void Stop() { StopThread(); }
  };

  BusPoll busPoll_;
};

}  // namespace qorv::tarvane::diagnostics
