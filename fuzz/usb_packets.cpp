// The adapter's bulk transfers from arbitrary bytes: a few transfers in a row
// into one parser state (parts of long frames wait across transfers), each
// handed over with exactly its bytes, and the frames made of the parts the way
// the adapter connection makes them.
//
// Checks: every part handed over is a whole packet of its type within its
// size bounds, a head and its tail (and second head) carry one tag, every
// frame is at most 64 bytes (8 for a classic single packet) and carries the
// packets' bytes, and the pending tables hold only parts of their own type.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "tarvane/can.hpp"
#include "transport/usb/packet.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using Bytes = std::span<const uint8_t>;

uint32_t Le32(Bytes b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint32_t TagOf(Bytes packet) { return (Le32(packet, 0) >> 7) & 7; }
uint32_t HeadLength(Bytes head) { return (Le32(head, 0) >> 16) & 0x3F; }

struct Run {
  int timeRequestAnswer = 0;
  size_t frames = 0;
};

// A head as handed over: its type, n at most 48 and all 15 + n bytes (a part
// that waited comes as its whole slot).
void CheckHead(Bytes head, uint32_t type) {
  if (head.size() < 15 || head.size() > can::kHeadPacketCapacity || (Le32(head, 0) & 0xF) != type) __builtin_trap();
  const uint32_t n = HeadLength(head);
  if (n > 48 || head.size() < 15 + n) __builtin_trap();
}
void CheckTail(Bytes tail) {
  if (tail.size() < 20 || tail.size() > can::kTailPacketCapacity || (Le32(tail, 0) & 0xF) != 11) __builtin_trap();
  const uint32_t header = Le32(tail, 0);
  if (((header >> 22) & 0x1F) > 16 || (header >> 27) > 16 || tail.size() < 20 + (header >> 27)) __builtin_trap();
}

// The frame of a head (and a tail part at `offset`, `tailLength` bytes).
void CheckFrame(const can::canframe_t& frame, Bytes head, Bytes tail, size_t offset, uint32_t tailLength) {
  const uint32_t n = HeadLength(head);
  if (frame.len > can::kMaxFrameBytes || frame.arbId != Le32(head, 4)) __builtin_trap();
  if (std::memcmp(frame.data, head.data() + 15, std::min<uint32_t>(frame.len, n)) != 0) __builtin_trap();
  if (tail.empty()) return;
  if (frame.len != n + tailLength || offset + tailLength > tail.size()) __builtin_trap();
  if (std::memcmp(frame.data + n, tail.data() + offset, tailLength) != 0) __builtin_trap();
}

int OnFrame(void* run, Bytes head) {
  CheckHead(head, 9);
  const can::canframe_t frame = can::FrameFromHead(head);
  const bool fd = (Le32(head, 0) >> 14) & 1;
  if (frame.len != (fd ? HeadLength(head) : std::min<uint32_t>(HeadLength(head), 8))) __builtin_trap();
  CheckFrame(frame, head, {}, 0, 0);
  ++static_cast<Run*>(run)->frames;
  return 0;
}

int OnFdFrame(void* run, Bytes head, Bytes tail) {
  CheckHead(head, 10);
  CheckTail(tail);
  if (TagOf(head) != TagOf(tail)) __builtin_trap();
  CheckFrame(can::FrameFromHeadAndTail(head, tail), head, tail, 4, (Le32(tail, 0) >> 22) & 0x1F);
  ++static_cast<Run*>(run)->frames;
  return 0;
}

int OnFdFramePair(void* run, Bytes head, Bytes tail, Bytes second) {
  CheckHead(head, 10);
  CheckTail(tail);
  CheckHead(second, 12);
  if (TagOf(head) != TagOf(tail) || TagOf(second) != TagOf(tail)) __builtin_trap();
  const auto frames = can::FramesFromPair(head, tail, second);
  CheckFrame(frames[0], head, tail, 4, (Le32(tail, 0) >> 22) & 0x1F);
  CheckFrame(frames[1], second, tail, 20, Le32(tail, 0) >> 27);
  static_cast<Run*>(run)->frames += 2;
  return 0;
}

int OnTimeRequest(void* run) { return static_cast<Run*>(run)->timeRequestAnswer; }
int OnUtilisation(void*, uint8_t) { return 0; }
int OnErrorStatus(void*, uint8_t, uint8_t second, uint8_t events) {
  if (second != 0 || events > 7) __builtin_trap();
  return 0;
}
int OnOtherPacket(void*, Bytes packet, int kind) {
  if (kind != 2 || packet.size() < 2 || (packet[0] & 0xF) != 13) __builtin_trap();
  return 0;
}
int OnAbort(void*) { return 0; }

const can::ParserCallbacks kCallbacks = {&OnFrame,       &OnFdFrame,     &OnFdFramePair, &OnTimeRequest,
                                         &OnUtilisation, &OnErrorStatus, &OnOtherPacket, &OnAbort};

// A pending table holds free slots and parts of its own type, zero past their size.
template <size_t N>
void CheckPending(const can::PendingParts<N>& table, uint32_t type, bool head) {
  if (table.writeIndex >= can::kPendingSlots) __builtin_trap();
  for (const auto& slot : table.slots) {
    const Bytes bytes(slot);
    const uint32_t header = Le32(bytes, 0);
    if (header == 0) continue;
    if ((header & 0xF) != type) __builtin_trap();
    const size_t size = head ? 15 + HeadLength(bytes) : 20 + (header >> 27);
    if (size > N) __builtin_trap();
    for (size_t i = size; i < N; ++i) {
      if (slot[i] != 0) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  can::PacketParserState state;
  Run run;
  // Without callbacks nothing is parsed.
  if (can::ParseUsbPackets(&run, data, size, state) != -1) __builtin_trap();
  state.callbacks = &kCallbacks;
  run.timeRequestAnswer = input.ConsumeBool() ? -1 : 0;

  for (int transfers = 0; transfers < 8 && input.remaining_bytes() > 0; ++transfers) {
    // At most the reader's 1024 bytes, in a buffer of exactly the transfer's size.
    const size_t count = input.ConsumeIntegralInRange<size_t>(0, 1024);
    const std::vector<uint8_t> transfer = input.ConsumeBytes<uint8_t>(count);
    const int result = can::ParseUsbPackets(&run, transfer.data(), transfer.size(), state);
    if (result != 0 && result != run.timeRequestAnswer) __builtin_trap();
    CheckPending(state.heads, 10, true);
    CheckPending(state.tails, 11, false);
    CheckPending(state.secondHeads, 12, true);
  }
  if (run.frames > 8 * 1024) __builtin_trap();  // at most two frames per 15 bytes
  return 0;
}
