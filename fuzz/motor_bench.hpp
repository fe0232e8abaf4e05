// The bench of the motor-controller plug-in targets (Quellis or Drakmor,
// whichever variant the target is linked with): the plug-in bound once
// through its export with a host table of its own, and one device started
// over for each input the way the simulation build starts one (CreateDevice,
// then InitDevice with {id, 0}), after the plug-in's devices and plug-in-wide
// state are put back as at load.
//
// The simulated flash files live in a folder of the memory file system made
// for the run, the process's current directory while a target's input runs
// (an InRunDir lives), and are removed before each input, so one input's
// saves never reach the next boot. Outside the input the process is back in
// its own directory, where libFuzzer reads and writes its corpus by relative paths.
// The host clock is the bench's own: it stands still but for what Advance
// adds, and moves 1 ms per read while a device boots, so that the boot loop
// runs its simulated milliseconds without waiting and every input takes the
// same path.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "simulators/host/sim_api.hpp"
#include "simulators/host/sim_clock.hpp"
#include "simulators/host/sim_flash.hpp"
#include "simulators/host/sim_frame_pump.hpp"
#include "simulators/host/sim_registry.hpp"
#include "simulators/motor/analog_sampling.hpp"
#include "simulators/motor/boot.hpp"
#include "simulators/motor/chip_sequencers.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/flash_records.hpp"
#include "simulators/motor/sensor_calibration.hpp"
#include "simulators/motor/serial_link.hpp"
#include "simulators/motor/thermal.hpp"
#include "tests/support/sim_host_instruments.hpp"

#if defined(TARVANE_SIM_MOTOR_DRAKMOR)
#define TARVANE_FUZZ_MOTOR_EXPORT SIMULATION_ZEL_Drakmor_InitLibrary
#else
#define TARVANE_FUZZ_MOTOR_EXPORT SIMULATION_ZEL_Quellis_InitLibrary
#endif

