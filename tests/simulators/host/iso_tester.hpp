// The tester's side of ISO 15765-2 transfers with a simulated device at the
// wire, for any device number and device type. Requests go in as the frames a
// tester sends (a single frame, or a first frame, the device's flow control
// and the consecutive frames); replies are read from the frames the device
// sent, a first frame answered with the tester's flow control. The fixture
// gives it the three things it needs: deliver a frame to the device, run one
// 1 ms pass, and the frames the device sent since the last clear.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace qorv::tarvane::simulators::testing {

using Bytes = std::vector<uint8_t>;

// A frame's bytes padded to 8 with 0xAA.
inline Bytes Padded(Bytes bytes) {
  bytes.resize(8, 0xAA);
  return bytes;
}

inline Bytes Concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// A frame the device sent: its id and bytes.
struct WireFrame {
  uint32_t arbId;
  Bytes data;
};

class IsoTester {
 public:
  struct Hooks {
    std::function<void(uint32_t arbId, const Bytes& data)> deliver;
    std::function<void()> step;  // one pass of 1 ms
    std::function<std::vector<WireFrame>()> sent;
    std::function<void()> clear;
  };

  explicit IsoTester(Hooks hooks) : hooks_(std::move(hooks)) {}

  void Deliver(uint32_t arbId, const Bytes& data) { hooks_.deliver(arbId, data); }
  void Step(int passes = 1) {
    for (int i = 0; i < passes; ++i) hooks_.step();
  }
  void Clear() { hooks_.clear(); }

  // The frames sent on `id` since the last Clear.
  std::vector<Bytes> SentOn(uint32_t id) const {
    std::vector<Bytes> frames;
    for (const WireFrame& frame : hooks_.sent()) {
      if (frame.arbId == id) frames.push_back(frame.data);
    }
    return frames;
  }

  // Runs passes until `count` frames have been sent on `id` (at most `passes`).
  std::vector<Bytes> StepUntil(uint32_t id, size_t count, int passes = 50) {
    for (int i = 0; i < passes && SentOn(id).size() < count; ++i) Step();
    return SentOn(id);
  }

  static Bytes SingleFrame(const Bytes& message) {
    Bytes frame = {static_cast<uint8_t>(message.size())};
    frame.insert(frame.end(), message.begin(), message.end());
    return Padded(frame);
  }

  // The first frame of `message` announcing `announced` bytes (its length by default).
  static Bytes FirstFrame(const Bytes& message, size_t announced = 0) {
    if (announced == 0) announced = message.size();
    Bytes frame = {static_cast<uint8_t>(0x10 | announced >> 8), static_cast<uint8_t>(announced & 0xFF)};
    frame.insert(frame.end(), message.begin(), message.begin() + static_cast<long>(std::min<size_t>(6, message.size())));
    return Padded(frame);
  }

  // The consecutive frames of `message` from byte `from` on, sequence numbers from 1.
  static std::vector<Bytes> ConsecutiveFrames(const Bytes& message, size_t from = 6) {
    std::vector<Bytes> frames;
    uint8_t sequence = 1;
    for (size_t at = from; at < message.size(); at += 7, sequence = (sequence + 1) & 0x0F) {
      Bytes frame = {static_cast<uint8_t>(0x20 | sequence)};
      frame.insert(frame.end(), message.begin() + static_cast<long>(at),
                   message.begin() + static_cast<long>(std::min(at + 7, message.size())));
      frames.push_back(Padded(frame));
    }
    return frames;
  }

  // Sends a request; a long one waits for the device's flow control first
  // (which must be 30 00 00 on `replyId`).
  void SendRequest(const Bytes& request, uint32_t requestId, uint32_t replyId) {
    if (request.size() <= 7) return Deliver(requestId, SingleFrame(request));
    Clear();
    Deliver(requestId, FirstFrame(request));
    const std::vector<Bytes> flowControl = StepUntil(replyId, 1);
    ASSERT_EQ(flowControl.size(), 1u);
    EXPECT_EQ(flowControl[0], Padded({0x30, 0x00, 0x00}));
    Clear();
    for (const Bytes& frame : ConsecutiveFrames(request)) Deliver(requestId, frame);
  }

  // Takes the reply (and clears what was recorded), answering a first frame
  // with a flow control of separation byte `stMin`; empty when none came.
  Bytes ReceiveReply(uint32_t requestId, uint32_t replyId, uint8_t stMin = 0) {
    const std::vector<Bytes> first = StepUntil(replyId, 1);
    if (first.empty()) return {};
    const Bytes frame = first[0];
    if ((frame[0] & 0xF0) == 0x00) {
      Clear();
      return Bytes(frame.begin() + 1, frame.begin() + 1 + std::min(frame[0] & 0x0F, 7));
    }
    EXPECT_EQ(frame[0] & 0xF0, 0x10);
    const size_t length = static_cast<size_t>((frame[0] & 0x0F) << 8 | frame[1]);
    Bytes reply(frame.begin() + 2, frame.end());
    Clear();
    Deliver(requestId, Padded({0x30, 0x00, stMin}));
    const size_t count = (length - 6 + 6) / 7;
    const std::vector<Bytes> frames = StepUntil(replyId, count, static_cast<int>(count) * (1 + stMin) + 20);
    EXPECT_EQ(frames.size(), count);
    uint8_t sequence = 1;
    for (const Bytes& consecutive : frames) {
      EXPECT_EQ(consecutive[0], 0x20 | sequence);
      sequence = (sequence + 1) & 0x0F;
      reply.insert(reply.end(), consecutive.begin() + 1, consecutive.end());
    }
    reply.resize(length);
    Clear();
    return reply;
  }

  Bytes Exchange(const Bytes& request, uint32_t requestId, uint32_t replyId) {
    SendRequest(request, requestId, replyId);
    return ReceiveReply(requestId, replyId);
  }

 private:
  Hooks hooks_;
};

}  // namespace qorv::tarvane::simulators::testing
