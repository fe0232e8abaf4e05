// Small helpers shared by the fuzz targets.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace qorv::fuzz {

// The input as a file the parser can open by path. It is kept in memory (one
// memfd for the whole run, rewritten for each input), so a run does not touch
// the disk. One input at a time: Write replaces what the last one wrote.
class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("fuzz-input", 0)), path_("/proc/self/fd/" + std::to_string(fd_)) {}
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // The file's bytes become `data`; gives its path.
  const std::string& Write(const uint8_t* data, size_t size) {
    if (fd_ < 0 || ftruncate(fd_, 0) != 0) __builtin_trap();
    size_t done = 0;
    while (done < size) {
      const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) __builtin_trap();
      done += static_cast<size_t>(n);
    }
    return path_;
  }

 private:
  int fd_;
  std::string path_;
};

// A simulated CAN bus script read from the input: one frame after another,
// each with the way it reaches the plug-in and the milliseconds the device is
// stepped afterwards. Ids lean toward the device's own: its device type in
// bits 24-28 with manufacturer byte 4 and its number (or 63, or type 0), the
// well-known ids a target names, the id of the frame before (multi-frame
// transfers), then anything at all.
class FrameScript {
 public:
  struct Frame {
    int arbId;
    std::vector<uint8_t> data;  // len bytes; len may lie outside 0..64
    int len;
    bool toOneDevice;   // FrameToDevice rather than FrameToDevices
    bool step;          // the device is stepped after the frame
    uint16_t elapsedMs;
  };

  FrameScript(FuzzedDataProvider& input, uint32_t deviceType, uint32_t deviceNumber,
              std::initializer_list<uint32_t> knownIds)
      : input_(input), type_(deviceType & 0x1F), number_(deviceNumber & 0x3F), known_(knownIds) {}

  // An id of the device type with manufacturer byte 4: the low 16 bits as
  // given, then the device number.
  static uint32_t OwnId(uint32_t deviceType, uint32_t low16, uint32_t number) {
    return (deviceType & 0x1F) << 24 | 4u << 16 | (low16 & 0xFFC0) | (number & 0x3F);
  }

  // The well-known ids, which a target may change as the device listens to others.
  std::vector<uint32_t>& KnownIds() { return known_; }

  // The next frame; false when the input is used up.
  bool Next(Frame& frame) {
    if (input_.remaining_bytes() == 0) return false;
    const uint8_t op = input_.ConsumeIntegral<uint8_t>();
    const auto api = static_cast<uint32_t>(input_.ConsumeIntegral<uint16_t>() & 0x3FF);
    switch (op & 7) {
      case 0:
      case 1: frame.arbId = static_cast<int>(Id(type_, api, number_)); break;
      case 2: frame.arbId = static_cast<int>(Id(type_, api, 63)); break;
      case 3: frame.arbId = static_cast<int>(Id(0, api, input_.ConsumeIntegral<uint8_t>())); break;
      case 4: frame.arbId = static_cast<int>(known_.empty() ? 0 : known_[api % known_.size()]); break;
      case 5: frame.arbId = static_cast<int>(input_.ConsumeIntegral<uint32_t>() & 0x1FFFFFFF); break;
      case 6: frame.arbId = input_.ConsumeIntegral<int>(); break;
      default: frame.arbId = last_; break;
    }
    last_ = frame.arbId;
    static constexpr int kFdLengths[] = {12, 16, 20, 24, 32, 48, 64};
    switch ((op >> 3) & 3) {
      case 0: frame.len = 8; break;
      case 1: frame.len = input_.ConsumeIntegralInRange<int>(0, 8); break;
      case 2: frame.len = kFdLengths[input_.ConsumeIntegralInRange<int>(0, 6)]; break;
      default: frame.len = input_.ConsumeIntegralInRange<int>(-2, 72); break;
    }
    frame.data = input_.ConsumeBytes<uint8_t>(static_cast<size_t>(std::max(frame.len, 0)));
    frame.data.resize(static_cast<size_t>(std::max(frame.len, 0)));
    frame.toOneDevice = (op & 0x20) != 0;
    frame.step = true;
    switch (op >> 6) {
      case 0: frame.elapsedMs = 1; break;
      case 1: frame.elapsedMs = 0; break;
      case 2: {
        const uint8_t b = input_.ConsumeIntegral<uint8_t>();
        frame.elapsedMs = static_cast<uint16_t>(b < 224 ? b % 32 : (b - 223) * 50);  // up to 1.6 s
        break;
      }
      default: frame.step = false; break;  // the next frame arrives in the same pass
    }
    // Simulated time is bounded per input (long enough for every time-out a
    // device keeps), so that one input stays fast however it steps.
    if (steppedMs_ >= kMaxSteppedMs) frame.elapsedMs = std::min<uint16_t>(frame.elapsedMs, 1);
    steppedMs_ += frame.step ? frame.elapsedMs : 0;
    return true;
  }

  // Hands the frame to a plug-in's devices through its interface table: to
  // device `number` alone, or to every device.
  template <typename PluginApi>
  static void Deliver(const PluginApi& api, const Frame& frame, uint32_t number) {
    const void* bytes = frame.data.empty() ? nullptr : frame.data.data();
    if (frame.toOneDevice) {
      api.FrameToDevice(frame.arbId, frame.len, bytes, static_cast<int>(number));
    } else {
      api.FrameToDevices(frame.arbId, frame.len, bytes);
    }
  }

 private:
  static uint32_t Id(uint32_t type, uint32_t api, uint32_t number) {
    return (type & 0x1F) << 24 | 4u << 16 | api << 6 | (number & 0x3F);
  }

  static constexpr uint32_t kMaxSteppedMs = 8000;

  FuzzedDataProvider& input_;
  uint32_t steppedMs_ = 0;
  uint32_t type_;
  uint32_t number_;
  std::vector<uint32_t> known_;
  int last_ = 0;
};

// Traps when a frame a simulated device sends breaks the plug-in interface:
// a 29-bit id, 0 to 64 bytes (8 at most for a classic frame), format 0, 1 or 3.
inline void CheckSentFrame(int arbId, int len, const void* data, int frameFormat) {
  if (arbId < 0 || arbId > 0x1FFFFFFF || len < 0 || len > 64 || (len > 0 && data == nullptr)) __builtin_trap();
  if (frameFormat != 0 && frameFormat != 1 && frameFormat != 3) __builtin_trap();
  if (frameFormat == 0 && len > 8) __builtin_trap();
  // Touch every byte, so the sanitizer sees a payload shorter than claimed.
  volatile uint8_t sum = 0;
  for (int i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + static_cast<const uint8_t*>(data)[i]);
}

}  // namespace qorv::fuzz
