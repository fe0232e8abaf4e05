/*
 * Answers diagnostics HTTP requests with JSON documents. OnRequest parses the bytes into a
 * DiagRequest, DispatchBusRoute serves the actions that need no listed device, and what it does
 * not take goes on to DispatchDeviceRoute, which looks the device up first. The routes write into
 * one root object and return a status, which OnRequest adds last under "GeneralReturn". The device
 * list is shared with the thread that publishes it: listLock_ guards it, and the request paths
 * work on copies. A shutdown request takes effect only in OnReplySent.
 */
#include "diagnostics/json_server.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/convert.h"
#include "diagnostics/bus_routes.hpp"
#include "diagnostics/config_routes.hpp"
#include "diagnostics/control_descriptions.hpp"
#include "diagnostics/firmware_routes.hpp"
#include "diagnostics/identity_routes.hpp"
#include "diagnostics/selftest_routes.hpp"
#include "diagnostics/signal_routes.hpp"
#include "diagnostics/tool_route.hpp"
#include "tarvane/platform_can.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

using nlohmann::json;

// strnlen bounds the read, so a field filled to its last byte without a terminating zero still
// gives a string of at most `capacity` characters.
std::string Text(const char* field, size_t capacity) { return std::string(field, strnlen(field, capacity)); }

// Takes the capacity from the array type, so the bound cannot differ from the field's real size.
template <size_t N>
std::string Text(const char (&field)[N]) {
  return Text(field, N);
}

}  // namespace

// The pointer is kept, not owned. The device routes dereference it without a check, so it must be
// valid for as long as requests are served.
JsonServer::JsonServer(QorvDeviceInterface* devices) : deviceInterface_(devices) {}

// Stopping and waiting happen in the body because client threads call the OnRequest override and
// use the members; once the body ends, the members are destroyed and the override is gone.
JsonServer::~JsonServer() {
  Stop();
  WaitForThreads(1000);
}

// The list and the utilisation change under one lock, so GetDevices reports a pair from the same
// publication. A publication also replaces whatever UpdateDevice wrote into the old list.
void JsonServer::PublishDevices(const std::vector<DeviceDescriptor>& devices, double busUtilisation) {
  std::lock_guard guard(listLock_);
  if (devices.empty()) {
    std::vector<DeviceDescriptor>().swap(devices_);  // gives its memory back
  } else {
    devices_ = devices;
  }
  busUtilisation_ = busUtilisation;
}

void JsonServer::StopWorkers() {
  controlWorker_.Stop();
  plotSampler_.Stop();
  legacyControlWorker_.Stop();
  legacyPlot_.Stop();
}

namespace {

// A listed device's number (bits 0-5 of its id) against the request's id
// taken as an 8-bit value: 260 names device 4, 68 none.
bool SameDeviceNumber(const DeviceDescriptor& device, int id) {
  return (device.deviceArbId & 0x3F) == static_cast<uint8_t>(id);
}

}  // namespace

// Copies under the lock, so the caller can run a long device operation without holding listLock_;
// a pointer into devices_ would dangle after the next PublishDevices. `found` may be null when
// only presence matters, and it is left untouched when nothing matches.
bool JsonServer::FindDevice(const std::string& model, const std::string& busName, int id, DeviceDescriptor* found) {
  std::lock_guard guard(listLock_);
  for (const DeviceDescriptor& device : devices_) {
    if (SameDeviceNumber(device, id) && Text(device.model) == model &&
        Text(device.busName) == busName) {
      if (found != nullptr) *found = device;
      return true;
    }
  }
  return false;
}

// The key is the identity from the request, not the one in `descriptor`, which may already carry a
// new number. If a publication has dropped the device meanwhile, nothing is written and the result
// is false.
bool JsonServer::UpdateDevice(const std::string& model, const std::string& busName, int id,
                              const DeviceDescriptor& descriptor) {
  std::lock_guard guard(listLock_);
  for (DeviceDescriptor& device : devices_) {
    if (SameDeviceNumber(device, id) && Text(device.model) == model &&
        Text(device.busName) == busName) {
      device = descriptor;
      return true;
    }
  }
  return false;
}

void JsonServer::OnReplySent(HttpRequestState& state) {
  if (!state.shutdownAfterReply) return;
  // Cleared first, so a later reply on the same connection does not fire again. The flag is stored
  // before the event is signalled, so a thread woken by the event already finds
  // IsShutdownRequested true.
  state.shutdownAfterReply = false;
  shutdownRequested_.store(true);
  SignalShutdown();
}

