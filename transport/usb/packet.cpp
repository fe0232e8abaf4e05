/*
 * Turns received transfers into callbacks and outgoing frames into packets. A transfer is walked
 * packet by packet: a complete frame is reported at once, while heads, tails and second heads meet
 * by tag in the tables of the shared state, in whatever order they arrive and across transfers.
 * The callbacks get raw packet bytes, which the extraction functions at the end turn into frames.
 * For sending, the head packer advances the tag and the tail packer reuses it, so the two calls
 * for one long frame must follow each other directly. Received fields are read through a bounded
 * view that yields 0 past the end.
 */
#include "transport/usb/packet.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/time_source.hpp"

namespace qorv::tarvane::platform::can {
namespace {

constexpr uint8_t kTypeFrame = 9;
constexpr uint8_t kTypeFdHead = 10;
constexpr uint8_t kTypeTail = 11;
constexpr uint8_t kTypeSecondHead = 12;
constexpr uint8_t kTypeOther = 13;
constexpr uint8_t kTypeStatus = 14;
constexpr uint8_t kTypeTimeRequest = 15;

constexpr size_t kHeadFieldBytes = 15;  // header, id, time stamp, utilisation
constexpr size_t kTailFieldBytes = 20;  // header and the first tail
// The first tail part has a fixed 16-byte field at offsets 4 to 19, even when fewer of its bytes
// count, so the second part starts at 20 whatever the first length is.
constexpr size_t kFirstTailOffset = 4;
constexpr size_t kSecondTailOffset = 20;
constexpr size_t kUtilisationOffset = 14;
constexpr uint32_t kHeadDataMax = 48;
constexpr uint32_t kTailPartMax = 16;
constexpr uint8_t kFrameTags = 7;  // tags cycle 1..7

// A run of received bytes that answers 0 for every byte at or past its end, so
// no field of a packet cut short by the end of a transfer is read from beyond it.
class BoundedBytes {
 public:
  // A null pointer forces the count to 0, so At never dereferences it whatever count was passed.
  BoundedBytes(const uint8_t* bytes, size_t count) : bytes_(bytes), count_(bytes ? count : 0) {}
  explicit BoundedBytes(std::span<const uint8_t> bytes) : BoundedBytes(bytes.data(), bytes.size()) {}

  size_t size() const { return count_; }
  uint8_t At(size_t i) const { return i < count_ ? bytes_[i] : 0; }
  // Each byte is widened to 32 bits before its shift; a plain uint8_t would promote to int, and a
  // high top byte shifted by 24 would reach the sign bit. A word cut short keeps its low bytes and
  // reads 0 for the rest.
  uint32_t Le32(size_t i) const {
    return uint32_t{At(i)} | uint32_t{At(i + 1)} << 8 | uint32_t{At(i + 2)} << 16 | uint32_t{At(i + 3)} << 24;
  }
  // The first n bytes; n never exceeds the count.
  std::span<const uint8_t> First(size_t n) const { return {bytes_, std::min(n, count_)}; }
  BoundedBytes From(size_t offset) const {
    return offset < count_ ? BoundedBytes(bytes_ + offset, count_ - offset) : BoundedBytes(nullptr, 0);
  }
  // Copies n bytes from offset on, zero past the end.
  void CopyTo(uint8_t* out, size_t offset, size_t n) const {
    for (size_t i = 0; i < n; ++i) out[i] = At(offset + i);
  }

