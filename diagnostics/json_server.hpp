// The diagnostics protocol over the TCP server: each request is parsed (a GET,
// or a POST whose Base64 payload between "$@$" markers may span several
// chunks), its URL-decoded query split into parameters and dispatched by its
// "action" to a bus route or, for a device of the published list, to a device
// route. The answer is a JSON document whose "GeneralReturn" echoes the request
// with its status; it is written compactly, members sorted by name, UTF-8 not
// escaped, invalid UTF-8 replaced by U+FFFD.
//
// The server keeps the copy of the device list that the server thread
// publishes, the shutdown route's flags and event, and the four long-running
// workers of the plot and control routes, which run from its creation on.
//
// The bus routes, and the identity, self-test, signal-list, config, firmware
// upgrade, control and plot routes of a listed device are served.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/abstract_threaded_task.hpp"
#include "core/os/manual_event.hpp"
#include "diagnostics/control_routes.hpp"
#include "diagnostics/device_interface.hpp"
#include "diagnostics/http_request_parse.hpp"
#include "diagnostics/plot_routes.hpp"
#include "diagnostics/request_support.hpp"
#include "diagnostics/tcp_server.hpp"

namespace qorv::tarvane::diagnostics {

using DeviceDescriptor = QorvDeviceInterface::DeviceDescriptor;

// One parsed request, as the routes get it.
struct DiagRequest {
  std::string action;
  ParamMap parameters;
  nlohmann::json* reply = nullptr;  // the root object
  std::string busName;
  std::string model;
  int id = 0;
  bool postComplete = false;
  HttpRequestState* connection = nullptr;
};

class JsonServer final : public networking::TCPServer {
 public:
  // Starts the four workers.
  explicit JsonServer(QorvDeviceInterface* devices);
  ~JsonServer();

  // Replaces the device list and the bus utilisation.
  void PublishDevices(const std::vector<DeviceDescriptor>& devices, double busUtilisation);
  // Makes the "shutdown" route available.
  void EnableEarlyShutdown() { earlyShutdownEnabled_.store(true); }
  // Whether the "shutdown" route has fired.
  bool IsShutdownRequested() const { return shutdownRequested_.load(); }
  // Signals the shutdown event, which long operations of the routes watch.
  void SignalShutdown() { shutdownEvent_.Signal(); }
  // Stops the workers, in this order: control, plot sampler, legacy control, legacy plot.
  void StopWorkers();

  // The first device of the list with that device number (id as 8 bits), model
  // and bus, copied out.
  bool FindDevice(const std::string& model, const std::string& busName, int id, DeviceDescriptor* found);
  // The same match, overwritten with the given descriptor.
  bool UpdateDevice(const std::string& model, const std::string& busName, int id, const DeviceDescriptor& descriptor);

 private:
  void OnRequest(const char* data, int length, std::ostringstream& body, bool& send,
                 HttpRequestState& state) override;
  void OnReplySent(HttpRequestState& state) override;
  int DispatchBusRoute(DiagRequest& request);
  int DispatchDeviceRoute(DiagRequest& request);
  int GetDevices(DiagRequest& request);

  std::recursive_mutex listLock_;
  std::vector<DeviceDescriptor> devices_;
  double busUtilisation_ = -1.0;
  threading::ManualEvent shutdownEvent_;
  std::atomic<bool> earlyShutdownEnabled_{false};
  std::atomic<bool> shutdownRequested_{false};
  ControlV2Worker controlWorker_;
  PlotSampler plotSampler_;
  LegacyControlWorker legacyControlWorker_;
  LegacyPlot legacyPlot_;
  QorvDeviceInterface* deviceInterface_;
};


}  // namespace qorv::tarvane::diagnostics