void JsonServer::OnRequest(const char* data, int length, std::ostringstream& body, bool& send,
                           HttpRequestState& state) {
  const HttpParseOutcome outcome = ParseHttp(data, length, state);
  json root = json::object();
  json general = json::object();
  send = true;
  if (outcome.error) {
    general["Device"] = "";
    general["Action"] = "";
    general["ID"] = "";
    general["Error"] = static_cast<int>(StatusCode::CorruptedPOST);
    general["ErrorMessage"] = state.errorText;
    root["GeneralReturn"] = general;
    body << root.dump(-1, ' ', false, json::error_handler_t::replace);
    return;
  }
  // The parse so far stays in `state`, which the next chunk continues; until the request is whole
  // nothing is written to `body`.
  if (outcome.moreData) {
    send = false;
    return;
  }
  if (outcome.postComplete) {
    general["POSTResponse"] = state.query;
  }

  DiagRequest request;
  request.parameters = SplitQuery(state.query);
  // A parameter that is absent reads as an empty string. For the id this means strtoll yields 0,
  // so a request without an id, or with a non-numeric one, addresses device number 0.
  const auto parameter = [&](const char* name) {
    const auto found = request.parameters.find(name);
    return found != request.parameters.end() ? found->second : std::string();
  };
  request.action = parameter("action");
  request.busName = parameter("canbus");
  request.model = parameter("model");
  // Read as a 32-bit strtol reads it: the number is read as a 64-bit one and
  // clamped to the 32-bit range, so that beyond it the id stays at the nearest
  // limit instead of wrapping onto its low 32 bits (4294967300 and -4294967292
  // would both be 4). FindDevice then matches the id's low byte against the
  // device numbers (0 to 63): INT32_MAX's low byte, 0xFF, names no device;
  // INT32_MIN's, 0x00, names device 0.
  request.id = SaturateInt<int32_t>(std::strtoll(parameter("id").c_str(), nullptr, 10));
  // `root` lives only for this call, so a route must not keep the pointer.
  request.reply = &root;
  request.postComplete = outcome.postComplete;
  request.connection = &state;
  general["Action"] = request.action;
  general["CANbus"] = request.busName;
  general["Model"] = request.model;
  general["ID"] = request.id;

  int status;
  try {
    // Only JSON errors become a status here; other exceptions leave OnRequest. Members a route
    // added before it threw stay in the answer, next to the InternalError status.
    status = DispatchBusRoute(request);
  } catch (const json::exception&) {
    status = StatusCode::InternalError;
  }
  // A finished upload's buffer is given back, so an idle connection holds none.
  if (outcome.postComplete) std::vector<uint8_t>().swap(state.payload);
  general["Error"] = status;
  general["ErrorMessage"] = StatusCode(status).GetDescription();
  root["GeneralReturn"] = general;
  // Names from devices or the query may hold bytes that are not UTF-8. With the default handler
  // dump would throw on them, and this call is outside the try block.
  body << root.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The first matching action wins and the device list is not consulted before the last line. While
// early shutdown is disabled, "shutdown" falls through to the device dispatch like an unknown
// action.
int JsonServer::DispatchBusRoute(DiagRequest& request) {
  if (request.action == "getdevices") return GetDevices(request);
  if (request.action == "initcan") return StatusCode::OK;
  json& reply = *request.reply;
  if (request.action == "getversion") {
    // Built afresh: the client threads are not joined at unload, so they read
    // none of the library's statics that the unload destroys.
    return GetVersionRoute(UploadDirectoryPath(), reply);
  }
  if (request.action == "getwendlexindex") return GetWendlexIndexRoute(reply);
  if (request.action == "getcommonsignals") return GetCommonSignalsRoute(reply);
  if (request.action == "getcanbusstats") return GetBusStatsRoute(request.busName, reply);
  if (request.action == "getnexivcachedinfo") return GetAdapterInfoRoute(request.busName, reply);
  if (request.action == "enablelog") return EnableLogRoute(request.parameters, reply);
  if (request.action == "disablelog") return DisableLogRoute();
  if (request.action == "runnexiv") return RunToolRoute(request.parameters, reply);
  if (request.action == "auklin2workaround") return BroadcastWorkaroundRoute(request.parameters);
  if (request.action == "shutdown" && earlyShutdownEnabled_.load()) {
    // The process ends only once this answer is on its way: ending it now
    // would close the connection before the answer was sent.
    if (request.connection != nullptr) request.connection->shutdownAfterReply = true;
    return StatusCode::OK;
  }
  return DispatchDeviceRoute(request);
}

int JsonServer::DispatchDeviceRoute(DiagRequest& request) {
  DeviceDescriptor device;
  // The lookup comes before the action is examined, so an unknown action gives NodeIsInvalid for
  // an unlisted device and InvalidTask only for a listed one.
  if (!FindDevice(request.model, request.busName, request.id, &device)) return StatusCode::NodeIsInvalid;
  const auto parameter = [&](const char* name) {
    const auto found = request.parameters.find(name);
    return found != request.parameters.end() ? found->second : std::string();
  };
  json& reply = *request.reply;
  const std::string& action = request.action;
  if (action == "blink") return deviceInterface_->BlinkDevice(device);
  if (action == "setid") {
    const unsigned long long parsed = std::strtoull(parameter("newid").c_str(), nullptr, 10);
    // The reply shows the parsed number, not the clamped one: for "4294967297" it holds 4294967297
    // while the device call gets UINT32_MAX, where a plain cast would have given 1.
    reply["NewID"] = parsed;
    // A number beyond 32 bits stays beyond every valid id instead of wrapping onto one.
    const uint32_t newId = parsed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(parsed);
    const int status = deviceInterface_->AssignDeviceID(device, newId);
    // Written back whatever the status, so the list holds the descriptor as the call left it. The
    // old id from the request still finds the entry.
    UpdateDevice(request.model, request.busName, request.id, device);
    return status;
  }
  if (action == "setname") {
    const std::string name = parameter("newname");
    reply["NewName"] = name;
    const int status = deviceInterface_->SaveDeviceName(device, name);
    UpdateDevice(request.model, request.busName, request.id, device);
    return status;
  }
  if (action == "fieldupgrade" || action == "progress") {
    // The shutdown event goes along so that a long upgrade can notice that the process is ending.
    return FirmwareRoute(request, *deviceInterface_, device, shutdownEvent_);
  }
  if (action == "entercal") return deviceInterface_->EnterCalibration(device);
  if (action == "factorydef") return deviceInterface_->FactoryDefault(device);
  if (action == "selftest") return SelfTestRoute(*deviceInterface_, device, reply);
  if (action == "decoratedselftesttemplate") return SelfTestTemplateRoute(device, reply);
  if (action == "decoratedselftest") return DecoratedSelfTestRoute(*deviceInterface_, device, reply);
  if (action == "deviceinformation") return DeviceInformationRoute(*deviceInterface_, device, reply);
  if (action == "calmountpose") return CalibrateMountPoseRoute(request.busName, device);
  if (action == "getsignals") return GetSignalsRoute(device, reply);
  if (action == "getsignalvalue") return GetSignalValueRoute(request.parameters, device, reply);
  if (action == "forceresetupdatefreq") return ResetUpdateFrequenciesRoute(device);
  if (action == "getconfig") return GetConfigRoute(*deviceInterface_, device, request.model, ConfigForm::kDocument, reply);
  if (action == "getconfigv2") {
    return GetConfigRoute(*deviceInterface_, device, request.model, ConfigForm::kDescription, reply);
  }
  if (action == "setconfig" || action == "setconfigv2") {
    // The connection is handed over only when this request completed a POST; otherwise the route
    // gets null and cannot mistake the connection's state for an uploaded payload.
    HttpRequestState* post = request.postComplete ? request.connection : nullptr;
    const ConfigForm form = action == "setconfig" ? ConfigForm::kDocument : ConfigForm::kDescription;
    return SetConfigRoute(*deviceInterface_, device, request.model, request.parameters, post, form, reply);
  }
  if (action == "controlv2") return controlWorker_.HandleControlRequest(device, request.parameters);
  if (action == "control") return legacyControlWorker_.HandleControlRequest(device, request.parameters);
  if (action == "getcontrols") return GetControlsDescription(Text(device.model), reply);
  if (action == "plotzel") return plotSampler_.HandlePlotRequest(device, request.parameters, reply);
  if (action == "plot") return legacyPlot_.HandlePlotRequest(device, request.parameters, reply);
  return StatusCode::InvalidTask;  // no route serves this action
}

int JsonServer::GetDevices(DiagRequest& request) {
  std::vector<DeviceDescriptor> devices;
  double busUtilisation;
  {
    // The lock covers just the copy. Building the JSON, with a platform call for each device, then
    // does not hold up PublishDevices or other lookups.
    std::lock_guard guard(listLock_);
    devices = devices_;
    busUtilisation = busUtilisation_;
  }
  json& reply = *request.reply;
  // Stays at the initial -1.0 until the first publication.
  reply["BusUtilPerc"] = busUtilisation;
  reply["DeviceArray"] = json::array();
  for (const DeviceDescriptor& device : devices) {
    json entry = json::object();
    entry["Name"] = Text(device.name);
    entry["Model"] = Text(device.model);
    entry["CANbus"] = Text(device.busName);
    entry["NexivoDevName"] = platform::can::GetNexivoDevName(Text(device.busName).c_str());
    // The low six bits are the device number, the same bits that a later request's id is matched
    // against.
    entry["ID"] = static_cast<unsigned>(device.deviceArbId & 0x3F);
    entry["CurrentVers"] = Text(device.firmwareVersion);
    entry["Compliancy"] = static_cast<unsigned>(device.compliancy);
    entry["HardwareRev"] = Text(device.hardwareRev);
    entry["Vendor"] = Text(device.vendor);
    entry["BootloaderRev"] = Text(device.bootloaderRev);
    entry["ManDate"] = Text(device.manufactureDate);
    entry["SoftStatus"] = Text(device.softStatus);
    entry["SerialNo"] = Text(device.serialNumber);
    entry["SupportsConfigs"] = device.supportsConfigs;
    entry["SupportsControl_v2"] = device.supportsControlV2;
    entry["SupportsDecoratedSelfTest"] = device.supportsDecoratedSelfTest;
    reply["DeviceArray"].push_back(std::move(entry));
  }
  return StatusCode::OK;
}

}  // namespace qorv::tarvane::diagnostics
