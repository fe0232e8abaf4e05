// The adapter's bulk packets as the far end sees them: an encoder of what the
// adapter sends (packet types 9 to 15) and a decoder of what the host sends
// (types 9, 10 and 11). Written on its own from the packet layout, sharing no
// code with the library's codec, so a mistake made in one shows in the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qorv::tarvane::testing::nexivo_wire {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kFrame = 9;
inline constexpr uint8_t kFdHead = 10;
inline constexpr uint8_t kTail = 11;
inline constexpr uint8_t kSecondHead = 12;
inline constexpr uint8_t kOther = 13;
inline constexpr uint8_t kStatus = 14;
inline constexpr uint8_t kTimeRequest = 15;

// A head packet from the adapter: type 9, 10 or 12.
struct Head {
  uint8_t type = kFrame;
  uint8_t sequence = 0;
  uint8_t tag = 0;
  bool fd = true;            // header bit 14
  bool secondFormat = true;  // header bit 15
  bool statusPresent = false;
  uint8_t eventFlags = 0;    // header bits 11-13, bit 0 of this being header bit 11
  uint8_t errorCounter = 0;  // header bits 24-31
  uint32_t id = 0;
  uint64_t timeUs = 0;  // the low 48 bits are sent
  uint8_t utilisation = 0;
  Bytes data{};
  int lengthField = -1;  // the data length field as sent; -1: the size of data
};

// A tail packet (type 11).
struct Tail {
  uint8_t sequence = 0;
  uint8_t tag = 0;
  Bytes first{};               // bytes 4-19 (zero-filled up to 16)
  Bytes second{};              // from byte 20 on
  int firstLengthField = -1;   // -1: the size of first
  int secondLengthField = -1;  // -1: the size of second
};

// A status report (type 14); the packet has `size` bytes, the utilisation at
// byte 14 when the size reaches it.
struct StatusReport {
  bool statusPresent = false;
  uint8_t eventFlags = 0;
  uint8_t errorCounter = 0;
  uint8_t utilisation = 0;
  size_t size = 15;
};

Bytes Encode(const Head& head);
Bytes Encode(const Tail& tail);
Bytes Encode(const StatusReport& report);
// A bare header word of the given type (time request, other packet, or a type
// the host rejects), with `extra` zero bytes after it.
Bytes EncodeHeaderOnly(uint8_t type, size_t extra = 0);

// A frame as the adapter reports it.
struct AdapterFrame {
  uint32_t id = 0;
  Bytes data{};  // 0 to 64 bytes
  uint64_t timeUs = 0;
  uint8_t utilisation = 0;
  bool fd = true;
};

// The packets of one frame under the given tag: one type 9 packet for up to 48
// bytes, else a type 10 head with the first 48 bytes and a tail with the rest.
std::vector<Bytes> FramePackets(const AdapterFrame& frame, uint8_t tag);
// Two long frames that share one tail: the type 10 head of `first`, the tail
// holding the ends of both, the type 12 head of `second`. Each frame's head takes
// up to 48 bytes, the tail the rest (at most 16 each).
struct PairPackets {
  Bytes head;
  Bytes tail;
  Bytes secondHead;
};
PairPackets FramePairPackets(const AdapterFrame& first, const AdapterFrame& second, uint8_t tag);

// Packets laid end to end, as one bulk transfer.
Bytes Concat(const std::vector<Bytes>& packets);

// One packet written by the host.
struct HostPacket {
  uint8_t type = 0;
  uint8_t sequence = 0;
  uint8_t tag = 0;
  bool fd = false;
  bool secondFormat = false;
  uint32_t id = 0;          // heads
  uint64_t timeUs = 0;      // heads, 48 bits
  uint8_t utilisation = 0;  // heads; the host sends 0
  Bytes data;               // a head's data, or a tail's first part
  uint8_t secondTailLength = 0;
};

// Decodes one host write, which must be exactly one type 9, 10 or 11 packet of
// its own size; otherwise nothing, with the reason in `error`.
std::optional<HostPacket> DecodeHostPacket(std::span<const uint8_t> write, std::string* error = nullptr);

// A frame the host sent.
struct HostFrame {
  uint32_t id = 0;
  uint8_t length = 0;
  Bytes data{};
  uint8_t tag = 0;
  uint8_t headSequence = 0;
  int tailSequence = -1;  // -1 for a frame without tail
  uint64_t timeUs = 0;
  bool fd = false;
  bool secondFormat = false;
};

// Joins the host's writes, in the order written, into frames: a type 9 write is a
// frame, a type 10 head waits for the tail with its tag. Whatever does not fit
// is listed in `errors`.
class HostDecoder {
 public:
  // The frame the write completes, if any.
  std::optional<HostFrame> Feed(std::span<const uint8_t> write);

  std::vector<HostFrame> frames;
  std::vector<std::string> errors;

 private:
  std::map<uint8_t, HostPacket> heads_;
};

}  // namespace qorv::tarvane::testing::nexivo_wire
