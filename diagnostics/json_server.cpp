#include "diagnostics/json_server.hpp"

namespace qorv::tarvane::diagnostics {

JsonServer::Worker::Worker(std::string_view name) {
  name_ = name;
  periodMs_ = 10;
  StartThread();
}

JsonServer::JsonServer(QorvDeviceInterface* devices) : deviceInterface_(devices) {}

JsonServer::~JsonServer() {
  Stop();
  WaitForThreads(1000);
}

void JsonServer::PublishDevices(const std::vector<QorvDeviceInterface::DeviceDescriptor>& devices,
                                double busUtilisation) {
  std::lock_guard guard(listLock_);
  devices_ = devices;
  busUtilisation_ = busUtilisation;
}

void JsonServer::StopWorkers() {
  controlWorker_.Stop();
  plotSampler_.Stop();
  legacyControlWorker_.Stop();
  legacyPlot_.Stop();
}

void JsonServer::OnRequest(const char*, int, std::ostringstream& body, bool& send, HttpRequestState&) {
  body << "{}";
  send = true;
}

}  // namespace qorv::tarvane::diagnostics
