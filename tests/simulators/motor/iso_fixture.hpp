// The fixture of the diagnostic channel tests: device 3, booted, and the
// tester's side of the segmented transfers at the wire. Requests go in as the
// frames a tester sends (single frame, or first frame, the device's flow
// control, consecutive frames); replies are taken from the frames the device
// sends, answering a first frame with a flow control.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <vector>

#include "firmware_harness.hpp"

namespace qorv::tarvane::simulators::testing {

using Bytes = std::vector<uint8_t>;

constexpr int kDevice = 3;
// Channel B, and channel A (alternate frame base) with its broadcast entry.
constexpr uint32_t kRequestB = 0x02047C03;
constexpr uint32_t kReplyB = 0x02047C43;
constexpr uint32_t kRequestA = 0x0204FC03;
constexpr uint32_t kReplyA = 0x0204FC43;
constexpr uint32_t kBroadcastA = 0x0204FC3F;
constexpr uint32_t kBroadcastB = 0x02047C3F;

// A frame's bytes padded to 8 with 0xAA.
inline Bytes Padded(Bytes bytes) {
  bytes.resize(8, 0xAA);
  return bytes;
}

inline uint32_t FloatBits(float value) { return std::bit_cast<uint32_t>(value); }

// The elements of a config block that starts at `from` (after its 4-byte header).
inline std::map<uint16_t, uint32_t> Elements(const Bytes& reply, size_t from) {
  std::map<uint16_t, uint32_t> elements;
  for (size_t at = from + 4; at + 6 <= reply.size(); at += 6) {
    const auto id = static_cast<uint16_t>(reply[at] | reply[at + 1] << 8);
    elements[id] = uint32_t{reply[at + 2]} | uint32_t{reply[at + 3]} << 8 | uint32_t{reply[at + 4]} << 16 |
                   uint32_t{reply[at + 5]} << 24;
  }
  return elements;
}

// A config block of elements (little-endian), with `trailing` extra bytes.
inline Bytes ConfigBlock(std::initializer_list<std::pair<uint16_t, uint32_t>> elements, size_t trailing = 0) {
  Bytes block = {13, 0, 0, 0};
  for (const auto& [id, value] : elements) {
    block.push_back(static_cast<uint8_t>(id));
    block.push_back(static_cast<uint8_t>(id >> 8));
    for (int i = 0; i < 4; ++i) block.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  block.insert(block.end(), trailing, 0x5A);
  return block;
}

inline Bytes Concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

class IsoTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    fw_ = &Boot(kDevice);
    ClearRecorded();
  }

  FirmwareInstance& fw() { return *fw_; }
  void Reboot() {
    SimDeviceRegistry::Instance().DiscardAllForTests();
    fw_ = &Boot(kDevice);
    ClearRecorded();
  }

  // The frames sent on `id` since the last ClearRecorded.
  std::vector<Bytes> SentOn(uint32_t id) {
    std::vector<Bytes> frames;
    for (const SentFrame& frame : Sent()) {
      if (frame.arbId == id) frames.push_back(frame.data);
    }
    return frames;
  }

  // Steps 1 ms passes until `count` frames have been sent on `id` (at most `passes`).
  std::vector<Bytes> StepUntil(uint32_t id, size_t count, int passes = 50) {
    for (int i = 0; i < passes && SentOn(id).size() < count; ++i) Step(fw());
    return SentOn(id);
  }

  // The consecutive frames of `message` from byte `from` on, sequence numbers from 1.
  static std::vector<Bytes> ConsecutiveFrames(const Bytes& message, size_t from) {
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

  static Bytes FirstFrame(const Bytes& message) {
    Bytes frame = {static_cast<uint8_t>(0x10 | message.size() >> 8), static_cast<uint8_t>(message.size() & 0xFF)};
    frame.insert(frame.end(), message.begin(), message.begin() + 6);
    return frame;
  }

  // Sends a request; a long one waits for the device's flow control first.
  void SendRequest(const Bytes& request, uint32_t requestId = kRequestB, uint32_t replyId = kReplyB) {
    if (request.size() <= 7) {
      Bytes frame = {static_cast<uint8_t>(request.size())};
      frame.insert(frame.end(), request.begin(), request.end());
      Deliver(kDevice, requestId, Padded(frame));
      return;
    }
    ClearRecorded();
    Deliver(kDevice, requestId, FirstFrame(request));
    const std::vector<Bytes> flowControl = StepUntil(replyId, 1);
    ASSERT_EQ(flowControl.size(), 1u);
    EXPECT_EQ(flowControl[0], Padded({0x30, 0x00, 0x00}));
    ClearRecorded();
    for (const Bytes& frame : ConsecutiveFrames(request, 6)) Deliver(kDevice, requestId, frame);
  }

  // Takes the reply (and clears what was recorded), answering a first frame with a flow control of separation
  // time `stMin`; empty when none came.
  Bytes ReceiveReply(uint32_t requestId = kRequestB, uint32_t replyId = kReplyB, uint8_t stMin = 0) {
    const std::vector<Bytes> first = StepUntil(replyId, 1);
    if (first.empty()) return {};
    const Bytes frame = first[0];
    if ((frame[0] & 0xF0) == 0x00) {
      ClearRecorded();
      return Bytes(frame.begin() + 1, frame.begin() + 1 + (frame[0] & 0x0F));
    }
    EXPECT_EQ(frame[0] & 0xF0, 0x10);
    const size_t length = static_cast<size_t>((frame[0] & 0x0F) << 8 | frame[1]);
    Bytes reply(frame.begin() + 2, frame.end());
    ClearRecorded();
    Deliver(kDevice, requestId, Padded({0x30, 0x00, stMin}));
    const size_t count = (length - 6 + 6) / 7;
    const std::vector<Bytes> frames = StepUntil(replyId, count, static_cast<int>(count) + 20);
    EXPECT_EQ(frames.size(), count);
    uint8_t sequence = 1;
    for (const Bytes& consecutive : frames) {
      EXPECT_EQ(consecutive[0], 0x20 | sequence);
      sequence = (sequence + 1) & 0x0F;
      reply.insert(reply.end(), consecutive.begin() + 1, consecutive.end());
    }
    reply.resize(length);
    ClearRecorded();
    return reply;
  }

  Bytes Exchange(const Bytes& request, uint32_t requestId = kRequestB, uint32_t replyId = kReplyB) {
    SendRequest(request, requestId, replyId);
    return ReceiveReply(requestId, replyId);
  }

  // A config value as a read of all configs reports it.
  uint32_t ReadConfig(uint16_t id) {
    const Bytes reply = Exchange({0xC3});
    const std::map<uint16_t, uint32_t> elements = Elements(reply, 1);
    const auto found = elements.find(id);
    EXPECT_NE(found, elements.end()) << id;
    return found == elements.end() ? 0 : found->second;
  }

 private:
  FirmwareInstance* fw_ = nullptr;
};

}  // namespace qorv::tarvane::simulators::testing
