// A host process for the diagnostics server's tests: it loads a build as a
// robot program does, moves the server to the port it was given and starts it
// at once, and then takes commands, one per line, on standard input. It exits
// (unloading the library) when its standard input closes.
//
//   diag_host <library> <port> [--no-start] [--hold] [--fds <count>] [--device <type>:<id>]...
//
//   --no-start   no SetSecondsToStart call: the server keeps its default delay
//   --hold       a listener of the host's own holds the port before the load
//   --fds N      N more descriptors are open before the load, so that the
//                server's sockets get numbers above them
//   --device T:I a simulated device of that type and id (simulation build)
//
// Standard output, one line each:
//   "LOADED <port> <ns>"  the library is loaded and the calls made; <ns> is
//                         CLOCK_MONOTONIC right after dlopen returned
//   "READY <port>"        a connect to the port succeeded (after the start
//                         call, or after "release" with --hold)
// Commands and their answers:
//   "seconds <s>"  SetSecondsToStart(s)          -> "OK <ns>" (ns: before the call)
//   "port <p>"     Create_On_Port(p)             -> "OK <ns>"
//   "release"      closes the holding listener   -> "RELEASED <ns>" (ns: after the close)
//   "dispose"      c_Tarvane_Diagnostics_Dispose -> "OK <ns>"
//   "unload"       dlclose                       -> "UNLOADED <threads left, blank-separated>"
//   "publish <s>"  tarvane_probe_publish_devices -> "OK <count>" (tests' library)
//   "skip <ms>"    tarvane_probe_skip_clock      -> "OK <ns>" (tests' library)
//   "rss"          resident memory               -> "RSS <KiB>"
//   "peak"         the most resident memory since the last "peak" (or the
//                  start), counted afresh from then on -> "PEAK <KiB>", or
//                  "PEAK <KiB> not-reset" when it could not be counted afresh
//   "addbus <b>"   tarvane_probe_add_bus         -> "OK <ns>" (tests' library)
//   "status <b> <util> <off> <txfull> <rec> <tec> <status>"
//                  tarvane_probe_set_bus_status  -> "OK <ns>" (tests' library)
//   "inject <b> <id hex> <bytes hex>"
//                  tarvane_probe_inject          -> "OK <ns>" (tests' library)
//   "injectat <b> <id hex> <bytes hex> <adapter us> <system us>"
//                  tarvane_probe_inject_at       -> "OK <ns>" (tests' library)
//   "sent <b>"     tarvane_probe_take_sent       -> "SENT <frames>" (tests' library)
//   "buses"        tarvane_probe_bus_list        -> "BUSES <names>" (tests' library)
//   "fakedevices <preset> <b>"
//                  tarvane_probe_add_fake_devices -> "OK <count>" (tests' library)
//   "fakenumbers <b>" tarvane_probe_fake_device_numbers -> "NUMBERS <temporary numbers>" (tests' library)
//   "fakerequests <b> <number>" tarvane_probe_fake_requests -> "REQUESTS <requests hex>" (tests' library)
//   "fakeservice <b> <number> <service hex> <sub hex or -> <bytes hex, - or silent>"
//                  tarvane_probe_fake_service     -> "OK <devices scripted>" (tests' library)
//   "earlyshutdown" c_Tarvane_Diagnostics_EnableEarlyShutdown -> "OK <ns>"
//   "transmit <0|1>" c_qorv_tarvane6_unmanaged_set_transmit_enable -> "OK <ns>"
//   "tooldir <d>"  tarvane_probe_set_tool_directory -> "OK <ns>" (tests' library)
//   "tooltimeout <ms>" tarvane_probe_set_tool_timeout -> "OK <ns>" (tests' library)
//   "listen <mask hex> <value hex>"
//                  a network listener keeps the frames of the simulated
//                  network whose id ANDed with the mask is the value
//                  -> "OK <ns>" (simulation build; once)
//   "heard"        the frames kept since the last "heard", oldest first
//                  -> "HEARD <id hex>:<bytes hex> ..."
//   "send <id hex> <bytes hex>"
//                  the listener puts a frame on the simulated network -> "OK <ns>"
// Lines the library itself prints (its log lines) may come between these.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tarvane/sim_types.hpp"
#include "tests/support/loaded_library.hpp"
#include "tests/support/process_state.hpp"
#include "tests/support/sim_network_listener.hpp"

