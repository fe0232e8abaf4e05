// A device at the far end of an ISO 15765-2 channel, on a loopback bus. It
// sees every frame the library sends on its request id (through the bus's
// on-send hook, on the sending thread, which is the thread waiting on the
// channel) and answers on its reply id as the test scripts: flow controls,
// single, first and consecutive frames, at once or after a delay.
//
//   ScriptedIsoDevice device(bus, kRequestId, kReplyId);
//   device.OnRequest([&](const ScriptedIsoDevice::Frame& f) {
//     if (f[0] >> 4 == 1) device.Answer(ScriptedIsoDevice::FlowControl(0x30, 0, 0));
//   });
//   device.Reply(message);  // segmented; the rest follows the library's flow control
//
// A device may serve several request/reply id pairs (SetChannels): an answer
// goes on the reply id of the pair whose request came last. Several devices
// share one bus: each has its own on-send hook.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/loopback.hpp"

namespace qorv::tarvane::testing {

class ScriptedIsoDevice {
 public:
  using Frame = std::vector<uint8_t>;
  using Script = std::function<void(const Frame& request)>;

  struct Channel {
    uint32_t requestId = 0;
    uint32_t replyId = 0;
  };

  ScriptedIsoDevice(std::shared_ptr<loopback::LoopbackBus> bus, uint32_t requestId, uint32_t replyId);
  // Removes the hook and drops the answers still due.
  ~ScriptedIsoDevice();
  ScriptedIsoDevice(const ScriptedIsoDevice&) = delete;
  ScriptedIsoDevice& operator=(const ScriptedIsoDevice&) = delete;

  // The request/reply pairs the device serves from now on, in place of the
  // ones before (the constructor's pair is the first). Answers keep going on the
  // reply id of the last request while its pair is still in the list.
  void SetChannels(std::vector<Channel> channels);
  // Runs for every frame sent on a request id, after the device has sent the
  // frames a flow control releases.
  void OnRequest(Script script);
  // In place of OnRequest: runs for every whole message the library sends on
  // the request id, one at a time. The device takes a single frame as it is and
  // grants a first frame with the flow control 30 00 00, then gathers the
  // consecutive frames.
  void OnMessage(Script script);
  // Puts a frame on the reply id, padded to 8 bytes with 0xAA: now, or `delayMs` later.
  void Answer(const Frame& frame, int delayMs = 0);
  // A whole message: a single frame up to 7 bytes, else the first frame now (or
  // `delayMs` later) and the consecutive frames once the library's flow control comes, about 8 per
  // millisecond as on a 1 Mbit/s bus.
  void Reply(const std::vector<uint8_t>& message, int delayMs = 0);
  // The first frame now (or `delayMs` later), the others after the library's
  // flow control.
  void ReplyFrames(const std::vector<Frame>& frames, int delayMs = 0);
  // Library time (GetTimeSourceNow) of the latest frame put on the reply id; 0 before any.
  int64_t LastAnswerNs() const;
  // Puts a frame on any id, exactly as given: now, or `delayMs` later.
  void PutFrame(uint32_t arbId, const Frame& frame, int delayMs = 0);
  // Runs `action` on the device's worker `delayMs` from now, in turn with the
  // frames due.
  void Later(int delayMs, std::function<void()> action);

  // A flow control frame: 0x30 | status, block size, separation time.
  static Frame FlowControl(uint8_t status, uint8_t blockSize, uint8_t separationTime);
  // The frames of a message (PCI and data; Answer pads them).
  static std::vector<Frame> Segment(const std::vector<uint8_t>& message);

 private:
  // A 1 Mbit/s bus carries about 8 frames a millisecond.
  static constexpr std::chrono::microseconds kFrameGap{125};
  struct Due {
    std::chrono::steady_clock::time_point at;
    uint32_t arbId = 0;
    Frame frame;
    bool pad = true;                // padded to 8 bytes
    std::function<void()> action;  // in place of a frame, when set
  };
  struct Released {
    uint32_t arbId = 0;
    Frame frame;
  };
  void OnSent(const loopback::SentFrame& sent);
  void Put(uint32_t arbId, const Frame& frame, bool pad);
  void Schedule(Due due, int delayMs);
  uint32_t ReplyId() const;
  void Run();

  const std::shared_ptr<loopback::LoopbackBus> bus_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::vector<Channel> channels_;
  uint32_t replyId_;  // of the pair whose request came last
  Script script_;
  std::vector<Frame> held_;  // consecutive frames waiting for the flow control
  uint32_t heldReplyId_ = 0;
  std::vector<Due> due_;
  std::deque<Released> released_;  // consecutive frames a flow control let go, in order
  std::chrono::steady_clock::time_point nextReleaseAt_{};
  int64_t lastAnswerNs_ = 0;
  bool stop_ = false;
  std::thread worker_;
  int hookKey_ = 0;
};

}  // namespace qorv::tarvane::testing
