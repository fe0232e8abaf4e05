// The diagnostics protocol over the TCP server: the copy of the device list
// that the server thread publishes, the shutdown route's flags and event, and
// the four long-running workers of the plot and control routes, which run
// from the server's creation on.
//
// The request parser and the routes are not built yet: every request is
// answered with the body "{}", and the workers idle.
#pragma once

#include <atomic>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

#include "core/abstract_threaded_task.hpp"
#include "core/os/manual_event.hpp"
#include "diagnostics/device_interface.hpp"
#include "diagnostics/tcp_server.hpp"

namespace qorv::tarvane::diagnostics {

class JsonServer final : public networking::TCPServer {
 public:
  // Starts the four workers.
  explicit JsonServer(QorvDeviceInterface* devices);
  ~JsonServer();

  // Replaces the device list and the bus utilisation.
  void PublishDevices(const std::vector<QorvDeviceInterface::DeviceDescriptor>& devices, double busUtilisation);
  // Makes the "shutdown" route available.
  void EnableEarlyShutdown() { earlyShutdownEnabled_.store(true); }
  // Whether the "shutdown" route has fired.
  bool IsShutdownRequested() const { return shutdownRequested_.load(); }
  // Signals the shutdown event, which long operations of the routes watch.
  void SignalShutdown() { shutdownEvent_.Signal(); }
  // Stops the workers, in this order: control, plot sampler, legacy control, legacy plot.
  void StopWorkers();

 private:
  class Worker final : public threading::AbstractThreadedTask {
   public:
    explicit Worker(std::string_view name);
    ~Worker() { StopThread(); }
    void Stop() { StopThread(); }
  };

  void OnRequest(const char* data, int length, std::ostringstream& body, bool& send,
                 HttpRequestState& state) override;

  std::recursive_mutex listLock_;
  std::vector<QorvDeviceInterface::DeviceDescriptor> devices_;
  double busUtilisation_ = -1.0;
  threading::ManualEvent shutdownEvent_;
  std::atomic<bool> earlyShutdownEnabled_{false};
  std::atomic<bool> shutdownRequested_{false};
  Worker controlWorker_{"tarvane-ctrl"};
  Worker plotSampler_{"tarvane-plot"};
  Worker legacyControlWorker_{"tarvane-lctrl"};
  Worker legacyPlot_{"tarvane-lplot"};
  QorvDeviceInterface* deviceInterface_;
};

}  // namespace qorv::tarvane::diagnostics