 private:
  const uint8_t* bytes_;
  size_t count_;
};

// `count` must stay below 32, since shifting 1u by 32 is undefined. Bits(0xABC, 4, 4) is 0xB.
constexpr uint32_t Bits(uint32_t word, int first, int count) { return (word >> first) & ((1u << count) - 1); }

uint8_t TypeOf(uint32_t header) { return static_cast<uint8_t>(Bits(header, 0, 4)); }
uint8_t TagOf(uint32_t header) { return static_cast<uint8_t>(Bits(header, 7, 3)); }
bool StatusPresent(uint32_t header) { return Bits(header, 10, 1) != 0; }
bool FdFormat(uint32_t header) { return Bits(header, 14, 1) != 0; }
uint32_t HeadLength(uint32_t header) { return Bits(header, 16, 6); }
// Tail lengths overlap the bits that hold the error counter in heads and status reports, so the
// type must be known before these are read. Five bits can hold up to 31, which is why Tail checks
// both lengths against 16.
uint32_t FirstTailLength(uint32_t header) { return Bits(header, 22, 5); }
uint32_t SecondTailLength(uint32_t header) { return Bits(header, 27, 5); }

void PutLe32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The first occupied slot, in slot order, holding a part with the given tag.
// A free slot holds no part, so it matches no tag.
template <size_t N>
std::array<uint8_t, N>* FindPart(PendingParts<N>& table, uint8_t tag) {
  for (auto& slot : table.slots) {
    const uint32_t header = BoundedBytes(slot).Le32(0);
    // A stored part cannot have a zero header, because its type bits are 10, 11 or 12; zero can
    // therefore mark a free slot. Without that test a free slot would match tag 0.
    if (header != 0 && TagOf(header) == tag) return &slot;
  }
  return nullptr;
}

template <size_t N>
void StorePart(PendingParts<N>& table, std::span<const uint8_t> packet) {
  auto& slot = table.slots[table.writeIndex];
  const size_t n = std::min(packet.size(), N);
  std::memcpy(slot.data(), packet.data(), n);
  std::fill(slot.begin() + n, slot.end(), uint8_t{0});
  // The index moves on with every store and is not moved by clearing, so a part still waiting is
  // overwritten by the eighth store after its own, even if other slots are free by then.
  table.writeIndex = static_cast<uint8_t>((table.writeIndex + 1) % kPendingSlots);
}

template <size_t N>
void ClearPart(std::array<uint8_t, N>& slot) {
  slot.fill(0);
}

// One parse of one transfer: calls the device's entries, an absent one answering 0.
class Parser {
 public:
  Parser(void* device, const ParserCallbacks& callbacks, PacketParserState& state)
      : device_(device), callbacks_(callbacks), state_(state) {}

  int Run(BoundedBytes transfer) {
    int result = 0;
    size_t offset = 0;
    // The subtraction cannot wrap: a handler that lets the loop go on has checked that its size
    // fits the rest of the transfer. That size is at least 15, so the loop also advances each
    // time. A single leftover byte is ignored.
    while (transfer.size() - offset >= 2) {
      const BoundedBytes packet = transfer.From(offset);
      size_t size = 0;
      bool stop = false;
      switch (TypeOf(packet.Le32(0))) {
        case kTypeFrame:
          stop = !Frame(packet, result, size);
          break;
        case kTypeFdHead:
          stop = !FdHead(packet, result, size);
          break;
        case kTypeTail:
          stop = !Tail(packet, result, size);
          break;
        case kTypeSecondHead:
          stop = !SecondHead(packet, result, size);
          break;
        case kTypeOther:
          // This type has no length that is read here, so the next packet cannot be located; the
          // callback gets the whole rest of the transfer and the parse ends.
          result = Call(callbacks_.OnOtherPacket, packet.First(packet.size()), 2);
          stop = true;
          break;
        case kTypeStatus:
          ReportStatus(packet.Le32(0));
          // A report shorter than 15 bytes still gets here and reports a utilisation of 0.
          Call(callbacks_.OnUtilisation, packet.At(kUtilisationOffset));
          stop = true;
          break;
        case kTypeTimeRequest:
          result = Call(callbacks_.OnTimeRequest);
          stop = true;
          break;
        // Two or more zero bytes after the last packet read as type 0 and end here too; the
        // packets before them have already been reported.
        default:  // types 0 to 8
          Call(callbacks_.OnAbort);
          stop = true;
          break;
      }
      if (stop || result != 0) return result;
      offset += size;
    }
    return result;
  }

 private:
  template <typename Fn, typename... Args>
  int Call(Fn fn, Args... args) {
    return fn ? fn(device_, args...) : 0;
  }

