/*
 * Builds and takes apart bulk packets that start with a little-endian 32-bit header word, whose
 * bit fields are described by one table used in both directions. For the adapter's side, frames
 * are split into a head of up to 48 bytes and a tail, and the Encode overloads turn those into
 * bytes. For the host's side, DecodeHostPacket checks a single write strictly, and
 * HostDecoder::Feed holds long heads by tag until their tail arrives. Writes must therefore be fed
 * in the order they were sent.
 */
#include "tests/support/nexivo_wire/nexivo_wire.hpp"

#include <algorithm>

namespace qorv::tarvane::testing::nexivo_wire {
namespace {

// A header-word field: its lowest bit and its width.
struct Field {
  int low;
  int width;
};
constexpr Field kTypeField{0, 4};
constexpr Field kSequenceField{4, 3};
constexpr Field kTagField{7, 3};
constexpr Field kStatusField{10, 1};
constexpr Field kEventField{11, 3};
constexpr Field kFdField{14, 1};
constexpr Field kSecondFormatField{15, 1};
constexpr Field kLengthField{16, 6};
constexpr Field kFirstTailField{22, 5};
constexpr Field kSecondTailField{27, 5};
// Shares bits 24 to 31 with the two tail length fields, so the packet type decides which reading
// applies: tails carry lengths there, heads and status reports this counter.
constexpr Field kErrorCounterField{24, 8};

// The 64-bit one keeps the shift defined even for a width of 32. For the tag field, width 3 at bit
// 7, the result is 7 << 7 = 0x380.
uint32_t Mask(Field f) { return ((uint64_t{1} << f.width) - 1) << f.low; }

// Sets a field; values wider than it are cut.
void Set(uint32_t& word, Field f, uint32_t value) { word = (word & ~Mask(f)) | ((value << f.low) & Mask(f)); }
uint32_t Get(uint32_t word, Field f) { return (word & Mask(f)) >> f.low; }

// Appends `value` as `size` little-endian bytes.
void Append(Bytes& out, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    value >>= 8;
  }
}

// The same little-endian bytes written over out[at] onwards.
void Put(Bytes& out, size_t at, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) {
    out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value & 0xFF);
    value >>= 8;
  }
}

// Reads the stream of a write from the front, refusing to pass its end.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool Has(size_t n) const { return bytes_.size() - pos_ >= n; }
  // Takes `size` little-endian bytes. There is no bounds check here, so the caller must have
  // compared Has or Left with the size first; that also keeps pos_ within the span, without which
  // the subtraction in Has and Left would wrap.
  uint64_t Take(int size) {
    uint64_t value = 0;
    // Widened to 64 bits before the shift, because the sixth byte of a time moves up by 40 bits.
    for (int i = 0; i < size; ++i) value |= uint64_t{bytes_[pos_ + i]} << (8 * i);
    pos_ += size;
    return value;
  }
  Bytes TakeBytes(size_t n) {
    Bytes out(bytes_.begin() + pos_, bytes_.begin() + pos_ + n);
    pos_ += n;
    return out;
  }
  size_t Left() const { return bytes_.size() - pos_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// Returns nullopt so that a decoder can store the reason and leave in one statement; a null
// `error` drops the text.
std::nullopt_t Reject(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return std::nullopt;
}

}  // namespace

Bytes Encode(const Head& head) {
  uint32_t word = 0;
  Set(word, kTypeField, head.type);
  Set(word, kSequenceField, head.sequence);
  Set(word, kTagField, head.tag);
  Set(word, kFdField, head.fd);
  Set(word, kSecondFormatField, head.secondFormat);
  // A length given explicitly goes out as it is, even when it disagrees with the data that
  // follows. Six bits hold at most 63, so 64 would be sent as 0.
  Set(word, kLengthField, head.lengthField < 0 ? head.data.size() : static_cast<uint32_t>(head.lengthField));
  // Without statusPresent the event flags and error counter of the head are ignored and their bits
  // stay 0.
  if (head.statusPresent) {
    Set(word, kStatusField, 1);
    Set(word, kEventField, head.eventFlags);
    Set(word, kErrorCounterField, head.errorCounter);
  }
  Bytes out;
  Append(out, word, 4);
  Append(out, head.id, 4);
  Append(out, head.timeUs, 6);
  Append(out, head.utilisation, 1);
  out.insert(out.end(), head.data.begin(), head.data.end());
  return out;
}

