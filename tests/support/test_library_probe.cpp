// The probe of the tests' library. libtarvane_testlib.so is tarvane_common with
// the loopback transport, loaded by tests with dlopen as a robot program loads
// a product library; a test reaches inside it only through these C functions.
//
// Tracing (tarvane_probe_trace_unload) writes one line to standard error per
// event of the unload, in the order they happen:
//   "unload: <step>: <threads>" after each step of the library's unload, with
//       the names of the process's threads but the main one, sorted and
//       separated by blanks ("detach" has no thread list: the diagnostics
//       thread ends there on its own, at its next tick; nor has
//       "config document <device>", when that document is destroyed);
//   "unload: later objects" / "unload: earlier objects" when what the test
//       initialisers built after / before StartLibrary is destroyed;
//   "unload: log session released" when the logger drops the probe's session;
//   "timer: begin <ms>", "timer: end <ms>", "timer: throttling <version>
//       <control> <state> <accepted|refused>" for each timer request.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/error_report.hpp"
#include "core/network_state_manager.hpp"
#include "core/os/timer_resolution.hpp"
#include "core/time_source.hpp"
#include "core/startup.hpp"
#include "diagnostics/diagnostics_server.hpp"
#include "logger/can_logger.hpp"
#include "tarvane/export.h"
#include "tarvane/platform_can.hpp"
#include "tests/support/core_instruments.hpp"
#include "tests/support/fake_devices/fake_devices.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/process_state.hpp"
#include "tests/support/tool_route_instruments.hpp"
#include "tests/support/timer_request_text.hpp"