  void ReportStatus(uint32_t header) {
    // The flags are reordered: header bit 13 becomes bit 0, bit 11 becomes bit 1 and bit 12
    // becomes bit 2. A header with bits 11 and 13 set gives 1 | 2 = 3.
    const uint8_t events =
        static_cast<uint8_t>(Bits(header, 13, 1) | Bits(header, 11, 1) << 1 | Bits(header, 12, 1) << 2);
    Call(callbacks_.OnErrorStatus, static_cast<uint8_t>(Bits(header, 24, 8)), uint8_t{0}, events);
  }
  void ReportStatusIfPresent(BoundedBytes packet) {
    if (StatusPresent(packet.Le32(0))) ReportStatus(packet.Le32(0));
  }
  void ReportUtilisation(BoundedBytes head) { Call(callbacks_.OnUtilisation, head.At(kUtilisationOffset)); }

  // The size of a head whose length field and size fit the transfer; else
  // OnAbort and false.
  bool CheckHead(BoundedBytes packet, size_t& size) {
    const uint32_t n = HeadLength(packet.Le32(0));
    size = kHeadFieldBytes + n;
    // The field has six bits and can claim up to 63 bytes, more than a slot or a frame part is
    // sized for. A head with n = 48 needs 63 bytes, so one with 62 left in the transfer is
    // rejected.
    if (n > kHeadDataMax || size > packet.size()) {
      Call(callbacks_.OnAbort);
      return false;
    }
    return true;
  }

  bool Frame(BoundedBytes packet, int& result, size_t& size) {
    if (!CheckHead(packet, size)) return false;
    ReportStatusIfPresent(packet);
    ReportUtilisation(packet);
    // Status and utilisation go out before the frame, and their answers are dropped; only the
    // frame's answer can end the parse.
    result = Call(callbacks_.OnFrame, packet.First(size));
    return true;
  }

  // Both parts of a frame with its partners: the tail, and the second head when
  // the tail carries a second part. The stored parts used are cleared.
  void JoinSingle(BoundedBytes head, std::span<const uint8_t> tail, int& result) {
    ReportStatusIfPresent(head);
    ReportUtilisation(head);
    result = Call(callbacks_.OnFdFrame, head.First(head.size()), tail);
  }
  void JoinPair(BoundedBytes head, std::span<const uint8_t> tail, BoundedBytes second, int& result) {
    ReportStatusIfPresent(head);
    ReportStatusIfPresent(second);
    // Only the first head's utilisation is reported for a pair, while the error status of both
    // heads is.
    ReportUtilisation(head);
    result = Call(callbacks_.OnFdFramePair, head.First(head.size()), tail, second.First(second.size()));
  }

  bool FdHead(BoundedBytes packet, int& result, size_t& size) {
    if (!CheckHead(packet, size)) return false;
    // Cutting the view to this packet keeps the bytes of the next packet in the transfer out of
    // what the callback receives.
    const BoundedBytes head(packet.First(size));
    const uint8_t tag = TagOf(head.Le32(0));
    auto* tail = FindPart(state_.tails, tag);
    // A second length of 0 means the tail serves this head alone. Otherwise the frame pair needs
    // the second head as well; until it is there, this head is stored and the tail stays in its
    // slot.
    if (tail && SecondTailLength(BoundedBytes(*tail).Le32(0)) == 0) {
      JoinSingle(head, *tail, result);
      // Clearing must come after the join, because the callback's span points into this slot. It
      // happens even when the callback answers non-zero, so a part is not joined twice.
      ClearPart(*tail);
    } else if (auto* second = tail ? FindPart(state_.secondHeads, tag) : nullptr) {
      JoinPair(head, *tail, BoundedBytes(*second), result);
      ClearPart(*tail);
      ClearPart(*second);
    } else {
      StorePart(state_.heads, head.First(size));
    }
    return true;
  }