namespace {

using qorv::tarvane::testing::LoadedLibrary;
using StatusFn = void(const char*, float, uint32_t, uint32_t, uint32_t, uint32_t, int32_t);
using InjectFn = void(const char*, uint32_t, const char*);
using InjectAtFn = void(const char*, uint32_t, const char*, uint64_t, uint64_t);
using TextFn = const char*(const char*);

long long MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// One stdio call per line: the library's threads print their own lines
// through stdio, and a line written in two calls can have one of theirs land
// between its text and its newline.
void Say(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);  // the test waits for it
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

bool CanConnect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in address = Loopback(port);
  const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

void SayReadyOnceConnected(int port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!CanConnect(port)) {
    if (std::chrono::steady_clock::now() > deadline) {
      Say("NOT READY " + std::to_string(port));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Say("READY " + std::to_string(port));
}

// A listener on every interface, as the server's own would be.
int HoldPort(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 5) != 0) {
    std::perror("diag_host: holding the port");
    std::exit(2);
  }
  return fd;
}

void OpenDescriptors(int count) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const rlim_t needed = static_cast<rlim_t>(count) + 256;
  if (limit.rlim_cur < needed) {
    limit.rlim_cur = std::min(needed, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  for (int i = 0; i < count; ++i) {
    if (open("/dev/null", O_RDONLY | O_CLOEXEC) < 0) {
      std::perror("diag_host: opening descriptors");
      std::exit(2);
    }
  }
}

// The frames of the simulated network that one listener keeps, read on a
// thread of its own until Stop (before the library goes); it also sends.
class NetworkTap {
 public:
  ~NetworkTap() { Stop(); }

  bool Start(const LoadedLibrary& lib, uint32_t mask, uint32_t value) {
    if (reader_.joinable()) return false;
    listener_.emplace(lib);
    if (!listener_->Registered()) {
      listener_.reset();
      return false;
    }
    stop_.store(false);
    reader_ = std::thread([this, mask, value] {
      std::vector<qorv::tarvane::platform::can::canframe_t> batch(256);
      while (!stop_.load()) {
        const unsigned int count = listener_->ReceiveInto(batch.data(), static_cast<int>(batch.size()), 50);
        std::lock_guard guard(lock_);
        for (unsigned int i = 0; i < count; ++i) {
          if ((batch[i].arbId & mask) == value) kept_.push_back(Text(batch[i]));
        }
      }
    });
    return true;
  }

  // "<id hex>:<bytes hex>" of each frame kept since the last call, blank-separated.
  std::string Take() {
    std::lock_guard guard(lock_);
    std::string text;
    for (const std::string& frame : kept_) text += " " + frame;
    kept_.clear();
    return text;
  }

  bool Send(uint32_t id, const std::vector<uint8_t>& data) {
    return reader_.joinable() && listener_->Send(id, data.data(), data.size());
  }

  void Stop() {
    if (!reader_.joinable()) return;
    stop_.store(true);
    reader_.join();
    listener_.reset();
  }

 private:
  static std::string Text(const qorv::tarvane::platform::can::canframe_t& frame) {
    char text[8 + 1 + 2 * 64 + 1];
    int at = std::snprintf(text, sizeof text, "%X:", frame.arbId);
    for (uint8_t i = 0; i < frame.len && i < sizeof frame.data; ++i) {
      at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), "%02X", frame.data[i]);
    }
    return text;
  }

  std::optional<qorv::tarvane::testing::SimNetworkListener> listener_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> kept_;
};

