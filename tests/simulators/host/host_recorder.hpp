// The recording host table of the plug-in harnesses: SendFrame records every
// frame offered (id, length, bytes, format) and answers as the test set it,
// Log records the format and the text it formats to. One per process; every
// call runs on the test's own thread.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "simulators/host/sim_interface.hpp"

namespace qorv::tarvane::simulators::testing {

// A frame given to the host's SendFrame.
struct SentFrame {
  uint32_t arbId;
  int len;
  std::vector<uint8_t> data;
  int format;
};

// A Log call: its format and the text it formats to.
struct LogCall {
  std::string format;
  std::string text;
};

class HostRecorder {
 public:
  static HostRecorder& Instance() {
    static HostRecorder recorder;
    return recorder;
  }
  static const platform::_SimLibInterface_t& Table() {
    static constexpr platform::_SimLibInterface_t kTable = {&Send, &Log};
    return kTable;
  }

  // Forgets everything recorded; SendFrame takes every frame again.
  void Reset() { *this = HostRecorder(); }

  // What SendFrame answers from now on (0 = taken).
  void SetSendResult(int result) {
    sendResult_ = result;
    refusals_ = 0;
  }
  // The next `count` offers are refused with `result`; later ones get the answer set before.
  void RefuseNext(int count, int result = 1) {
    refusals_ = count;
    refusalResult_ = result;
  }

  std::vector<SentFrame> sent;  // every offer, refused ones too
  std::vector<LogCall> logs;

 private:
  HostRecorder() = default;

  static int Send(int arbId, int len, const void* data, int frameFormat) {
    HostRecorder& r = Instance();
    SentFrame frame{static_cast<uint32_t>(arbId), len, {}, frameFormat};
    if (data != nullptr && len > 0) {
      const auto* bytes = static_cast<const uint8_t*>(data);
      frame.data.assign(bytes, bytes + len);
    }
    r.sent.push_back(std::move(frame));
    if (r.refusals_ > 0) {
      --r.refusals_;
      return r.refusalResult_;
    }
    return r.sendResult_;
  }

  static int Log(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Instance().logs.push_back({format, text});
    return 0;
  }

  int sendResult_ = 0;
  int refusals_ = 0;
  int refusalResult_ = 1;
};

}  // namespace qorv::tarvane::simulators::testing