  bool Tail(BoundedBytes packet, int& result, size_t& size) {
    const uint32_t header = packet.Le32(0);
    const uint32_t m = SecondTailLength(header);
    // The size counts the full 16-byte first field: first length 12 and second length 5 make 25
    // bytes, not 21.
    size = kTailFieldBytes + m;
    if (FirstTailLength(header) > kTailPartMax || m > kTailPartMax || size > packet.size()) {
      Call(callbacks_.OnAbort);
      return false;
    }
    const std::span<const uint8_t> tail = packet.First(size);
    const uint8_t tag = TagOf(header);
    auto* head = FindPart(state_.heads, tag);
    if (head && m == 0) {
      JoinSingle(BoundedBytes(*head), tail, result);
      ClearPart(*head);
    } else if (auto* second = head ? FindPart(state_.secondHeads, tag) : nullptr) {
      JoinPair(BoundedBytes(*head), tail, BoundedBytes(*second), result);
      ClearPart(*head);
      ClearPart(*second);
    } else {
      StorePart(state_.tails, tail);
    }
    return true;
  }

  bool SecondHead(BoundedBytes packet, int& result, size_t& size) {
    if (!CheckHead(packet, size)) return false;
    const BoundedBytes second(packet.First(size));
    const uint8_t tag = TagOf(second.Le32(0));
    auto* head = FindPart(state_.heads, tag);
    auto* tail = FindPart(state_.tails, tag);
    // A second head is only useful with both partners, as the callback reports the two frames
    // together. With either one absent it waits, and the partner that completes the set does the
    // join.
    if (head && tail) {
      JoinPair(BoundedBytes(*head), *tail, second, result);
      ClearPart(*head);
      ClearPart(*tail);
    } else {
      StorePart(state_.secondHeads, second.First(size));
    }
    return true;
  }