// The most resident memory the process had (VmHWM) since it started or the
// high-water mark was last reset.
long PeakResidentKiB() {
  long peak = 0;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::sscanf(line, "VmHWM: %ld", &peak) == 1) break;
    }
    std::fclose(status);
  }
  return peak;
}

std::string ThreadList() {
  std::vector<std::string> names = qorv::tarvane::testing::ThreadsNotNamedLikeMain();
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += " " + name;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: diag_host <library> <port> [options]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int port = std::atoi(argv[2]);
  bool start = true;
  bool hold = false;
  int fds = 0;
  std::vector<std::pair<int, int>> devices;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--no-start") {
      start = false;
    } else if (option == "--hold") {
      hold = true;
    } else if (option == "--fds" && i + 1 < argc) {
      fds = std::atoi(argv[++i]);
    } else if (option == "--device" && i + 1 < argc) {
      int type = 0, id = 0;
      if (std::sscanf(argv[++i], "%d:%d", &type, &id) != 2) return 2;
      devices.emplace_back(type, id);
    } else {
      std::fprintf(stderr, "diag_host: unknown option %s\n", option.c_str());
      return 2;
    }
  }

  OpenDescriptors(fds);
  int holder = hold ? HoldPort(port) : -1;

  LoadedLibrary lib(path, false);
  const long long loadedNs = MonotonicNs();
  if (!lib.Loaded()) {
    std::fprintf(stderr, "diag_host: %s\n", dlerror());
    return 2;
  }
  auto* createOnPort = lib.Get<void*(int)>("c_Tarvane_Diagnostics_Create_On_Port");
  auto* setSecondsToStart = lib.Get<int(double)>("c_Tarvane_Diagnostics_SetSecondsToStart");
  auto* dispose = lib.Get<void()>("c_Tarvane_Diagnostics_Dispose");
  if (createOnPort == nullptr || setSecondsToStart == nullptr || dispose == nullptr) {
    std::fprintf(stderr, "diag_host: the library lacks the diagnostics exports\n");
    return 2;
  }
  createOnPort(port);
  if (start) setSecondsToStart(0);
  if (!devices.empty()) {
    auto* simCreate = lib.Get<int(int32_t, int32_t)>("c_qorv_tarvane6_platform_sim_create");
    if (simCreate == nullptr) {
      std::fprintf(stderr, "diag_host: not a simulation build\n");
      return 2;
    }
    for (const auto& [type, id] : devices) {
      if (const int status = simCreate(type, id); status != 0) {
        std::fprintf(stderr, "diag_host: device %d:%d not created (%d)\n", type, id, status);
        return 2;
      }
    }
  }
  NetworkTap tap;
  Say("LOADED " + std::to_string(port) + " " + std::to_string(loadedNs));
  if (start && !hold) SayReadyOnceConnected(port);

  for (std::string line; std::getline(std::cin, line);) {
    const size_t blank = line.find(' ');
    const std::string command = line.substr(0, blank);
    const std::string argument = blank == std::string::npos ? "" : line.substr(blank + 1);
    const std::string now = std::to_string(MonotonicNs());
    if (command == "seconds") {
      setSecondsToStart(std::strtod(argument.c_str(), nullptr));
      Say("OK " + now);
    } else if (command == "port") {
      createOnPort(std::atoi(argument.c_str()));
      Say("OK " + now);
    } else if (command == "release" && holder >= 0) {
      close(holder);
      holder = -1;
      Say("RELEASED " + std::to_string(MonotonicNs()));
      if (start) SayReadyOnceConnected(port);
    } else if (command == "dispose") {
      dispose();
      Say("OK " + now);
    } else if (command == "publish" && lib.Get<int(const char*)>("tarvane_probe_publish_devices") != nullptr) {
      Say("OK " + std::to_string(lib.Get<int(const char*)>("tarvane_probe_publish_devices")(argument.c_str())));
    } else if (command == "skip" && lib.Get<void(int64_t)>("tarvane_probe_skip_clock") != nullptr) {
      lib.Get<void(int64_t)>("tarvane_probe_skip_clock")(std::atoll(argument.c_str()));
      Say("OK " + now);
    } else if (command == "addbus" && lib.Get<int(const char*)>("tarvane_probe_add_bus") != nullptr) {
      lib.Get<int(const char*)>("tarvane_probe_add_bus")(argument.c_str());
      Say("OK " + now);
    } else if (command == "status" && lib.Get<StatusFn>("tarvane_probe_set_bus_status") != nullptr) {
      char bus[128] = {};
      float util = 0;
      unsigned off = 0, txFull = 0, rec = 0, tec = 0;
      int status = 0;
      if (std::sscanf(argument.c_str(), "%127s %f %u %u %u %u %d", bus, &util, &off, &txFull, &rec, &tec, &status) != 7) {
        Say("BAD " + line);
        continue;
      }
      lib.Get<StatusFn>("tarvane_probe_set_bus_status")(bus, util, off, txFull, rec, tec, status);
      Say("OK " + now);
    } else if (command == "inject" && lib.Get<InjectFn>("tarvane_probe_inject") != nullptr) {
      char bus[128] = {}, hex[160] = {};
      unsigned id = 0;
      if (std::sscanf(argument.c_str(), "%127s %x %159s", bus, &id, hex) != 3) {
        Say("BAD " + line);
        continue;
      }
      lib.Get<InjectFn>("tarvane_probe_inject")(bus, id, hex);
      Say("OK " + now);
    } else if (command == "injectat" && lib.Get<InjectAtFn>("tarvane_probe_inject_at") != nullptr) {
      char bus[128] = {}, hex[160] = {};
      unsigned id = 0;
      unsigned long long hw = 0, sw = 0;
      if (std::sscanf(argument.c_str(), "%127s %x %159s %llu %llu", bus, &id, hex, &hw, &sw) != 5) {
        Say("BAD " + line);
        continue;
      }
      lib.Get<InjectAtFn>("tarvane_probe_inject_at")(bus, id, hex, hw, sw);
      Say("OK " + now);
    } else if (command == "sent" && lib.Get<TextFn>("tarvane_probe_take_sent") != nullptr) {
      Say(std::string("SENT ") + lib.Get<TextFn>("tarvane_probe_take_sent")(argument.c_str()));
    } else if (command == "fakedevices" && lib.Get<int(const char*, const char*)>("tarvane_probe_add_fake_devices")) {
      const size_t blank = argument.find(' ');
      const std::string preset = argument.substr(0, blank);
      const std::string bus = blank == std::string::npos ? "" : argument.substr(blank + 1);
      Say("OK " + std::to_string(lib.Get<int(const char*, const char*)>("tarvane_probe_add_fake_devices")(
                      bus.c_str(), preset.c_str())));
    } else if (command == "fakeservice" &&
               lib.Get<int(const char*, int, int, int, const char*)>("tarvane_probe_fake_service") != nullptr) {
      char bus[128] = {}, sub[8] = {}, hex[4096] = {};
      int number = 0;
      unsigned service = 0;
      if (std::sscanf(argument.c_str(), "%127s %d %x %7s %4095s", bus, &number, &service, sub, hex) != 5) {
        Say("BAD " + line);
        continue;
      }
      const int subFunction = std::strcmp(sub, "-") == 0 ? -1 : static_cast<int>(std::strtol(sub, nullptr, 16));
      const char* bytes = std::strcmp(hex, "-") == 0 ? "" : hex;
      Say("OK " + std::to_string(lib.Get<int(const char*, int, int, int, const char*)>("tarvane_probe_fake_service")(
                      bus, number, static_cast<int>(service), subFunction, bytes)));
    } else if (command == "fakerequests" &&
               lib.Get<const char*(const char*, int)>("tarvane_probe_fake_requests") != nullptr) {
      const size_t blank = argument.find(' ');
      const std::string bus = argument.substr(0, blank);
      const int number = blank == std::string::npos ? -1 : std::atoi(argument.c_str() + blank + 1);
      Say(std::string("REQUESTS ") +
          lib.Get<const char*(const char*, int)>("tarvane_probe_fake_requests")(bus.c_str(), number));
    } else if (command == "fakenumbers" && lib.Get<TextFn>("tarvane_probe_fake_device_numbers") != nullptr) {
      Say(std::string("NUMBERS ") + lib.Get<TextFn>("tarvane_probe_fake_device_numbers")(argument.c_str()));
    } else if (command == "buses" && lib.Get<const char*()>("tarvane_probe_bus_list") != nullptr) {
      Say(std::string("BUSES ") + lib.Get<const char*()>("tarvane_probe_bus_list")());
    } else if (command == "earlyshutdown" && lib.Get<void*()>("c_Tarvane_Diagnostics_EnableEarlyShutdown") != nullptr) {
      lib.Get<void*()>("c_Tarvane_Diagnostics_EnableEarlyShutdown")();
      Say("OK " + now);
    } else if (command == "transmit" && lib.Get<void(bool)>("c_qorv_tarvane6_unmanaged_set_transmit_enable") != nullptr) {
      lib.Get<void(bool)>("c_qorv_tarvane6_unmanaged_set_transmit_enable")(argument == "1");
      Say("OK " + now);
    } else if (command == "tooldir" && lib.Get<void(const char*)>("tarvane_probe_set_tool_directory") != nullptr) {
      lib.Get<void(const char*)>("tarvane_probe_set_tool_directory")(argument.c_str());
      Say("OK " + now);
    } else if (command == "tooltimeout" && lib.Get<void(int64_t)>("tarvane_probe_set_tool_timeout") != nullptr) {
      lib.Get<void(int64_t)>("tarvane_probe_set_tool_timeout")(std::atoll(argument.c_str()));
      Say("OK " + now);
    } else if (command == "listen") {
      unsigned mask = 0, value = 0;
      if (std::sscanf(argument.c_str(), "%x %x", &mask, &value) != 2 || !tap.Start(lib, mask, value)) {
        Say("BAD " + line);
        continue;
      }
      Say("OK " + now);
    } else if (command == "heard") {
      Say("HEARD" + tap.Take());
    } else if (command == "send") {
      char hex[130] = {};
      unsigned id = 0;
      std::vector<uint8_t> data;
      const bool parsed = std::sscanf(argument.c_str(), "%x %129s", &id, hex) == 2 && std::strlen(hex) % 2 == 0;
      for (size_t i = 0; parsed && hex[i] != '\0'; i += 2) {
        data.push_back(static_cast<uint8_t>(std::strtoul(std::string(hex + i, 2).c_str(), nullptr, 16)));
      }
      if (!parsed || data.size() > 64 || !tap.Send(id, data)) {
        Say("BAD " + line);
        continue;
      }
      Say("OK " + now);
    } else if (command == "rss") {
      long pages = 0, resident = 0;
      if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
      }
      Say("RSS " + std::to_string(resident * (sysconf(_SC_PAGESIZE) / 1024)));
    } else if (command == "peak") {
      const long peak = PeakResidentKiB();
      // From now on the peak is counted afresh; when the kernel refuses that,
      // the answer says so, and the next peak is the process's whole life's.
      FILE* refs = std::fopen("/proc/self/clear_refs", "w");
      bool reset = refs != nullptr && std::fputs("5", refs) >= 0;
      if (refs != nullptr) reset = std::fclose(refs) == 0 && reset;
      Say("PEAK " + std::to_string(peak) + (reset ? "" : " not-reset"));
    } else if (command == "unload") {
      tap.Stop();
      const bool gone = lib.Close();
      Say(std::string(gone ? "UNLOADED" : "STILL LOADED") + ThreadList());
    } else {
      Say("UNKNOWN " + line);
    }
  }
  tap.Stop();
  return 0;
}
