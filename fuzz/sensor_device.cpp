// One simulated sensor of the current generation, built once per sensor (the
// sensor's firmware library gives its TARVANE_SIM_SENSOR_* definition), reached
// through the plug-in slots as the simulation build reaches it: its flash files
// as the input gives them (or missing), a fresh device booted over them, then
// a sequence of arbitrary CAN frames with main passes stepped between them.
//
// The input: a byte of which files it gives, each given file as a 16-bit
// length and that many bytes, the device's number, then the frame script
// (fuzz_support.hpp). The flash folder lives in a memory file system; the host
// clock is a hand-set one, so the boot loop never waits on real time.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "simulators/host/sim_api.hpp"
#include "simulators/host/sim_firmware.hpp"
#include "simulators/host/sim_flash.hpp"
#include "simulators/host/sim_frame_pump.hpp"
#include "simulators/host/sim_registry.hpp"
#include "simulators/sensors/sensor_runtime.hpp"
#include "simulators/sensors/sensor_variant.hpp"
#include "tests/support/sim_host_instruments.hpp"
#if defined(TARVANE_SIM_SENSOR_AUKLIN2)
#include "simulators/sensors/auklin2/auklin2_device.hpp"
#elif defined(TARVANE_SIM_SENSOR_ENCORIX)
#include "simulators/sensors/encorix/encorix_device.hpp"
#endif

namespace sim = qorv::tarvane::simulators;

namespace {

// The pages the sensor reads besides its extension image: the settings page,
// and the Auklin2's fallback settings and calibration pages or the Encorix's
// config page.
constexpr uint32_t kPages[] = {
    sim::kSensor.settingsPage,
#if defined(TARVANE_SIM_SENSOR_AUKLIN2)
    sim::kAuklin2SettingsFallbackPage, sim::kAuklin2CalibrationPage,
#elif defined(TARVANE_SIM_SENSOR_ENCORIX)
    sim::kEncorixUnusedConfigPage,
#endif
};
constexpr size_t kFiles = 1 + std::size(kPages);  // the extension image first
constexpr size_t kMaxFileBytes = sim::kFlashPageBytes + 64;

int64_t g_nowNs = 1'000'000'000'000;
int64_t g_readStepNs = 0;  // how far each read moves the clock (the boot loop's)
int64_t ClockNs() {
  const int64_t now = g_nowNs;
  g_nowNs += g_readStepNs;
  return now;
}

int Send(int arbId, int len, const void* data, int frameFormat) {
  qorv::fuzz::CheckSentFrame(arbId, len, data, frameFormat);
  return 0;
}
int Log(const char*, ...) { return 0; }
constexpr sim::_SimLibInterface_t kHost = {&Send, &Log};

// The file names of one device number's files, as the host names them.
struct DeviceFiles {
  std::string names[kFiles];
};

const DeviceFiles& FilesOf(uint32_t number) {
  static DeviceFiles files[sim::kMaxDeviceId + 1];
  static bool known[sim::kMaxDeviceId + 1] = {};
  if (!known[number]) {
    sim::SimDeviceCore naming{};  // the host names files by the boot words alone
    naming.bootWord0 = number;
    sim::SimHost_SetCurrent(&naming);
    files[number].names[0] = std::string(sim::SimFlash_ExtFilePath().View());
    for (size_t i = 0; i < std::size(kPages); ++i)
      files[number].names[1 + i] = std::string(sim::SimFlash_PageFilePath(kPages[i]).View());
    sim::SimHost_SetCurrent(nullptr);
    if (files[number].names[0].empty()) __builtin_trap();
    known[number] = true;
  }
  return files[number];
}

void PutFile(const std::string& name, const std::vector<uint8_t>* bytes) {
  if (bytes == nullptr) {
    std::remove(name.c_str());
    return;
  }
  std::FILE* const file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) __builtin_trap();
  if (!bytes->empty() && std::fwrite(bytes->data(), 1, bytes->size(), file) != bytes->size()) __builtin_trap();
  std::fclose(file);
}