namespace {

namespace os = qorv::tarvane::os;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::testing::FakeDevicePopulation;

std::atomic<bool> g_tracing{false};

// The fake devices of each bus, from the first tarvane_probe_add_fake_devices
// on until the library is unloaded.
std::mutex& FakeDevicesLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, std::unique_ptr<FakeDevicePopulation>>& FakeDevices() {
  static std::map<std::string, std::unique_ptr<FakeDevicePopulation>> populations;
  return populations;
}

void Line(const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The names of the threads of the process that named themselves (every
// thread of the library does; a sanitizer's helper keeps the main thread's
// name), sorted.
std::string OtherThreads() {
  std::vector<std::string> names = qorv::tarvane::testing::ThreadsNotNamedLikeMain();
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

// "<what>:" and the threads, if any.
std::string WithThreads(const std::string& what) {
  const std::string threads = OtherThreads();
  return what + ":" + (threads.empty() ? "" : " " + threads);
}

// The destruction of a config document is told without threads: it runs while
// the diagnostics thread may still be ending after "detach".
void OnUnloadStep(const char* step) {
  const std::string name = step;
  const bool withoutThreads = name == "detach" || name.rfind("config document ", 0) == 0;
  Line("unload: " + (withoutThreads ? name : WithThreads(name)));
}

void OnTimerRequest(const os::TimerRequest& request) { Line("timer: " + qorv::tarvane::testing::TimerRequestText(request)); }

// What a test initialiser builds: it notes its own destruction.
struct Marker {
  const char* what;
  ~Marker() {
    if (g_tracing.load()) Line(std::string("unload: ") + what);
  }
};

class ProbeLogSession final : public qorv::tarvane::platform::can::BaseLogSession {
 public:
  ~ProbeLogSession() override {
    if (g_tracing.load()) Line("unload: log session released");
  }
  int32_t QueueUserSignal(const qorv::tarvane::platform::can::UserSignalRecord&) override {
    records_.fetch_add(1);
    return 0;
  }
  static inline std::atomic<uint64_t> records_{0};
};

}  // namespace

namespace qorv::tarvane::runtime::testing {

void EarlierLoadInitialiser() { static Marker marker{"earlier objects"}; }
void LaterLoadInitialiser() { static Marker marker{"later objects"}; }

}  // namespace qorv::tarvane::runtime::testing

extern "C" {

// A loopback bus of that name, registered with the transport engine (so the
// bus list holds it). 0.
TARVANE_API int tarvane_probe_add_bus(const char* name) {
  LoopbackTransport::Get().Bus(name);
  return qorv::tarvane::platform::can::RegisterCANbus(name, false);
}

// Puts the devices of a scenario ("one", "same-number", "ten", "bootloader", "identity";
// FakeDevicePopulation::AddPreset) on the bus's wire and registers the bus:
// the number of devices added, 0 for an unknown scenario.
TARVANE_API int tarvane_probe_add_fake_devices(const char* bus, const char* preset) {
  if (bus == nullptr || preset == nullptr) return -1;
  std::lock_guard guard(FakeDevicesLock());
  std::unique_ptr<FakeDevicePopulation>& population = FakeDevices()[bus];
  if (!population) population = std::make_unique<FakeDevicePopulation>(bus);
  const size_t added = population->AddPreset(preset);
  qorv::tarvane::platform::can::RegisterCANbus(bus, false);
  return static_cast<int>(added);
}

// The temporary number each fake device of the bus holds, in the order they
// were added, blank-separated (-1: none).
TARVANE_API const char* tarvane_probe_fake_device_numbers(const char* bus) {
  static std::string text;
  std::lock_guard guard(FakeDevicesLock());
  text.clear();
  const auto found = FakeDevices().find(bus != nullptr ? bus : "");
  if (found == FakeDevices().end()) return text.c_str();
  for (size_t i = 0; i < found->second->Size(); ++i) {
    text += (i == 0 ? "" : " ") + std::to_string((*found->second)[i].TempNumber());
  }
  return text.c_str();
}

// Scripts the reply of every fake device of the bus with that device number
// to a service (sub below 0) or to the requests of a service with that second
// byte: the bytes after the positive reply byte, as hexadecimal text, or
// "silent" for none, or "refuse" and a hexadecimal code for the negative reply
// 7F <service> <code>; "delay<ms>:" before any of them answers that much later.
// The number of devices scripted.
TARVANE_API int tarvane_probe_fake_service(const char* bus, int number, int service, int sub, const char* hex) {
  if (bus == nullptr || hex == nullptr) return -1;
  qorv::tarvane::testing::ServiceReply reply;
  std::string text = hex;
  if (text.rfind("delay", 0) == 0 && text.find(':') != std::string::npos) {
    reply.delayMs = std::atoi(text.c_str() + 5);
    text.erase(0, text.find(':') + 1);
  }
  if (text.rfind("refuse", 0) == 0) {
    reply.negativeCode = static_cast<uint8_t>(std::strtoul(text.c_str() + 6, nullptr, 16));
    text.clear();
  }
  reply.silent = text == "silent";  // no answer at all
  for (const char* at = reply.silent ? "" : text.c_str(); at[0] != '\0' && at[1] != '\0'; at += 2) {
    reply.bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(at, 2), nullptr, 16)));
  }
  std::lock_guard guard(FakeDevicesLock());
  const auto found = FakeDevices().find(bus);
  if (found == FakeDevices().end()) return 0;
  int scripted = 0;
  for (size_t i = 0; i < found->second->Size(); ++i) {
    auto& device = (*found->second)[i];
    if (device.Setup().deviceNumber != number) continue;
    if (sub < 0) {
      device.SetService(static_cast<uint8_t>(service), reply);
    } else {
      device.SetService(static_cast<uint8_t>(service), static_cast<uint8_t>(sub), reply);
    }
    ++scripted;
  }
  return scripted;
}

// The service requests the fake devices of the bus with that device number
// have received so far, oldest first: hexadecimal text, blank-separated.
TARVANE_API const char* tarvane_probe_fake_requests(const char* bus, int number) {
  static std::string text;
  std::lock_guard guard(FakeDevicesLock());
  text.clear();
  const auto found = FakeDevices().find(bus != nullptr ? bus : "");
  if (found == FakeDevices().end()) return text.c_str();
  for (size_t i = 0; i < found->second->Size(); ++i) {
    auto& device = (*found->second)[i];
    if (device.Setup().deviceNumber != number) continue;
    for (const std::vector<uint8_t>& request : device.Requests()) {
      if (!text.empty()) text += ' ';
      for (const uint8_t byte : request) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
      }
    }
  }
  return text.c_str();
}

