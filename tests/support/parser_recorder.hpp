// A receiving device for the USB packet parser that records every call of its
// callback table with its arguments, in order, and answers each entry with a
// value the test chooses (0 unless set). Frame entries also record the frames
// the library extracts from their packets. When the parser runs on another
// thread, wait for `recorded` and read the calls once that thread has ended.
#pragma once

#include <atomic>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "transport/usb/packet.hpp"

namespace qorv::tarvane::testing {

struct ParserCall {
  std::string entry;                              // "OnFrame", "OnAbort", ...
  std::vector<std::vector<uint8_t>> packets;      // the packets handed over, as bytes
  std::vector<int> values;                        // the numeric arguments
  std::vector<platform::can::canframe_t> frames;  // frame entries: what they carry
};

class ParserRecorder {
 public:
  explicit ParserRecorder(platform::can::PacketParserState& state) : state_(state) { state.callbacks = &kTable; }

  int Parse(std::span<const uint8_t> transfer) {
    return platform::can::ParseUsbPackets(this, transfer.data(), transfer.size(), state_);
  }

  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (const ParserCall& call : calls) out.push_back(call.entry);
    return out;
  }
  std::vector<platform::can::canframe_t> Frames() const {
    std::vector<platform::can::canframe_t> out;
    for (const ParserCall& call : calls) out.insert(out.end(), call.frames.begin(), call.frames.end());
    return out;
  }
  void Clear() {
    calls.clear();
    recorded = 0;
  }

  std::vector<ParserCall> calls;
  std::atomic<size_t> recorded{0};     // calls so far
  std::map<std::string, int> answers;  // entry name -> what it returns

 private:
  using Span = std::span<const uint8_t>;

  static ParserRecorder& Of(void* device) { return *static_cast<ParserRecorder*>(device); }
  int Record(ParserCall call) {
    calls.push_back(std::move(call));
    const auto answer = answers.find(calls.back().entry);
    ++recorded;
    return answer == answers.end() ? 0 : answer->second;
  }
  static std::vector<uint8_t> Copy(Span bytes) { return {bytes.begin(), bytes.end()}; }

  static int OnFrame(void* device, Span head) {
    return Of(device).Record({"OnFrame", {Copy(head)}, {}, {platform::can::FrameFromHead(head)}});
  }
  static int OnFdFrame(void* device, Span head, Span tail) {
    return Of(device).Record(
        {"OnFdFrame", {Copy(head), Copy(tail)}, {}, {platform::can::FrameFromHeadAndTail(head, tail)}});
  }
  static int OnFdFramePair(void* device, Span head, Span tail, Span second) {
    const auto frames = platform::can::FramesFromPair(head, tail, second);
    return Of(device).Record(
        {"OnFdFramePair", {Copy(head), Copy(tail), Copy(second)}, {}, {frames.begin(), frames.end()}});
  }
  static int OnTimeRequest(void* device) { return Of(device).Record({"OnTimeRequest", {}, {}, {}}); }
  static int OnUtilisation(void* device, uint8_t percent) {
    return Of(device).Record({"OnUtilisation", {}, {percent}, {}});
  }
  static int OnErrorStatus(void* device, uint8_t first, uint8_t second, uint8_t events) {
    return Of(device).Record({"OnErrorStatus", {}, {first, second, events}, {}});
  }
  static int OnOtherPacket(void* device, Span packet, int kind) {
    return Of(device).Record({"OnOtherPacket", {Copy(packet)}, {kind}, {}});
  }
  static int OnAbort(void* device) { return Of(device).Record({"OnAbort", {}, {}, {}}); }

  static constexpr platform::can::ParserCallbacks kTable{&OnFrame,       &OnFdFrame,     &OnFdFramePair, &OnTimeRequest,
                                                         &OnUtilisation, &OnErrorStatus, &OnOtherPacket, &OnAbort};

  platform::can::PacketParserState& state_;
};

}  // namespace qorv::tarvane::testing
