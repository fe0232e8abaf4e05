// The fixture of the diagnostic channel tests: device 3, booted, and the
// tester's side of the segmented transfers at the wire (the shared IsoTester
// on channel B by default).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <vector>

#include "firmware_harness.hpp"
#include "tests/simulators/host/iso_tester.hpp"

namespace qorv::tarvane::simulators::testing {

constexpr int kDevice = 3;
// Channel B, and channel A (alternate frame base) with its broadcast entry.
constexpr uint32_t kRequestB = 0x02047C03;
constexpr uint32_t kReplyB = 0x02047C43;
constexpr uint32_t kRequestA = 0x0204FC03;
constexpr uint32_t kReplyA = 0x0204FC43;
constexpr uint32_t kBroadcastA = 0x0204FC3F;
constexpr uint32_t kBroadcastB = 0x02047C3F;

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

  std::vector<Bytes> SentOn(uint32_t id) { return tester_.SentOn(id); }
  std::vector<Bytes> StepUntil(uint32_t id, size_t count, int passes = 50) {
    return tester_.StepUntil(id, count, passes);
  }
  static std::vector<Bytes> ConsecutiveFrames(const Bytes& message, size_t from) {
    return IsoTester::ConsecutiveFrames(message, from);
  }
  static Bytes FirstFrame(const Bytes& message) { return IsoTester::FirstFrame(message); }
  void SendRequest(const Bytes& request, uint32_t requestId = kRequestB, uint32_t replyId = kReplyB) {
    tester_.SendRequest(request, requestId, replyId);
  }
  Bytes ReceiveReply(uint32_t requestId = kRequestB, uint32_t replyId = kReplyB, uint8_t stMin = 0) {
    return tester_.ReceiveReply(requestId, replyId, stMin);
  }
  Bytes Exchange(const Bytes& request, uint32_t requestId = kRequestB, uint32_t replyId = kReplyB) {
    return tester_.Exchange(request, requestId, replyId);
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
  IsoTester tester_{{
      .deliver = [this](uint32_t arbId, const Bytes& data) { Deliver(kDevice, arbId, data); },
      .step = [this] { Step(fw()); },
      .sent =
          [this] {
            std::vector<WireFrame> frames;
            for (const SentFrame& frame : Sent()) frames.push_back({frame.arbId, frame.data});
            return frames;
          },
      .clear = [this] { ClearRecorded(); },
  }};
};

}  // namespace qorv::tarvane::simulators::testing
