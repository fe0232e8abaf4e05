// The adapter's packets packed from frames built of the input, then parsed
// back on a receiving state: every frame comes back once, in order, with its
// id, its time (in microseconds, cut to 48 bits), its length (at most 64; at
// most 8 for a one-packet frame without the FD flag) and its bytes. The
// packets go as the host writes them (one bulk write each) or several laid
// end to end in one transfer, as the adapter sends them.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "tarvane/can.hpp"
#include "transport/usb/packet.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using Bytes = std::span<const uint8_t>;

struct Received {
  std::vector<can::canframe_t> frames;
};

int OnFrame(void* r, Bytes head) {
  static_cast<Received*>(r)->frames.push_back(can::FrameFromHead(head));
  return 0;
}
int OnFdFrame(void* r, Bytes head, Bytes tail) {
  static_cast<Received*>(r)->frames.push_back(can::FrameFromHeadAndTail(head, tail));
  return 0;
}
int OnFdFramePair(void* r, Bytes head, Bytes tail, Bytes second) {
  for (const auto& frame : can::FramesFromPair(head, tail, second)) static_cast<Received*>(r)->frames.push_back(frame);
  return 0;
}
int OnAbort(void*) {
  __builtin_trap();  // packets the host packed are never malformed
}

const can::ParserCallbacks kCallbacks = {&OnFrame, &OnFdFrame, &OnFdFramePair, nullptr, nullptr, nullptr, nullptr,
                                         &OnAbort};

struct Sent {
  uint32_t arbId;
  uint8_t length;  // as asked: above 64 is taken as 64
  uint8_t data[64];
  uint64_t timeNs;
  uint32_t flags;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  can::PacketParserState sender;
  can::PacketParserState receiver;
  receiver.callbacks = &kCallbacks;
  Received received;
  std::vector<Sent> sent;
  // Packets waiting to go in one transfer (at most the reader's 1024 bytes).
  std::vector<uint8_t> transfer;
  const bool oneWriteEach = input.ConsumeBool();
  const auto flush = [&] {
    if (can::ParseUsbPackets(&received, transfer.data(), transfer.size(), receiver) != 0) __builtin_trap();
    transfer.clear();
  };
  const auto put = [&](Bytes packet) {
    if (oneWriteEach || transfer.size() + packet.size() > 1024) flush();
    transfer.insert(transfer.end(), packet.begin(), packet.end());
    if (oneWriteEach) flush();
  };

  while (input.remaining_bytes() > 0 && sent.size() < 64) {
    Sent frame{};
    frame.arbId = input.ConsumeIntegral<uint32_t>() | 0x80000000u;  // the host marks every frame it sends
    frame.length = input.ConsumeBool() ? input.ConsumeIntegral<uint8_t>() : input.ConsumeIntegralInRange<uint8_t>(0, 64);
    const size_t carried = std::min<size_t>(frame.length, can::kMaxFrameBytes);
    const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(carried);
    if (!bytes.empty()) std::memcpy(frame.data, bytes.data(), bytes.size());
    frame.timeNs = input.ConsumeIntegral<uint64_t>();
    frame.flags = input.ConsumeBool() ? 6 : input.ConsumeIntegral<uint32_t>();  // the transmit side passes 6

    std::array<uint8_t, can::kHeadPacketCapacity> head{};
    const int more = can::PackHeadPacket(head, frame.arbId, frame.length, frame.data, frame.timeNs, frame.flags, sender);
    if (more != (carried > 48 ? 1 : 0)) __builtin_trap();
    const int headSize = can::HeadPacketSize(head.data());
    if (headSize < 15 || headSize > static_cast<int>(head.size())) __builtin_trap();
    put(Bytes(head.data(), static_cast<size_t>(headSize)));
    if (more == 1) {
      std::array<uint8_t, can::kTailPacketCapacity> tail{};
      if (can::PackTailPacket(tail, frame.length, frame.data, sender) != 0) __builtin_trap();
      const int tailSize = can::TailPacketSize(tail.data());
      if (tailSize != 20) __builtin_trap();  // the host's tails have no second part
      put(Bytes(tail.data(), static_cast<size_t>(tailSize)));
    }
    sent.push_back(frame);
  }
  if (!transfer.empty()) flush();

  if (received.frames.size() != sent.size()) __builtin_trap();
  for (size_t i = 0; i < sent.size(); ++i) {
    const Sent& s = sent[i];
    const can::canframe_t& r = received.frames[i];
    size_t length = std::min<size_t>(s.length, can::kMaxFrameBytes);
    if (length <= 48 && (s.flags & 4) == 0) length = std::min<size_t>(length, 8);
    if (r.arbId != s.arbId || r.len != length || std::memcmp(r.data, s.data, length) != 0) __builtin_trap();
    if (r.hwTimestampUs != ((s.timeNs / 1000) & ((uint64_t{1} << 48) - 1))) __builtin_trap();
  }
  return 0;
}