// libFuzzer reads its arguments after this call: the input and output paths
// given relative to the directory the run started in become absolute, and
// crash inputs go there too unless a prefix is given, because the run then
// works in a directory of its own.
void KeepPathsAbsolute(int* argc, char*** argv) {
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  const std::string start = std::filesystem::current_path().string() + "/";
  bool prefixGiven = false;
  for (int i = 0; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    if (i > 0 && !arg.empty() && arg[0] != '-' && arg[0] != '/') arg = start + arg;
    for (const char* flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
      const std::string name(flag);
      if (arg.rfind(name, 0) == 0) {
        prefixGiven = true;
        if (arg.size() > name.size() && arg[name.size()] != '/') arg = name + start + arg.substr(name.size());
      }
    }
    texts.push_back(arg);
  }
  if (!prefixGiven) texts.push_back("-artifact_prefix=" + start);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(texts.size());
  *argv = pointers.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  KeepPathsAbsolute(argc, argv);
  // The flash folder is relative to the current directory: one in memory for
  // the whole run.
  std::string dir = "/dev/shm/tarvane-fuzz-sensor-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0) __builtin_trap();
  static const std::string kept = dir;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(kept, ignored);
  });
  // The firmware reports reset requests on stdout.
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, STDOUT_FILENO);
  sim::SimHost_SetClockSourceForTests(&ClockNs);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);

  // An empty plug-in, as the simulation build loads it.
  sim::SimDeviceRegistry::Instance().DiscardAllForTests();
  sim::SimHost_SetCurrent(nullptr);
  sim::SimHost_ResetFdPools();
  sim::FdBufferErrorCount = 0;
  sim::_SimApiInterface_t api{};
  if (sim::SimHost_InitLibrary(kHost, api) != 0) __builtin_trap();

  // The flash files.
  const uint8_t given = input.ConsumeIntegral<uint8_t>();
  const auto number = input.ConsumeIntegralInRange<uint32_t>(0, sim::kMaxDeviceId);
  const DeviceFiles& files = FilesOf(number);
  for (size_t i = 0; i < kFiles; ++i) {
    if ((given & (1u << i)) == 0) {
      PutFile(files.names[i], nullptr);
      continue;
    }
    const std::vector<uint8_t> bytes =
        input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, kMaxFileBytes));
    PutFile(files.names[i], &bytes);
  }

  // Created and booted; every readable or missing file lets the boot finish.
  uint64_t handle = 0;
  if (api.CreateDevice(static_cast<int>(number), &handle) != 0 || handle == 0) __builtin_trap();
  const uint64_t boot[2] = {number, 0};
  g_readStepNs = 1'000'000;
  if (api.InitDevice(handle, boot) != 0) __builtin_trap();
  g_readStepNs = 0;
  if (sim::kSimPlugin.firmware.state() != sim::kFirmwareRunningState) __builtin_trap();

  // The robot's frames and the service channels' requests, to the device's
  // number and to every device, and the claim exchange's.
  using Script = qorv::fuzz::FrameScript;
  constexpr uint32_t type = sim::kSensorDeviceType;
  Script script(input, type, number,
                {0, sim::kSensorRobotEnableId, sim::kSensorHeartbeatId, Script::OwnId(type, 0xFC00, number),
                 Script::OwnId(type, 0xFC00, 63), Script::OwnId(type, 0x7C00, number), Script::OwnId(type, 0x7C00, 63),
                 Script::OwnId(type, 0xF900, number), Script::OwnId(type, 0xF800, number),
                 Script::OwnId(type, 0xF840, number), Script::OwnId(type, 0xF880, number)});
  Script::Frame frame;
  while (script.Next(frame)) {
    Script::Deliver(api, frame, number);
    if (!frame.step) continue;
    g_nowNs += int64_t{frame.elapsedMs} * 1'000'000;
    if (api.StepDevice(handle, frame.elapsedMs) != 0) __builtin_trap();
  }
  // A last pass drains what the script left queued; no pool buffer went back twice.
  api.StepDevice(handle, 1);
  if (sim::FdBufferErrorCount != 0) __builtin_trap();
  sim::SimHost_SetCurrent(nullptr);
  return 0;
}