// Frames with the id that reached the wire of the bus so far.
TARVANE_API uint64_t tarvane_probe_sent_count(const char* bus, uint32_t arbId) {
  return LoopbackTransport::Get().Bus(bus)->SentWithId(arbId).size();
}

// The bus status the loopback reports for the bus from now on.
TARVANE_API void tarvane_probe_set_bus_status(const char* bus, float utilisation, uint32_t busOff, uint32_t txFull,
                                              uint32_t rec, uint32_t tec, int32_t status) {
  LoopbackTransport::Get().Bus(bus)->SetBusStatus({utilisation, busOff, txFull, rec, tec, status});
}

namespace {
std::vector<uint8_t> HexBytes(const char* hex) {
  std::vector<uint8_t> data;
  for (const char* at = hex; at[0] != '\0' && at[1] != '\0'; at += 2) {
    data.push_back(static_cast<uint8_t>(std::stoul(std::string(at, 2), nullptr, 16)));
  }
  return data;
}
}  // namespace

// A received frame on the bus: the id and its bytes as hexadecimal text.
TARVANE_API void tarvane_probe_inject(const char* bus, uint32_t arbId, const char* hex) {
  LoopbackTransport::Get().Bus(bus)->Inject(arbId, HexBytes(hex));
}

// The same with the adapter and system receive time stamps given.
TARVANE_API void tarvane_probe_inject_at(const char* bus, uint32_t arbId, const char* hex, uint64_t hwTimestampUs,
                                         uint64_t swTimestampUs) {
  LoopbackTransport::Get().Bus(bus)->Inject(arbId, HexBytes(hex), hwTimestampUs, swTimestampUs);
}

// The frames that reached the wire of the bus, blank-separated, each
// "<id hex>:<bytes hex>@<library clock in us>"; the record is cleared. The
// text stays valid until the next call.
TARVANE_API const char* tarvane_probe_take_sent(const char* bus) {
  static std::string text;
  const auto wire = LoopbackTransport::Get().Bus(bus);
  text.clear();
  char piece[16];
  for (const auto& frame : wire->TakeSent()) {
    std::snprintf(piece, sizeof piece, "%X:", frame.arbId);
    text += (text.empty() ? "" : " ") + std::string(piece);
    for (const uint8_t byte : frame.data) {
      std::snprintf(piece, sizeof piece, "%02X", byte);
      text += piece;
    }
    text += "@" + std::to_string(frame.timeNs / 1000);
  }
  return text.c_str();
}

// The registered bus names, blank-separated. Valid until the next call.
TARVANE_API const char* tarvane_probe_bus_list() {
  static std::string text;
  text.clear();
  for (const std::string& name : qorv::tarvane::platform::can::GetCANbusList()) text += (text.empty() ? "" : " ") + name;
  return text.c_str();
}

// The directory the tool route runs "nexiv" from ("" restores the library's own).
TARVANE_API void tarvane_probe_set_tool_directory(const char* directory) {
  qorv::tarvane::diagnostics::testing::SetToolDirectory(directory);
}

// The tool route's time-out in milliseconds (0 restores the default).
TARVANE_API void tarvane_probe_set_tool_timeout(int64_t ms) { qorv::tarvane::diagnostics::testing::SetToolTimeoutMs(ms); }

// Passes of the network state manager begun so far.
TARVANE_API uint64_t tarvane_probe_pass_count() { return qorv::tarvane::platform::can::testing::NetworkPassCount(); }

// The diagnostics server's state; -1 without a server.
TARVANE_API int tarvane_probe_diagnostics_state() {
  using qorv::tarvane::diagnostics::TarvaneDiagnosticsServer;
  const TarvaneDiagnosticsServer* server = TarvaneDiagnosticsServer::Existing();
  return server != nullptr ? server->GetState() : -1;
}