namespace qorv::fuzz {

namespace sim = qorv::tarvane::simulators;

// The input read from the front, so seed files read in the order they are
// written: a byte (0 once the input is used up), a little-endian word, or n
// bytes (zeros past the end).
class FrontReader {
 public:
  FrontReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Remaining() const { return size_ - at_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t Word16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t Word32() { return uint32_t{Word16()} | uint32_t{Word16()} << 16; }
  void Bytes(uint8_t* out, size_t n) {
    if (n == 0) return;
    const size_t taken = n < Remaining() ? n : Remaining();
    if (taken > 0) std::memcpy(out, data_ + at_, taken);
    std::memset(out + taken, 0, n - taken);
    at_ += taken;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

class MotorBench {
 public:
  // A frame the device gave to SendFrame.
  struct Sent {
    uint32_t arbId;
    int len;
    uint8_t data[8];
    int format;
  };

  // Built on first use and kept to the end of the process.
  static MotorBench& Get() {
    static MotorBench* const bench = new MotorBench;
    return *bench;
  }

  // The run's folder as the current directory while it lives.
  class InRunDir {
   public:
    InRunDir() : bench_(Get()) { bench_.Enter(); }
    ~InRunDir() { bench_.Leave(); }
    InRunDir(const InRunDir&) = delete;
    InRunDir& operator=(const InRunDir&) = delete;

   private:
    MotorBench& bench_;
  };

  const sim::_SimApiInterface_t& Api() const { return api_; }
  const std::vector<uint32_t>& AcceptedIds() const { return acceptedIds_; }
  uint64_t Handle() const { return handle_; }
  int Id() const { return id_; }
  sim::FirmwareInstance& Fw() const {
    return *static_cast<sim::FirmwareInstance*>(reinterpret_cast<sim::SimDeviceCore*>(handle_));
  }

  // Removes every simulated flash file of the run.
  void ClearFlash() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(flashDir_, ignored)) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
  const std::filesystem::path& FlashDir() const { return flashDir_; }

  // The plug-in as at load, then device `id` created and booted from the
  // flash files there are now. Traps when the slots refuse it.
  void Start(int id) {
    sim::SimDeviceRegistry::Instance().DiscardAllForTests();
    sim::SimHost_SetCurrent(nullptr);
    sim::g_thermalModel = sim::ThermalModel{};
    sim::g_slowRotationPosition = 0;
    sim::SerialLink_Reset();
    sim::Firmware_ResetRotorSensor();
    sim::g_currentSenseGainSetting = 0;
    sim::SimHost_ResetFdPools();
    sim::FdBufferErrorCount = 0;
    sim::SimFlash_ForgetFolderForTests();
    sentCount_ = 0;
    sent_.clear();
    nowNs_ = kStartNs;
    id_ = id;
    handle_ = 0;
    if (api_.CreateDevice(id, &handle_) != 0 || handle_ == 0) __builtin_trap();
    const uint64_t boot[2] = {static_cast<uint64_t>(id), 0};
    stepNs_ = kNsPerMs;
    const int init = api_.InitDevice(handle_, boot);
    stepNs_ = 0;
    if (init != 0) __builtin_trap();
  }

  // Device 3 as Start(3) with no flash files left it, for the next input: the
  // first call starts it and keeps its instance bytes and the plug-in-wide
  // state; later calls put those back (the instance stays at its address, so
  // the pointers inside it hold) instead of booting again.
  void Restart() {
    if (kept_.empty()) {
      ClearFlash();
      Start(kRestartId);
      Keep(&Fw(), sim::kSimPlugin.instanceSize);
      Keep(&sim::g_thermalModel);
      Keep(&sim::g_slowRotationPosition);
      Keep(&sim::g_serialLink);
      Keep(&sim::g_rotorSensor);
      Keep(&sim::g_currentSenseGainSetting);
      Keep(&sim::g_firmwareIdentity);
      Keep(&sim::g_calibrationRecord);
      Keep(&sim::g_phaseCurrentOffsets);
      Keep(&sim::g_sensorCalibration);
      Keep(&sim::FdTxBufferPool);
      Keep(&sim::FdRxBufferPool);
      Keep(&sim::SimHost_BootTimeRefNs());
      keptNowNs_ = nowNs_;
      return;
    }
    ClearFlash();
    int arbId = 0;
    int len = 0;
    uint8_t bytes[sim::kMaxFrameBytes];
    while (sim::SimHost_PullRxFrame(kRestartId, &arbId, &len, bytes, sizeof bytes) == 0) {
    }
    for (const KeptBytes& kept : kept_) std::memcpy(kept.at, kept.bytes.data(), kept.bytes.size());
    sim::FdBufferErrorCount = 0;
    sim::SimFlash_ForgetFolderForTests();
    sim::SimHost_SetCurrent(nullptr);
    sentCount_ = 0;
    sent_.clear();
    nowNs_ = keptNowNs_;
    stepNs_ = 0;
  }

  // One StepDevice of `ms` elapsed milliseconds, the clock moved on first.
  void Step(uint16_t ms) {
    nowNs_ += int64_t{ms} * kNsPerMs;
    if (api_.StepDevice(handle_, ms) != 0) __builtin_trap();
  }

  // Frames the device sent since the last Start (the last kKeptFrames of them).
  const std::vector<Sent>& SentFrames() const { return sent_; }
  uint64_t SentCount() const { return sentCount_; }

 private:
  static constexpr int64_t kStartNs = 1'000'000'000'000;
  static constexpr int64_t kNsPerMs = 1'000'000;
  static constexpr size_t kKeptFrames = 65536;
  static constexpr int kRestartId = 3;

  struct KeptBytes {
    void* at;
    std::vector<uint8_t> bytes;
  };
  template <class T>
  void Keep(T* at, size_t size = sizeof(T)) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* first = reinterpret_cast<const uint8_t*>(at);
    kept_.push_back({at, std::vector<uint8_t>(first, first + size)});
  }

  MotorBench() {
    self_ = this;
    std::string pattern = "/dev/shm/tarvane-fuzz-motor-XXXXXX";
    if (::access("/dev/shm", W_OK) != 0) pattern = (std::filesystem::temp_directory_path() / "tarvane-fuzz-motor-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) __builtin_trap();
    runDir_ = pattern;
    homeFd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    runFd_ = ::open(runDir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (homeFd_ < 0 || runFd_ < 0) __builtin_trap();
    Enter();
    flashDir_ = std::string(sim::kFlashDirectory);
    std::atexit([] { self_->RemoveRunDir(); });
    sim::SimHost_SetClockSourceForTests(&ReadClock);
    static constexpr sim::_SimLibInterface_t kHost = {&SendFrame, &Log};
    if (TARVANE_FUZZ_MOTOR_EXPORT(kHost, api_) != 0) __builtin_trap();
    // The accepted ids the host asks for, read with a device of the plug-in.
    Start(0);
    std::unordered_set<uint32_t> ids;
    int32_t mask = 0;
    if (api_.GetAcceptedIds(handle_, &ids, &mask) != 0) __builtin_trap();
    acceptedIds_.assign(ids.begin(), ids.end());
    std::sort(acceptedIds_.begin(), acceptedIds_.end());  // the same order in every run
    sent_.reserve(kKeptFrames);
    Leave();
  }

  void Enter() {
    if (::fchdir(runFd_) != 0) __builtin_trap();
  }
  void Leave() {
    if (::fchdir(homeFd_) != 0) __builtin_trap();
  }

  void RemoveRunDir() {
    std::error_code ignored;
    Leave();
    std::filesystem::remove_all(runDir_, ignored);
  }

  static int64_t ReadClock() {
    MotorBench& b = *self_;
    const int64_t now = b.nowNs_;
    b.nowNs_ += b.stepNs_;
    return now;
  }

  static int SendFrame(int arbId, int len, const void* data, int frameFormat) {
    MotorBench& b = *self_;
    // What crosses the boundary: 0 to 64 bytes, present when there are any.
    if (len < 0 || len > sim::kMaxFrameBytes || (len > 0 && data == nullptr)) __builtin_trap();
    ++b.sentCount_;
    if (b.sent_.size() < kKeptFrames) {
      Sent frame{static_cast<uint32_t>(arbId), len, {}, frameFormat};
      if (len > 0) std::memcpy(frame.data, data, static_cast<size_t>(len < 8 ? len : 8));
      b.sent_.push_back(frame);
    }
    return 0;
  }

  // Formats the text as a host would, so a bad format or argument shows.
  static int Log(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return n;
  }

  // The bench while it is being built and afterwards (the callbacks run during the build).
  static inline MotorBench* self_ = nullptr;

  sim::_SimApiInterface_t api_{};
  std::filesystem::path runDir_;
  std::filesystem::path flashDir_;  // relative to the run's folder
  int homeFd_ = -1;
  int runFd_ = -1;
  std::vector<uint32_t> acceptedIds_;
  std::vector<Sent> sent_;
  std::vector<KeptBytes> kept_;
  int64_t keptNowNs_ = 0;
  uint64_t sentCount_ = 0;
  uint64_t handle_ = 0;
  int id_ = 0;
  int64_t nowNs_ = kStartNs;
  int64_t stepNs_ = 0;
};

}  // namespace qorv::fuzz

// Before libFuzzer reads its flags: a relative artifact prefix (or none)
// becomes absolute, so a crash found while the run's folder is the current
// directory still leaves its input where the prefix says. Defined here, in
// the one source of each motor target.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<std::string> texts;
  static std::vector<char*> args;
  const std::string home = std::filesystem::current_path().string() + "/";
  bool prefixed = false;
  for (int i = 0; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    for (const std::string flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
      if (i == 0 || arg.rfind(flag, 0) != 0) continue;
      prefixed = true;
      if (arg.size() == flag.size() || arg[flag.size()] != '/') arg = flag + home + arg.substr(flag.size());
    }
    texts.push_back(arg);
  }
  if (!prefixed) texts.push_back("-artifact_prefix=" + home);
  for (std::string& text : texts) args.push_back(text.data());
  args.push_back(nullptr);
  *argc = static_cast<int>(texts.size());
  *argv = args.data();
  return 0;
}