  void* device_;
  const ParserCallbacks& callbacks_;
  PacketParserState& state_;
};

// The frame of a head's own fields and data bytes.
canframe_t HeadPart(BoundedBytes head) {
  canframe_t frame{};
  frame.arbId = head.Le32(4);
  // The high bytes are widened to 64 bits before shifting, giving a 48-bit time: bytes 8 to 11 are
  // the low word, 12 and 13 the top.
  frame.hwTimestampUs = uint64_t{head.Le32(8)} | uint64_t{head.At(12)} << 32 | uint64_t{head.At(13)} << 40;
  frame.swTimestampUs = static_cast<uint64_t>(qorv::tarvane6::utils::GetTimeSourceNow() / 1000);
  // The length is capped again because these functions take any span, not just one the parser has
  // checked.
  const uint32_t n = std::min(HeadLength(head.Le32(0)), kHeadDataMax);
  head.CopyTo(frame.data, kHeadFieldBytes, n);
  frame.len = static_cast<uint8_t>(n);
  return frame;
}

// Appends up to 16 tail bytes from `offset` on.
void AppendTail(canframe_t& frame, BoundedBytes tail, size_t offset, uint32_t length) {
  const uint32_t m = std::min(length, kTailPartMax);
  // The bytes go directly behind those of the head. With both parts capped, at most 48 + 16 = 64
  // bytes are written to the frame.
  tail.CopyTo(frame.data + frame.len, offset, m);
  frame.len = static_cast<uint8_t>(frame.len + m);
}

}  // namespace

int PackHeadPacket(std::span<uint8_t, kHeadPacketCapacity> packet, uint32_t arbId, uint8_t length, const uint8_t* data,
                   uint64_t hostTimeNs, uint32_t flags, PacketParserState& state) {
  const uint32_t frameLength = std::min<uint32_t>(length, kMaxFrameBytes);
  const uint32_t n = std::min(frameLength, kHeadDataMax);
  // The modulo comes before the increment, so 0 and 7 both lead to 1 and tag 0 is never sent.
  state.txFrameTag = static_cast<uint8_t>(state.txFrameTag % kFrameTags + 1);
  ++state.txPacketCounter;

  // A 60-byte frame becomes a type 10 head with n = 48, and the other 12 bytes are left to the
  // tail. A 48-byte frame still fits one type 9 packet.
  const uint32_t type = frameLength > kHeadDataMax ? kTypeFdHead : kTypeFrame;
  const uint32_t header = type | uint32_t{state.txPacketCounter & 7u} << 4 | uint32_t{state.txFrameTag} << 7 |
                          Bits(flags, 2, 1) << 14 | Bits(flags, 1, 1) << 15 | n << 16;
  const uint64_t timeUs = hostTimeNs / 1000;
  std::fill(packet.begin(), packet.end(), uint8_t{0});
  PutLe32(&packet[0], header);
  PutLe32(&packet[4], arbId);
  PutLe32(&packet[8], static_cast<uint32_t>(timeUs));
  packet[12] = static_cast<uint8_t>(timeUs >> 32);
  packet[13] = static_cast<uint8_t>(timeUs >> 40);
  if (data && n > 0) std::memcpy(&packet[kHeadFieldBytes], data, n);
  return type == kTypeFdHead ? 1 : 0;
}

// `data` is the whole frame, not its remainder, since the copy starts at byte 48. The tag is left
// alone, but the packet counter advances because the tail is a packet of its own.
int PackTailPacket(std::span<uint8_t, kTailPacketCapacity> packet, uint8_t length, const uint8_t* data,
                   PacketParserState& state) {
  const uint32_t frameLength = std::min<uint32_t>(length, kMaxFrameBytes);
  const uint32_t m = frameLength > kHeadDataMax ? frameLength - kHeadDataMax : 0;
  ++state.txPacketCounter;
  // Only the first length is set. The second stays 0, so TailPacketSize gives 20 for this packet,
  // and a 60-byte frame carries m = 12 here.
  const uint32_t header =
      kTypeTail | uint32_t{state.txPacketCounter & 7u} << 4 | uint32_t{state.txFrameTag} << 7 | m << 22;
  std::fill(packet.begin(), packet.end(), uint8_t{0});
  PutLe32(&packet[0], header);
  if (data && m > 0) std::memcpy(&packet[kFirstTailOffset], data + kHeadDataMax, m);
  return 0;
}

int HeadPacketSize(const uint8_t* packet) {
  if (!packet) return kHeadPacketCapacity;
  // At least 4 bytes must be readable at `packet`. The field is not capped, so a value of 63 would
  // answer 78, beyond the packet capacity.
  return static_cast<int>(kHeadFieldBytes + HeadLength(BoundedBytes(packet, 4).Le32(0)));
}

int TailPacketSize(const uint8_t* packet) {
  if (!packet) return kTailPacketCapacity;
  return static_cast<int>(kTailFieldBytes + SecondTailLength(BoundedBytes(packet, 4).Le32(0)));
}

int ParseUsbPackets(void* device, const uint8_t* bytes, size_t count, PacketParserState& state) {
  // The table is checked before the bytes, so -1 comes back even for an empty transfer; with a
  // table, null bytes answer 0.
  if (!state.callbacks) return -1;
  return Parser(device, *state.callbacks, state).Run(BoundedBytes(bytes, count));
}

canframe_t FrameFromHead(std::span<const uint8_t> head) {
  const BoundedBytes bytes(head);
  canframe_t frame = HeadPart(bytes);
  // Only the length is cut; data bytes past the eighth that the head carried remain in the frame's
  // buffer.
  if (!FdFormat(bytes.Le32(0))) frame.len = std::min<uint8_t>(frame.len, 8);
  return frame;
}

canframe_t FrameFromHeadAndTail(std::span<const uint8_t> head, std::span<const uint8_t> tail) {
  const BoundedBytes tailBytes(tail);
  canframe_t frame = HeadPart(BoundedBytes(head));
  AppendTail(frame, tailBytes, kFirstTailOffset, FirstTailLength(tailBytes.Le32(0)));
  return frame;
}

std::array<canframe_t, 2> FramesFromPair(std::span<const uint8_t> head, std::span<const uint8_t> tail,
                                         std::span<const uint8_t> secondHead) {
  const BoundedBytes tailBytes(tail);
  canframe_t second = HeadPart(BoundedBytes(secondHead));
  // The shared tail's second part belongs to the second head and is read from offset 20 with its
  // own length, independently of how much of the first field is used.
  AppendTail(second, tailBytes, kSecondTailOffset, SecondTailLength(tailBytes.Le32(0)));
  return {FrameFromHeadAndTail(head, tail), second};
}

}  // namespace qorv::tarvane::platform::can