// Gives the diagnostics server's device interface these device records (all
// read and listed), which the server publishes at its next refresh in bus and
// id order: devices separated by ';', each
// "name|model|bus|arbId|firmware|compliancy|hardwareRev|vendor|bootloaderRev|
// manufactureDate|softStatus|serialNumber|configs|controlV2|decoratedSelfTest"
// (numbers in decimal, the three flags 0 or 1). The number of devices; -1 for
// a device of another form or without a server.
TARVANE_API int tarvane_probe_publish_devices(const char* devices) {
  using qorv::tarvane::diagnostics::TarvaneDiagnosticsServer;
  using Descriptor = qorv::tarvane::diagnostics::CANDeviceInterface::DeviceDescriptor;
  TarvaneDiagnosticsServer* server = TarvaneDiagnosticsServer::Existing();
  if (server == nullptr || devices == nullptr) return -1;
  std::vector<Descriptor> list;
  const std::string text = devices;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = std::min(text.find(';', start), text.size());
    std::vector<std::string> fields;
    for (size_t at = start; at <= end;) {
      const size_t bar = std::min(text.find('|', at), end);
      fields.push_back(text.substr(at, bar - at));
      at = bar + 1;
    }
    if (fields.size() != 15) return -1;
    Descriptor d;
    const auto put = [](char (&field)[64], const std::string& value) {
      std::snprintf(field, sizeof field, "%s", value.c_str());
    };
    put(d.name, fields[0]);
    put(d.model, fields[1]);
    put(d.busName, fields[2]);
    d.deviceArbId = static_cast<uint32_t>(std::strtoul(fields[3].c_str(), nullptr, 10));
    put(d.firmwareVersion, fields[4]);
    d.compliancy = static_cast<uint8_t>(std::strtoul(fields[5].c_str(), nullptr, 10));
    put(d.hardwareRev, fields[6]);
    put(d.vendor, fields[7]);
    put(d.bootloaderRev, fields[8]);
    put(d.manufactureDate, fields[9]);
    put(d.softStatus, fields[10]);
    put(d.serialNumber, fields[11]);
    d.supportsConfigs = fields[12] == "1";
    d.supportsControlV2 = fields[13] == "1";
    d.supportsDecoratedSelfTest = fields[14] == "1";
    d.responseFlags = 0x81;  // information and status read: the device is listed
    list.push_back(d);
    start = end + 1;
  }
  const int count = static_cast<int>(list.size());
  qorv::tarvane::diagnostics::testing::ReplaceDeviceList(server->GetDeviceInterface(), std::move(list));
  return count;
}

namespace {
std::atomic<int64_t> g_clockOffsetNs{0};
int64_t OffsetClock() { return qorv::tarvane6::utils::GetSteadyNow() + g_clockOffsetNs.load(); }
}  // namespace

// Moves the library's clock ahead by that many milliseconds (it keeps running
// with the steady clock from there).
TARVANE_API void tarvane_probe_skip_clock(int64_t ms) {
  g_clockOffsetNs.fetch_add(ms * 1'000'000);
  qorv::tarvane6::utils::InstallTimeSource(&OffsetClock);
}

// Starts the signal logger and attaches a session that counts user signals. 0.
TARVANE_API int tarvane_probe_start_log_session() {
  auto* logger = qorv::tarvane::platform::can::CanLogger::GetInstance();
  if (const int32_t status = logger->Start(); status != 0) return status;
  return logger->AddLogSession("probe", std::make_shared<ProbeLogSession>());
}

TARVANE_API uint64_t tarvane_probe_log_records() { return ProbeLogSession::records_.load(); }

// Starts tracing: writes the timer requests made so far and the threads
// running now ("unload: tracing: <threads>"), then every event of the unload.
// Level-8 log lines (the diagnostics state transitions) are reported from now on.
TARVANE_API void tarvane_probe_trace_unload() {
  for (const os::TimerRequest& request : os::TimerRequests()) Line("timer: " + qorv::tarvane::testing::TimerRequestText(request));
  Line("unload: " + WithThreads("tracing"));
  qorv::tarvane::platform::SetLogLevelMasks(1 | qorv::tarvane::platform::kLogState, 0);
  g_tracing.store(true);
  os::testing::SetTimerRequestObserver(&OnTimerRequest);
  qorv::tarvane::runtime::testing::SetUnloadObserver(&OnUnloadStep);
}

}  // extern "C"