Bytes Encode(const Tail& tail) {
  uint32_t word = 0;
  Set(word, kTypeField, kTail);
  Set(word, kSequenceField, tail.sequence);
  Set(word, kTagField, tail.tag);
  // The length comes from the unpadded part: 5 bytes give a field of 5, although 16 bytes are
  // sent.
  Set(word, kFirstTailField,
      tail.firstLengthField < 0 ? tail.first.size() : static_cast<uint32_t>(tail.firstLengthField));
  Set(word, kSecondTailField,
      tail.secondLengthField < 0 ? tail.second.size() : static_cast<uint32_t>(tail.secondLengthField));
  Bytes out;
  Append(out, word, 4);
  Bytes first = tail.first;
  // The second part has to begin at packet byte 20, so the first is filled or cut to exactly 16
  // bytes.
  first.resize(16, 0);
  out.insert(out.end(), first.begin(), first.end());
  out.insert(out.end(), tail.second.begin(), tail.second.end());
  return out;
}

Bytes Encode(const StatusReport& report) {
  uint32_t word = 0;
  Set(word, kTypeField, kStatus);
  Set(word, kStatusField, report.statusPresent);
  Set(word, kEventField, report.eventFlags);
  Set(word, kErrorCounterField, report.errorCounter);
  // 15 bytes with the utilisation last, cut or padded to the report's size.
  Bytes out(std::max<size_t>(report.size, 15), 0);
  Put(out, 0, word, 4);
  out[14] = report.utilisation;
  // Cutting comes last because the writes above need 15 bytes. A size of 8 keeps the header word
  // and four zeros and loses the utilisation.
  out.resize(report.size);
  return out;
}

Bytes EncodeHeaderOnly(uint8_t type, size_t extra) {
  uint32_t word = 0;
  Set(word, kTypeField, type);
  Bytes out(4 + extra, 0);
  Put(out, 0, word, 4);
  return out;
}

namespace {

// The head of a frame: its first 48 bytes at most.
Head HeadOf(const AdapterFrame& frame, uint8_t type, uint8_t tag) {
  Head head;
  head.type = type;
  head.tag = tag;
  head.fd = frame.fd;
  head.id = frame.id;
  head.timeUs = frame.timeUs;
  head.utilisation = frame.utilisation;
  head.data.assign(frame.data.begin(), frame.data.begin() + std::min<size_t>(frame.data.size(), 48));
  return head;
}

// What a frame's tail carries: its bytes after the first 48.
Bytes RestOf(const AdapterFrame& frame) {
  return frame.data.size() > 48 ? Bytes(frame.data.begin() + 48, frame.data.end()) : Bytes{};
}

}  // namespace

std::vector<Bytes> FramePackets(const AdapterFrame& frame, uint8_t tag) {
  if (frame.data.size() <= 48) return {Encode(HeadOf(frame, kFrame, tag))};
  Tail tail;
  tail.tag = tag;
  tail.first = RestOf(frame);
  return {Encode(HeadOf(frame, kFdHead, tag)), Encode(tail)};
}

// Frames of 60 and 50 bytes leave 12 and 2 bytes for the tail, which then has 4 + 16 + 2 = 22
// bytes. All three packets carry the same tag.
PairPackets FramePairPackets(const AdapterFrame& first, const AdapterFrame& second, uint8_t tag) {
  Tail tail;
  tail.tag = tag;
  tail.first = RestOf(first);
  tail.second = RestOf(second);
  return {Encode(HeadOf(first, kFdHead, tag)), Encode(tail), Encode(HeadOf(second, kSecondHead, tag))};
}

Bytes Concat(const std::vector<Bytes>& packets) {
  Bytes out;
  for (const Bytes& packet : packets) out.insert(out.end(), packet.begin(), packet.end());
  return out;
}

