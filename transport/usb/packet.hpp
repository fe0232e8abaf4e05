// The adapter's bulk packets. Every bulk transfer, in either direction, carries
// packets laid end to end; each begins with a little-endian 32-bit header word:
//   bits 0-3   type: 9 frame in one packet, 10 head of a frame of more than 48
//              data bytes, 11 tail, 12 second head sharing a tail with a type 10
//              head, 13 other packet, 14 status report, 15 time request
//   bits 4-6   packet sequence (the host's packet counter; not checked on receive)
//   bits 7-9   frame tag: a head and its tail carry the same one
//   bit 10     error status present (heads from the adapter)
//   bits 11-13 error event flags
//   bit 14     FD format; bit 15 second format flag (heads)
//   bits 16-21 data bytes in a head, 0 to 48
//   bits 22-26 first tail length, bits 27-31 second tail length (tails)
//   bits 24-31 error counter (heads with status, type 14)
// A head is 15 + n bytes: header, id (4), time stamp low 32 bits (4) and high 16
// bits (2) in microseconds, bus utilisation percent (1), then the data. A tail is
// 20 + m bytes: header, 16 bytes that finish the type 10 head's frame, then m
// bytes that finish the type 12 head's frame.
//
// Pure code without USB calls: the packers run on the write-completion thread,
// the parser on the reader thread, so the shared state needs no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tarvane/can.hpp"

namespace qorv::tarvane::platform::can {

inline constexpr size_t kHeadPacketCapacity = 63;  // 15 bytes of fields + 48 data bytes
inline constexpr size_t kTailPacketCapacity = 36;  // 20 bytes + a second tail of 16
inline constexpr int kPendingSlots = 8;

// What the parser found, told to the receiving device (always the first
// argument). Packets are handed over as exactly their bytes. Only the answers of
// the frame, time-request and other-packet entries count: a non-zero one ends the
// parse and becomes its result. An entry left null counts as answering 0.
struct ParserCallbacks {
  int (*OnFrame)(void* device, std::span<const uint8_t> head);
  int (*OnFdFrame)(void* device, std::span<const uint8_t> head, std::span<const uint8_t> tail);
  int (*OnFdFramePair)(void* device, std::span<const uint8_t> head, std::span<const uint8_t> tail,
                       std::span<const uint8_t> secondHead);
  int (*OnTimeRequest)(void* device);
  int (*OnUtilisation)(void* device, uint8_t percent);
  int (*OnErrorStatus)(void* device, uint8_t firstCounter, uint8_t secondCounter, uint8_t events);
  // The packet runs to the end of the transfer; `kind` is always 2.
  int (*OnOtherPacket)(void* device, std::span<const uint8_t> packet, int kind);
  int (*OnAbort)(void* device);
};

// Parts of frames that wait for their partners, joined by frame tag. A slot
// holds a packet's bytes (the rest zero) or is all zero (free). Storing writes
// the slot at the write index, overwriting the oldest part, and advances it.
template <size_t SlotBytes>
struct PendingParts {
  std::array<std::array<uint8_t, SlotBytes>, kPendingSlots> slots{};
  uint8_t writeIndex = 0;
};

// One per adapter connection, for its whole life: nothing here is reset when the
// connection is closed and reopened, so parts of an earlier connection can still
// be joined and the tags and packet counter run on.
struct PacketParserState {
  PendingParts<kHeadPacketCapacity> heads;        // type 10 heads waiting for their tail
  PendingParts<kTailPacketCapacity> tails;        // tails waiting for a head or second head
  PendingParts<kHeadPacketCapacity> secondHeads;  // type 12 heads
  const ParserCallbacks* callbacks = nullptr;     // attached once by the receiving device
  uint8_t txFrameTag = 0;                         // the tag of the frame last packed (1 to 7; 0 before any)
  uint8_t txPacketCounter = 0;                    // packets built so far, modulo 256
};

// Builds the type 9 packet of a frame of up to 48 bytes (answer 0) or the type 10
// head of a longer one (answer 1: PackTailPacket must follow). The frame gets the
// next tag of the cycle 1..7. `hostTimeNs` is sent in microseconds, cut to 48
// bits; bit 2 of `flags` sets the FD bit, bit 1 the second format flag. Lengths
// above 64 are taken as 64.
int PackHeadPacket(std::span<uint8_t, kHeadPacketCapacity> packet, uint32_t arbId, uint8_t length, const uint8_t* data,
                   uint64_t hostTimeNs, uint32_t flags, PacketParserState& state);
// Builds the 20-byte type 11 tail (data bytes 48 up to `length`) of the frame last
// packed by PackHeadPacket, under its tag. Answers 0.
int PackTailPacket(std::span<uint8_t, kTailPacketCapacity> packet, uint8_t length, const uint8_t* data,
                   PacketParserState& state);
// 15 + the data length field of a head's header; 63 for none.
int HeadPacketSize(const uint8_t* packet);
// 20 + the second tail length field of a tail's header; 36 for none.
int TailPacketSize(const uint8_t* packet);

// Reports every packet of one received transfer of `count` bytes through the
// state's callbacks, keeping parts of long frames for later transfers. Reads
// nothing at or past `count`: fields that would lie there read as 0. Answers -1
// without a callback table, else the first non-zero result of a callback, or 0.
// A malformed packet ends the parse through OnAbort, answering 0; so do types
// 13, 14 and 15, after their callback.
int ParseUsbPackets(void* device, const uint8_t* bytes, size_t count, PacketParserState& state);

// The frames that the parser's packets carry, stamped with the library clock at
// extraction (microseconds). The id keeps bit 31 as received; flags are 0.
// A type 9 head's frame; at most 8 bytes long when its FD bit is clear.
canframe_t FrameFromHead(std::span<const uint8_t> head);
// A type 10 head finished by the first part of its tail.
canframe_t FrameFromHeadAndTail(std::span<const uint8_t> head, std::span<const uint8_t> tail);
// The type 10 head's frame, then the type 12 head's, finished by the second part
// of the tail they share.
std::array<canframe_t, 2> FramesFromPair(std::span<const uint8_t> head, std::span<const uint8_t> tail,
                                         std::span<const uint8_t> secondHead);

}  // namespace qorv::tarvane::platform::can