std::optional<HostPacket> DecodeHostPacket(std::span<const uint8_t> write, std::string* error) {
  Reader in(write);
  if (!in.Has(4)) return Reject(error, "write shorter than a header word");
  const uint32_t word = static_cast<uint32_t>(in.Take(4));
  HostPacket packet;
  packet.type = static_cast<uint8_t>(Get(word, kTypeField));
  packet.sequence = static_cast<uint8_t>(Get(word, kSequenceField));
  packet.tag = static_cast<uint8_t>(Get(word, kTagField));
  if (packet.type == kFrame || packet.type == kFdHead) {
    packet.fd = Get(word, kFdField) != 0;
    packet.secondFormat = Get(word, kSecondFormatField) != 0;
    const uint32_t n = Get(word, kLengthField);
    if (n > 48) return Reject(error, "head data length above 48");
    // The 11 bytes are id, time and utilisation, so 8 data bytes need a write of exactly 23. This
    // check covers all the reads below.
    if (in.Left() != 11 + n) return Reject(error, "head write of the wrong size");
    packet.id = static_cast<uint32_t>(in.Take(4));
    packet.timeUs = in.Take(6);
    packet.utilisation = static_cast<uint8_t>(in.Take(1));
    packet.data = in.TakeBytes(n);
    if (Get(word, kStatusField) != 0 || Get(word, kEventField) != 0)
      return Reject(error, "status bits set in a host head");
    // Covers bits 22 to 31, including the error counter, which the test above leaves out.
    if ((word >> 22) != 0) return Reject(error, "bits above the length field set in a host head");
    return packet;
  }
  if (packet.type == kTail) {
    const uint32_t first = Get(word, kFirstTailField);
    packet.secondTailLength = static_cast<uint8_t>(Get(word, kSecondTailField));
    // The field can say up to 31, and the iterators below would run past the 16-byte part.
    if (first > 16) return Reject(error, "first tail length above 16");
    if (packet.secondTailLength != 0) return Reject(error, "host tail with a second part");
    if (in.Left() != 16) return Reject(error, "tail write of the wrong size");
    const Bytes part = in.TakeBytes(16);
    packet.data.assign(part.begin(), part.begin() + first);
    if (!std::all_of(part.begin() + first, part.end(), [](uint8_t b) { return b == 0; }))
      return Reject(error, "tail bytes past the first tail length");
    return packet;
  }
  return Reject(error, "packet type " + std::to_string(packet.type) + " from the host");
}

std::optional<HostFrame> HostDecoder::Feed(std::span<const uint8_t> write) {
  std::string error;
  const std::optional<HostPacket> packet = DecodeHostPacket(write, &error);
  if (!packet) {
    errors.push_back(error);
    return std::nullopt;
  }
  auto frameOf = [](const HostPacket& head) {
    HostFrame frame;
    frame.id = head.id;
    frame.data = head.data;
    frame.tag = head.tag;
    frame.headSequence = head.sequence;
    frame.timeUs = head.timeUs;
    frame.fd = head.fd;
    frame.secondFormat = head.secondFormat;
    return frame;
  };
  HostFrame frame;
  if (packet->type == kFrame) {
    frame = frameOf(*packet);
  } else if (packet->type == kFdHead) {
    if (packet->data.size() != 48) errors.push_back("type 10 head with fewer than 48 bytes");
    // emplace keeps the head already stored, so a repeated tag is reported and the next tail joins
    // the earlier head.
    if (!heads_.emplace(packet->tag, *packet).second) errors.push_back("second head before the tail of its tag");
    return std::nullopt;
  } else {
    // Only a tail gets here, since DecodeHostPacket rejects every type but 9, 10 and 11.
    auto head = heads_.find(packet->tag);
    if (head == heads_.end()) {
      errors.push_back("tail without a head of its tag");
      return std::nullopt;
    }
    frame = frameOf(head->second);
    frame.data.insert(frame.data.end(), packet->data.begin(), packet->data.end());
    frame.tailSequence = packet->sequence;
    // Frees the tag for another head; frameOf has already copied what the frame needs.
    heads_.erase(head);
  }
  // At most 48 + 16 = 64 bytes, which fits the 8-bit length.
  frame.length = static_cast<uint8_t>(frame.data.size());
  frames.push_back(frame);
  return frame;
}

}  // namespace qorv::tarvane::testing::nexivo_wire
