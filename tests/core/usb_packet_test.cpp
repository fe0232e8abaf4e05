// The adapter's bulk packets: what the packers put on the wire, what the parser
// makes of received transfers, and both checked against the independent
// encoder and decoder of the test adapter.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "core/time_source.hpp"
#include "tests/support/nexivo_wire/nexivo_wire.hpp"
#include "tests/support/parser_recorder.hpp"
#include "transport/usb/packet.hpp"

namespace {

namespace wire = qorv::tarvane::testing::nexivo_wire;
using qorv::tarvane::platform::can::canframe_t;
using qorv::tarvane::platform::can::HeadPacketSize;
using qorv::tarvane::platform::can::kHeadPacketCapacity;
using qorv::tarvane::platform::can::kTailPacketCapacity;
using qorv::tarvane::platform::can::PacketParserState;
using qorv::tarvane::platform::can::PackHeadPacket;
using qorv::tarvane::platform::can::PackTailPacket;
using qorv::tarvane::platform::can::ParseUsbPackets;
using qorv::tarvane::platform::can::TailPacketSize;
using qorv::tarvane::testing::ParserRecorder;
using qorv::tarvane6::utils::GetTimeSourceNow;
using wire::Bytes;

constexpr uint32_t kSendFlags = 6;  // what the transmit side always passes: both format bits

// The values wrap at 256, so Counting(4, 0xFE) gives FE FF 00 01. Neighbouring bytes differ, so a
// shifted, repeated or lost byte shows up in a comparison.
Bytes Counting(size_t n, uint8_t first = 0) {
  Bytes data(n);
  std::iota(data.begin(), data.end(), first);
  return data;
}

// The writes of one frame: the head, and the tail when the packer asks for one.
struct PackedFrame {
  // 1 when the packer asks for a tail, 0 when the head already carries the whole frame.
  int result = 0;
  Bytes head;
  Bytes tail;
};

// Packs one frame the way a sender must: the head first, then the tail on the same state, before
// any other frame. The state carries the tag and packet counter from call to call, so a test that
// checks these passes one state through all its frames.
PackedFrame Pack(PacketParserState& state, uint32_t id, const Bytes& data, uint64_t timeNs, uint32_t flags = kSendFlags,
                 uint8_t length = 0xFF) {
  // 0xFF is the marker for "use the size of data" and can't be passed as a real length. Whoever
  // gives another length must make sure that data holds the bytes the packers will read for it.
  if (length == 0xFF) length = static_cast<uint8_t>(data.size());
  std::array<uint8_t, kHeadPacketCapacity> head{};
  PackedFrame out;
  out.result = PackHeadPacket(head, id, length, data.data(), timeNs, flags, state);
  // The buffer has room for the largest head, while the packed header tells how much of it is
  // really sent. Cutting to that size leaves just the bytes on the wire, for example 15 + 8 = 23
  // for an eight-byte frame.
  out.head.assign(head.begin(), head.begin() + HeadPacketSize(head.data()));
  if (out.result == 1) {
    std::array<uint8_t, kTailPacketCapacity> tail{};
    // The tail gets the full length and the start of the data again, not the remainder; skipping
    // the 48 bytes already in the head is up to the packer.
    EXPECT_EQ(PackTailPacket(tail, length, data.data(), state), 0);
    out.tail.assign(tail.begin(), tail.begin() + TailPacketSize(tail.data()));
  }
  return out;
}

// Asking for more than there is returns the whole input, so callers may cut short data to 48 bytes
// without checking its size first.
Bytes Prefix(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + std::min(n, bytes.size())); }
// Takes only the len bytes that count; what lies behind them in the frame's data array is not
// compared.
Bytes FrameData(const canframe_t& frame) { return Bytes(frame.data, frame.data + frame.len); }

TEST(UsbPacketPacking, AnEightByteFrameIsOneTypeNinePacket) {
  PacketParserState state;
  const Bytes data = Counting(8, 0xA0);
  const PackedFrame packed = Pack(state, 0x80000123, data, 5'000'000'123);
  EXPECT_EQ(packed.result, 0);
  // Four header bytes, the id in little-endian order (0x80000123 becomes 23 01 00 80), six bytes
  // of time and one zero byte, 15 in all before the data. The time is 5'000'000'123 ns / 1000 =
  // 5'000'000 us = 0x4C4B40, sent as 40 4B 4C 00 00 00.
  Bytes expected = {0x99, 0xC0, 0x08, 0x00, 0x23, 0x01, 0x00, 0x80, 0x40, 0x4B, 0x4C, 0x00, 0x00, 0x00, 0x00};
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(packed.head, expected);
  EXPECT_TRUE(packed.tail.empty());
}

// Each case packs some frames first to move the counters on, then checks the header, size, data
// and tail of one more frame. A fresh state per case keeps the counters of one case out of the
// next.
TEST(UsbPacketPacking, HeadersSizesAndTailsOnTheWire) {
  struct Case {
    const char* name;
    int framesBefore;  // frames packed first on the same state
    size_t lengthBefore;
    size_t length;
    uint32_t flags;
    Bytes header;
    size_t headSize;
    Bytes tailHeader;  // empty: no tail
  };
  // Read as a little-endian word, the header has the type in bits 0 to 3, the packet counter
  // modulo 8 in bits 4 to 6, the tag in bits 7 to 9, the format bits in 14 and 15 and the head's
  // data length from bit 16. So 39 C1 is type 9, counter 3, tag 2: the 64-byte frame before it
  // used two packets but one tag. In a tail the first length starts at bit 22, which makes 1 byte
  // 0x00400000 and 16 bytes 0x04000000.
  const Case cases[] = {
      {"48 bytes fill one packet", 0, 0, 48, kSendFlags, {0x99, 0xC0, 0x30, 0x00}, 63, {}},
      {"64 bytes, with tail", 0, 0, 64, kSendFlags, {0x9A, 0xC0, 0x30, 0x00}, 63, {0xAB, 0x00, 0x00, 0x04}},
      {"49 bytes: a tail of one", 0, 0, 49, kSendFlags, {0x9A, 0xC0, 0x30, 0x00}, 63, {0xAB, 0x00, 0x40, 0x00}},
      {"the eighth frame has tag 1 again", 7, 8, 8, kSendFlags, {0x89, 0xC0, 0x08, 0x00}, 23, {}},
      {"the seventh frame has tag 7", 6, 8, 0, kSendFlags, {0xF9, 0xC3, 0x00, 0x00}, 15, {}},
      {"the packet counter counts tails too", 1, 64, 0, kSendFlags, {0x39, 0xC1, 0x00, 0x00}, 15, {}},
      {"flag bit 2 gives the FD bit alone", 0, 0, 8, 4, {0x99, 0x40, 0x08, 0x00}, 23, {}},
      {"flag bit 1 gives the second format bit alone", 0, 0, 8, 2, {0x99, 0x80, 0x08, 0x00}, 23, {}},
      {"no flags, no format bits", 0, 0, 8, 0, {0x99, 0x00, 0x08, 0x00}, 23, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketParserState state;
    // The tails matter here as well: Pack builds them when asked to, and each one moves the packet
    // counter on.
    for (int i = 0; i < c.framesBefore; ++i) Pack(state, 0x80000001, Counting(c.lengthBefore), 0);
    const Bytes data = Counting(c.length, 0x10);
    const PackedFrame packed = Pack(state, 0x80000042, data, 0, c.flags);
    EXPECT_EQ(Prefix(packed.head, 4), c.header);
    EXPECT_EQ(packed.head.size(), c.headSize);
    // The data starts right behind the 15 fixed bytes, and a head holds at most 48 bytes of it.
    EXPECT_EQ(Bytes(packed.head.begin() + 15, packed.head.end()), Prefix(data, 48));
    EXPECT_EQ(packed.result, c.tailHeader.empty() ? 0 : 1);
    // The checks below start at data byte 48, which exists only in the cases with a tail.
    if (c.tailHeader.empty()) continue;
    // A tail is sent with its full first block, 4 header bytes plus 16 data bytes, even if just
    // one data byte is in use.
    ASSERT_EQ(packed.tail.size(), 20u);
    EXPECT_EQ(Prefix(packed.tail, 4), c.tailHeader);
    Bytes rest(data.begin() + 48, data.end());
    // The unused part of the block must be zero: for 49 bytes of data, one byte and then 15 zeros.
    rest.resize(16, 0);
    EXPECT_EQ(Bytes(packed.tail.begin() + 4, packed.tail.end()), rest);
  }
}

TEST(UsbPacketPacking, TheTimeIsSentInMicrosecondsCutTo48Bits) {
  PacketParserState state;
  // Bit 48 is set on purpose and has to vanish, leaving 0xBEEF00C0FFEE. The 999 ns added below
  // must be dropped too, since the division by 1000 rounds down.
  const uint64_t us = (uint64_t{1} << 48) + 0x0000BEEF00C0FFEEull;
  const PackedFrame packed = Pack(state, 0x80000000, {}, us * 1000 + 999);
  // Six bytes of time, lowest first. The seventh byte is the one behind the time field and stays
  // 0, so the cut-off bit 48 must not spill into it.
  EXPECT_EQ(Bytes(packed.head.begin() + 8, packed.head.begin() + 15),
            (Bytes{0xEE, 0xFF, 0xC0, 0x00, 0xEF, 0xBE, 0x00}));
}

TEST(UsbPacketPacking, PacketSizesAndOverlongLengths) {
  // Without a header to read, both functions give the largest possible size: 15 + 48 for a head
  // and 4 + 16 + 16 for a tail.
  EXPECT_EQ(HeadPacketSize(nullptr), 63);
  EXPECT_EQ(TailPacketSize(nullptr), 36);
  const uint8_t tail[4] = {0x0B, 0x00, 0x00, 0x20};  // second tail length 4
  // 0x20 in the last byte is bit 29 of the header word, and the second length starts at bit 27, so
  // it is 4. The size is 4 + 16 + 4 = 24, because the first block counts with its full 16 bytes
  // even at first length 0.
  EXPECT_EQ(TailPacketSize(tail), 24);

  // A length beyond 64 is taken as 64: nothing is read past a 64-byte record.
  PacketParserState state;
  // A heap block of exactly 64 bytes lets a memory checker such as ASan catch a read of byte 65,
  // which a length of 200 would otherwise cause.
  const auto record = std::make_unique<uint8_t[]>(64);
  std::iota(record.get(), record.get() + 64, uint8_t{1});
  std::array<uint8_t, kHeadPacketCapacity> head{};
  std::array<uint8_t, kTailPacketCapacity> tailPacket{};
  ASSERT_EQ(PackHeadPacket(head, 0x80000001, 200, record.get(), 0, kSendFlags, state), 1);
  ASSERT_EQ(PackTailPacket(tailPacket, 200, record.get(), state), 0);
  EXPECT_EQ(HeadPacketSize(head.data()), 63);
  EXPECT_EQ(TailPacketSize(tailPacket.data()), 20);
  EXPECT_EQ(tailPacket[3], 0x04);  // first tail length 16
  // The record counts from 1, so its last byte is 64. It lands in the last byte of the tail: 4
  // header bytes, then data bytes 48 to 63 at positions 4 to 19.
  EXPECT_EQ(tailPacket[19], 64);
}

// What a parse is expected to report: the entries in order, with the frames.
struct ParseCase {
  const char* name;
  std::vector<Bytes> transfers;
  std::vector<std::string> entries;
  std::vector<std::pair<uint32_t, Bytes>> frames;  // id and data
  std::vector<int> results = {};                   // per transfer; empty: all 0
  // What the named callback returns to the parser, used to see which answers stop a parse or
  // become its result.
  std::map<std::string, int> answers = {};
};

// A frame with a fixed time of 0x123456 us and a utilisation of 40, for tests that look at
// neither. Up to 48 bytes it encodes to one packet, beyond that to a head and a tail.
wire::AdapterFrame Frame(uint32_t id, size_t length, uint8_t first = 0) {
  return {id, Counting(length, first), 0x123456, 40, true};
}

// Builds a received type 9 packet. lengthField puts a length into the header that need not match
// the data, which is how malformed packets are made; -1 keeps the length of the data.
Bytes Type9(uint32_t id, const Bytes& data, bool fd = true, int lengthField = -1) {
  wire::Head head;
  head.id = id;
  head.data = data;
  head.fd = fd;
  head.utilisation = 17;
  head.lengthField = lengthField;
  return wire::Encode(head);
}

Bytes Join(const Bytes& a, const Bytes& b) { return wire::Concat({a, b}); }

// Runs each case on its own state and recorder but feeds all transfers of a case to the same pair,
// so a head or tail left over from one transfer can meet its partner in a later one.
void RunParseCases(const std::vector<ParseCase>& cases) {
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    PacketParserState state;
    ParserRecorder recorder(state);
    recorder.answers = c.answers;
    std::vector<int> results;
    for (const Bytes& transfer : c.transfers) results.push_back(recorder.Parse(transfer));
    EXPECT_EQ(recorder.Entries(), c.entries);
    EXPECT_EQ(results, c.results.empty() ? std::vector<int>(c.transfers.size(), 0) : c.results);
    const std::vector<canframe_t> frames = recorder.Frames();
    // The loop below indexes both lists by the same number. On a mismatch this leaves the helper
    // at once, and the cases after it are not run.
    ASSERT_EQ(frames.size(), c.frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].arbId, c.frames[i].first) << "frame " << i;
      EXPECT_EQ(FrameData(frames[i]), c.frames[i].second) << "frame " << i;
    }
  }
}

TEST(UsbPacketParsing, FramesAndTheirParts) {
  const std::vector<Bytes> long64 = wire::FramePackets(Frame(0x123, 64), 3);
  // The two frames share one tail: 60 bytes are 48 in the head and 12 in the tail, 52 bytes are 48
  // in the second head and 4 in the same tail. The pair can be reported only when all three
  // packets are there.
  const wire::PairPackets pair = wire::FramePairPackets(Frame(0x201, 60, 0x40), Frame(0x202, 52, 0x80), 5);
  const Bytes pairFirst = Counting(60, 0x40);
  const Bytes pairSecond = Counting(52, 0x80);
  wire::Head classic12;
  // Twelve bytes are on the wire, but without the FD bit the frame may have 8 at most. The parser
  // must cut the data rather than reject the packet.
  classic12.fd = false;
  classic12.id = 0x77;
  classic12.data = Counting(12);

  // The orders of arrival differ while the reports stay the same: parts wait in the state until
  // the set is complete, and a pair lists the frame of the first head first. The utilisation is
  // reported once per frame or pair, ahead of it. Time requests, other packets and status reports
  // end a transfer, so packets behind them are not reported.
  RunParseCases({
      {"type 9 without the FD bit reports at most 8 bytes",
       {wire::Encode(classic12)},
       {"OnUtilisation", "OnFrame"},
       {{0x77, Counting(8)}}},
      {"type 9 with the FD bit reports all its bytes",
       {Type9(0x78, Counting(12))},
       {"OnUtilisation", "OnFrame"},
       {{0x78, Counting(12)}}},
      {"a head, and its tail in the next transfer",
       {long64[0], long64[1]},
       {"OnUtilisation", "OnFdFrame"},
       {{0x123, Counting(64)}}},
      {"a tail before its head", {long64[1], long64[0]}, {"OnUtilisation", "OnFdFrame"}, {{0x123, Counting(64)}}},
      {"a shared tail, then the second head",
       {wire::Concat({pair.head, pair.tail}), pair.secondHead},
       {"OnUtilisation", "OnFdFramePair"},
       {{0x201, pairFirst}, {0x202, pairSecond}}},
      {"a shared tail and both heads in one transfer",
       {wire::Concat({pair.head, pair.tail, pair.secondHead})},
       {"OnUtilisation", "OnFdFramePair"},
       {{0x201, pairFirst}, {0x202, pairSecond}}},
      {"the second head first, then the head, then the tail",
       {pair.secondHead, pair.head, pair.tail},
       {"OnUtilisation", "OnFdFramePair"},
       {{0x201, pairFirst}, {0x202, pairSecond}}},
      {"the shared tail first, then the second head, then the head",
       {pair.tail, pair.secondHead, pair.head},
       {"OnUtilisation", "OnFdFramePair"},
       {{0x201, pairFirst}, {0x202, pairSecond}}},
      {"a time request ends the transfer",
       {wire::Concat({Type9(1, Counting(8)), wire::EncodeHeaderOnly(wire::kTimeRequest), Type9(2, Counting(8))})},
       {"OnUtilisation", "OnFrame", "OnTimeRequest"},
       {{1, Counting(8)}}},
      {"an other packet ends the transfer",
       {Join(wire::EncodeHeaderOnly(wire::kOther, 11), Type9(2, Counting(8)))},
       {"OnOtherPacket"},
       {}},
      {"a type 9 packet after a status report is dropped",
       {Join(wire::Encode(wire::StatusReport{}), Type9(2, {}))},
       {"OnErrorStatus", "OnUtilisation"},
       {}},
      {"a byte too few for the next header is ignored",
       {Join(Type9(1, {}), {0x09})},
       {"OnUtilisation", "OnFrame"},
       {{1, {}}}},
      {"an empty transfer", {{}}, {}, {}},
  });
}

TEST(UsbPacketParsing, MalformedPacketsAbortAndKeepThePendingParts) {
  const std::vector<Bytes> long64 = wire::FramePackets(Frame(0x123, 64), 3);
  // A valid packet put behind the malformed ones. It would be reported as a frame if the parser
  // went on after an abort.
  const Bytes next = Type9(9, Counting(4));
  // Builds a tail whose header lengths are set apart from the bytes really present. With (0, 17,
  // 17) the transfer is long enough and only the limit of 16 can reject it; with (0, 4, 3) the
  // length is allowed but one byte is missing.
  auto tail = [](int first, int second, size_t secondBytes) {
    wire::Tail t;
    t.tag = 3;
    t.firstLengthField = first;
    t.second = Bytes(secondBytes, 0);
    t.secondLengthField = second;
    return wire::Encode(t);
  };
  Bytes cut = Type9(1, Counting(8));
  // The header still promises 15 + 8 = 23 bytes, while 22 are left.
  cut.pop_back();

  // An abort gives up the rest of the transfer but still returns 0, even if OnAbort answers
  // something else. It doesn't clear the state: a head from an earlier transfer is still joined
  // with a tail that comes after the abort.
  RunParseCases({
      {"data length field 49", {Join(Type9(1, Counting(49), true, 49), next)}, {"OnAbort"}, {}},
      {"data length field 63 on a head",
       {Join(wire::Encode(wire::Head{.type = wire::kFdHead, .lengthField = 63}), next)},
       {"OnAbort"},
       {}},
      {"data length field 49 on a second head",
       {Join(wire::Encode(wire::Head{.type = wire::kSecondHead, .lengthField = 49}), next)},
       {"OnAbort"},
       {}},
      {"a packet longer than the transfer", {cut}, {"OnAbort"}, {}},
      {"a tail longer than the transfer", {Prefix(long64[1], 19)}, {"OnAbort"}, {}},
      {"a first tail length of 17", {Join(tail(17, 0, 0), next)}, {"OnAbort"}, {}},
      {"a second tail length of 17", {Join(tail(0, 17, 17), next)}, {"OnAbort"}, {}},
      {"a second tail beyond the transfer", {tail(0, 4, 3)}, {"OnAbort"}, {}},
      {"type 0", {Join(wire::EncodeHeaderOnly(0, 11), next)}, {"OnAbort"}, {}},
      {"type 8", {Join(wire::EncodeHeaderOnly(8, 11), next)}, {"OnAbort"}, {}},
      {"the head survives an abort and meets its tail",
       {long64[0], Type9(1, {}, true, 50), long64[1]},
       {"OnAbort", "OnUtilisation", "OnFdFrame"},
       {{0x123, Counting(64)}}},
      {"what OnAbort answers is not the result", {Type9(1, {}, true, 50)}, {"OnAbort"}, {}, {0}, {{"OnAbort", 7}}},
  });
}

TEST(UsbPacketParsing, CallbackAnswersAndStatusReports) {
  wire::Head withStatus;
  withStatus.id = 0x55;
  withStatus.statusPresent = true;
  withStatus.eventFlags = 0b110;  // header bits 12 and 13
  withStatus.errorCounter = 0xA7;
  withStatus.utilisation = 66;
  // Two complete frames in one transfer show whether the parse goes on after the first: with
  // OnFrame answering 5 only id 1 is reported, with 0 both are.
  const Bytes two = Join(Type9(1, {}), Type9(2, {}));
  const std::vector<Bytes> pairNoStatus = [] {
    const wire::PairPackets p = wire::FramePairPackets(Frame(1, 49), Frame(2, 49), 2);
    return std::vector<Bytes>{p.head, p.tail, p.secondHead};
  }();

  // Answers fall into two groups. A nonzero one to a frame, pair, time request or other packet
  // becomes the result of the parse, and behind a frame it also stops the transfer. Those to
  // status and utilisation are ignored. A nonzero result doesn't spoil the state, as the transfer
  // after the pair shows by parsing normally.
  RunParseCases({
      {"a status report passes the counter, 0 and the events",
       {wire::Encode(wire::StatusReport{.eventFlags = 0b001, .errorCounter = 0x81, .utilisation = 93})},
       {"OnErrorStatus", "OnUtilisation"},
       {}},
      {"a head with status reports it first",
       {wire::Encode(withStatus)},
       {"OnErrorStatus", "OnUtilisation", "OnFrame"},
       {{0x55, {}}}},
      {"a frame's answer ends the parse", {two}, {"OnUtilisation", "OnFrame"}, {{1, {}}}, {5}, {{"OnFrame", 5}}},
      {"a time request's answer is the result",
       {wire::EncodeHeaderOnly(wire::kTimeRequest)},
       {"OnTimeRequest"},
       {},
       {-1},
       {{"OnTimeRequest", -1}}},
      {"an other packet's answer is the result",
       {wire::EncodeHeaderOnly(wire::kOther)},
       {"OnOtherPacket"},
       {},
       {3},
       {{"OnOtherPacket", 3}}},
      {"a pair's answer is the result",
       {wire::Concat(pairNoStatus), two},
       {"OnUtilisation", "OnFdFramePair", "OnUtilisation", "OnFrame", "OnUtilisation", "OnFrame"},
       {{1, Counting(49)}, {2, Counting(49)}, {1, {}}, {2, {}}},
       {4, 0},
       {{"OnFdFramePair", 4}}},
      {"utilisation and status answers do not stop the parse",
       {Join(wire::Encode(withStatus), Type9(2, {}))},
       {"OnErrorStatus", "OnUtilisation", "OnFrame", "OnUtilisation", "OnFrame"},
       {{0x55, {}}, {2, {}}},
       {0},
       {{"OnUtilisation", 3}, {"OnErrorStatus", 4}}},
  });

  // The arguments: error counter, 0, events (bit 0 header bit 13, bit 1 bit 11,
  // bit 2 bit 12) and the utilisation byte.
  PacketParserState state;
  ParserRecorder recorder(state);
  // The event bits are reordered between wire and callback. Flag bits 0, 1 and 2 are header bits
  // 11, 12 and 13, and they become event bits 1, 2 and 0. So flags 6 (bits 12 and 13) give 4 + 1 =
  // 5.
  for (const auto& [flags, events] : std::vector<std::pair<uint8_t, int>>{{1, 2}, {2, 4}, {4, 1}, {6, 5}, {7, 7}}) {
    recorder.Clear();
    recorder.Parse(wire::Encode(wire::StatusReport{.eventFlags = flags, .errorCounter = 0x81, .utilisation = 93}));
    // A status report makes two calls, the error status first and then the utilisation; the
    // indexes below rely on that.
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].values, (std::vector<int>{0x81, 0, events})) << int{flags};
    EXPECT_EQ(recorder.calls[1].values, (std::vector<int>{93}));
  }
  recorder.Clear();
  recorder.Parse(wire::Encode(withStatus));
  EXPECT_EQ(recorder.calls[0].values, (std::vector<int>{0xA7, 0, 5}));
  EXPECT_EQ(recorder.calls[1].values, (std::vector<int>{66}));
}

TEST(UsbPacketParsing, APairReportsTheStatusOfBothHeadsAndTheFirstHeadsUtilisation) {
  wire::Head head{.type = wire::kFdHead,
                  .tag = 4,
                  .statusPresent = true,
                  .errorCounter = 11,
                  .utilisation = 21,
                  .data = Counting(48)};
  wire::Head second{.type = wire::kSecondHead,
                    .tag = 4,
                    .statusPresent = true,
                    .errorCounter = 12,
                    .utilisation = 22,
                    .data = Counting(2)};
  wire::Tail tail{.tag = 4, .first = Counting(1), .second = Counting(1)};
  PacketParserState state;
  ParserRecorder recorder(state);
  // The first head comes last, so nothing can be reported before it. The expected order then
  // follows the roles of the heads and not their arrival: counter 11 before 12, though the second
  // head was received first.
  EXPECT_EQ(recorder.Parse(wire::Concat({wire::Encode(second), wire::Encode(tail), wire::Encode(head)})), 0);
  EXPECT_EQ(recorder.Entries(),
            (std::vector<std::string>{"OnErrorStatus", "OnErrorStatus", "OnUtilisation", "OnFdFramePair"}));
  EXPECT_EQ(recorder.calls[0].values[0], 11);
  EXPECT_EQ(recorder.calls[1].values[0], 12);
  // The second head's 22 is not reported at all.
  EXPECT_EQ(recorder.calls[2].values[0], 21);
  // The parts used are gone: the same tail again waits.
  recorder.Clear();
  recorder.Parse(wire::Encode(tail));
  EXPECT_TRUE(recorder.calls.empty());
}

TEST(UsbPacketParsing, WithoutACallbackTableNothingIsParsed) {
  PacketParserState state;
  const Bytes transfer = Type9(1, Counting(8));
  // The check for the table comes before any work on the packets: the result is -1, and the
  // pending heads must still equal those of a new state.
  EXPECT_EQ(ParseUsbPackets(nullptr, transfer.data(), transfer.size(), state), -1);
  const PacketParserState fresh;
  EXPECT_EQ(std::memcmp(&state.heads, &fresh.heads, sizeof fresh.heads), 0);
}

// A free slot holds no part: a part whose tag is 0 waits for its partner like
// any other instead of being joined with an empty slot.
TEST(UsbPacketParsing, APartWithTagZeroIsNotJoinedWithAFreeSlot) {
  // 56 bytes need a tail for the last 8, so there are two parts, both with tag 0. That is also the
  // tag an emptied, zeroed slot seems to have.
  const std::vector<Bytes> parts = wire::FramePackets(Frame(0x321, 56), 0);
  PacketParserState state;
  ParserRecorder recorder(state);
  // With the tail first, a zeroed head slot would look like its partner and give a false frame.
  recorder.Parse(parts[1]);
  EXPECT_TRUE(recorder.calls.empty());
  recorder.Parse(parts[0]);
  EXPECT_EQ(recorder.Entries(), (std::vector<std::string>{"OnUtilisation", "OnFdFrame"}));
  ASSERT_EQ(recorder.Frames().size(), 1u);
  EXPECT_EQ(FrameData(recorder.Frames()[0]), Counting(56));

  recorder.Clear();
  // The join above emptied the slots, so this is the same trap from the other side: the head must
  // not take a zeroed tail slot for its tail.
  recorder.Parse(parts[0]);  // a head with tag 0 and no tail waits too
  EXPECT_TRUE(recorder.calls.empty());
}

TEST(UsbPacketParsing, ExtractedFramesCarryTheHeadsFieldsAndTheReceiveTime) {
  wire::AdapterFrame frame{0x9FFFFFFE, Counting(8), 0xABCDEF012345, 0, true};
  // Different ids and times in the two heads show that each frame of a pair keeps its own and
  // doesn't take over those of the first.
  const wire::PairPackets pair = wire::FramePairPackets({0x80000010, Counting(50), 0x111111111111, 0, true},
                                                        {0x80000011, Counting(51), 0x222222222222, 0, true}, 6);
  struct Case {
    const char* name;
    std::vector<Bytes> transfers;
    std::vector<std::pair<uint32_t, uint64_t>> idAndTime;
  };
  const Case cases[] = {
      {"one packet", {wire::FramePackets(frame, 1)}, {{0x9FFFFFFE, 0xABCDEF012345}}},
      {"head and tail",
       {wire::FramePackets({0x80000005, Counting(64), 0xFFFFFFFFFFFF, 0, true}, 2)},
       {{0x80000005, 0xFFFFFFFFFFFF}}},
      {"a pair", {pair.head, pair.tail, pair.secondHead}, {{0x80000010, 0x111111111111}, {0x80000011, 0x222222222222}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketParserState state;
    ParserRecorder recorder(state);
    // The clock is in nanoseconds and the frame's receive time in microseconds. Both limits are
    // rounded down in the same way, so a parse within one microsecond still passes the comparisons
    // below.
    const uint64_t before = static_cast<uint64_t>(GetTimeSourceNow() / 1000);
    for (const Bytes& transfer : c.transfers) recorder.Parse(transfer);
    const uint64_t after = static_cast<uint64_t>(GetTimeSourceNow() / 1000);
    const std::vector<canframe_t> frames = recorder.Frames();
    ASSERT_EQ(frames.size(), c.idAndTime.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].arbId, c.idAndTime[i].first);
      EXPECT_EQ(frames[i].hwTimestampUs, c.idAndTime[i].second);
      EXPECT_GE(frames[i].swTimestampUs, before);
      EXPECT_LE(frames[i].swTimestampUs, after);
      // The flags stay 0 even though these frames were built as FD frames.
      EXPECT_EQ(frames[i].flags, 0u);
    }
  }
}

// Without their tails, nine heads compete for eight slots. The slots are filled in a ring, so the
// ninth head replaces the first, and later tails must find what is left.
TEST(UsbPacketParsing, NinePendingHeadsOverwriteTheOldestSlot) {
  const uint8_t tags[] = {1, 2, 3, 4, 5, 6, 7, 1, 2};
  std::vector<Bytes> heads;
  PacketParserState state;
  ParserRecorder recorder(state);
  for (size_t i = 0; i < std::size(tags); ++i) {
    heads.push_back(wire::FramePackets(Frame(0x100 + i, 64, static_cast<uint8_t>(i * 16)), tags[i])[0]);
    recorder.Parse(heads.back());
  }
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_EQ(Prefix(Bytes(state.heads.slots[0].begin(), state.heads.slots[0].end()), 63), heads[8]);
  EXPECT_EQ(Bytes(state.heads.slots[1].begin(), state.heads.slots[1].end()), heads[1]);
  // Nine writes in a ring of eight leave the next position at 1.
  EXPECT_EQ(state.heads.writeIndex, 1);

  // Tag 1 now lives only in slot 7 (the eighth head); tag 2 first in slot 0 (the ninth).
  for (const auto& [tag, index] : {std::pair<uint8_t, size_t>{1, 7}, {2, 8}}) {
    recorder.Clear();
    // Only the tail of this frame is sent. Its id 0 must not appear in the report, because id and
    // time come from the waiting head.
    recorder.Parse(wire::FramePackets(Frame(0, 64), tag)[1]);
    ASSERT_EQ(recorder.Frames().size(), 1u) << int{tag};
    // Tag 2 waits twice, in slot 0 (head 8) and slot 1 (head 1). The search starts at slot 0, so
    // the newer head wins here and the id is 0x108.
    EXPECT_EQ(recorder.Frames()[0].arbId, 0x100 + index);
    // Only the first 48 bytes belong to the waiting head; the last 16 come from the tail of the
    // other frame.
    EXPECT_EQ(Prefix(FrameData(recorder.Frames()[0]), 48), Counting(48, static_cast<uint8_t>(index * 16)));
  }
  // A head that has been joined is wiped, which marks its slot as free. Otherwise the next tail
  // with the same tag would be joined with it again.
  EXPECT_EQ(state.heads.slots[0], (std::array<uint8_t, kHeadPacketCapacity>{}));
  EXPECT_EQ(state.heads.slots[7], (std::array<uint8_t, kHeadPacketCapacity>{}));
}

// Fields past the end of a transfer read as 0, and nothing is read there: each
// transfer lies in a heap block of exactly its size, which ASan guards.
TEST(UsbPacketParsing, FieldsPastTheEndOfATransferReadAsZero) {
  // A whole frame in front moves the cut packet away from the start of the transfer, so the limits
  // must be worked out from the bytes that remain.
  const Bytes frame = Type9(0x31, Counting(8));
  struct Case {
    const char* name;
    Bytes last;  // the cut packet at the end
    std::vector<std::string> entries;
    std::vector<int> statusValues;  // of OnErrorStatus, when called
  };
  // Two bytes are enough to know the type and the event bits, which is why the shortest report
  // still gives events 7 with counter 0. At 14 bytes the counter is there, but the utilisation in
  // byte 14 is not. Heads and tails are aborted instead, since their full size doesn't fit.
  const Case cases[] = {
      {"a status report of 2 bytes",
       Prefix(wire::Encode(wire::StatusReport{.eventFlags = 0b111, .errorCounter = 0x55, .utilisation = 9}), 2),
       {"OnUtilisation", "OnFrame", "OnErrorStatus", "OnUtilisation"},
       {0, 0, 7}},
      {"a status report of 14 bytes",
       Prefix(wire::Encode(wire::StatusReport{.errorCounter = 0x55, .utilisation = 9}), 14),
       {"OnUtilisation", "OnFrame", "OnErrorStatus", "OnUtilisation"},
       {0x55, 0, 0}},
      {"a head whose header is cut", Prefix(Type9(1, {}), 3), {"OnUtilisation", "OnFrame", "OnAbort"}, {}},
      {"a tail whose header is cut",
       Prefix(wire::Encode(wire::Tail{}), 2),
       {"OnUtilisation", "OnFrame", "OnAbort"},
       {}},
      {"a time request of 2 bytes",
       Prefix(wire::EncodeHeaderOnly(wire::kTimeRequest), 2),
       {"OnUtilisation", "OnFrame", "OnTimeRequest"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = Join(frame, c.last);
    const size_t n = bytes.size();
    const auto block = std::make_unique<uint8_t[]>(n);
    std::memcpy(block.get(), bytes.data(), n);
    PacketParserState state;
    ParserRecorder recorder(state);
    // The block is handed over directly, so that the parser works on this exact allocation. Even
    // the cases that end in an abort return 0.
    EXPECT_EQ(ParseUsbPackets(&recorder, block.get(), n, state), 0);
    EXPECT_EQ(recorder.Entries(), c.entries);
    if (!c.statusValues.empty()) {
      // Calls 0 and 1 belong to the frame in front, so the status report starts at index 2.
      EXPECT_EQ(recorder.calls[2].values, c.statusValues);
      EXPECT_EQ(recorder.calls[3].values, (std::vector<int>{c.last.size() > 14 ? 9 : 0}));
    }
  }
}

// Bit 31 is set in each, with the lowest, a middle and the highest value of the 29 bits at the
// bottom.
std::vector<uint32_t> CrossCheckIds() { return {0x80000000, 0x80000123, 0x9FFFFFFF}; }

// What the library packs, the test adapter decodes to the same frame.
TEST(UsbPacketCrossCheck, PackedFramesDecodeToWhatWasSent) {
  // One state and one decoder serve all 195 frames, so the counters run on across lengths and ids
  // and a slip in one frame shows in those after it.
  PacketParserState state;
  wire::HostDecoder decoder;
  int packets = 0;
  int frames = 0;
  for (const uint32_t id : CrossCheckIds()) {
    for (size_t length = 0; length <= 64; ++length) {
      SCOPED_TRACE(testing::Message() << "id " << id << " length " << length);
      const Bytes data = Counting(length, static_cast<uint8_t>(length * 3));
      // Each length adds 1 ms and 1 ns, so the times differ in microseconds and also have a
      // remainder that must be dropped.
      const uint64_t timeNs = 1'000'000'000'000 + length * 1'000'001;
      const PackedFrame packed = Pack(state, id, data, timeNs);
      std::optional<wire::HostFrame> frame = decoder.Feed(packed.head);
      if (!packed.tail.empty()) {
        // A head with a tail to come is not a frame yet; the decoder may deliver it only after the
        // second packet.
        ASSERT_FALSE(frame.has_value());
        frame = decoder.Feed(packed.tail);
      }
      ASSERT_TRUE(frame.has_value());
      ++frames;
      EXPECT_EQ(frame->id, id);
      EXPECT_EQ(size_t{frame->length}, length);
      EXPECT_EQ(frame->data, data);
      EXPECT_EQ(frame->timeUs, (timeNs / 1000) & 0xFFFFFFFFFFFF);
      EXPECT_TRUE(frame->fd);
      EXPECT_TRUE(frame->secondFormat);
      // Tags run from 1 to 7 and skip 0: frame 7 has tag 7, frame 8 has tag 1.
      EXPECT_EQ(frame->tag, (frames - 1) % 7 + 1);
      // The order of these two checks matters, as each raises packets for the packet it looks at.
      // The head comes first, then the tail if there is one.
      EXPECT_EQ(frame->headSequence, ++packets % 8);
      EXPECT_EQ(frame->tailSequence, length > 48 ? ++packets % 8 : -1);
    }
  }
  EXPECT_EQ(decoder.errors, std::vector<std::string>{});
  // Per id, 65 lengths give 65 heads and 16 tails, so three ids make 243 packets. The state keeps
  // the count in a wider range than the three bits sent.
  EXPECT_EQ(state.txPacketCounter, packets % 256);
}

// What the test adapter sends, the library's parser turns back into the frames
// put in, in order, whichever transfer a head or its tail lands in.
TEST(UsbPacketCrossCheck, EncodedTransfersParseToTheFramesPutIn) {
  std::vector<wire::AdapterFrame> sent;
  std::vector<Bytes> packets;
  uint8_t tag = 0;
  for (const uint32_t id : CrossCheckIds()) {
    for (size_t length = 0; length <= 64; ++length) {
      sent.push_back({id, Counting(length, static_cast<uint8_t>(0xF0 + length)), 0x0000F00D0000 + length,
                      static_cast<uint8_t>(length), true});
      // Gives 1 to 7 in turn, starting at 1. Frames close to each other thus have different tags,
      // and a tail can't be joined with the wrong head.
      tag = static_cast<uint8_t>(tag % 7 + 1);
      for (Bytes& packet : wire::FramePackets(sent.back(), tag)) packets.push_back(std::move(packet));
    }
  }
  // Transfers of at most 1024 bytes and 44 packets, filled in order.
  std::vector<Bytes> transfers(1);
  size_t inTransfer = 0;
  for (const Bytes& packet : packets) {
    // Short packets reach the limit of 44 first (44 * 15 = 660 bytes), long ones the limit of 1024
    // bytes, at 16 packets of 63. A packet is never split, but a head and its tail may end up in
    // different transfers.
    if (inTransfer == 44 || transfers.back().size() + packet.size() > 1024) {
      transfers.emplace_back();
      inTransfer = 0;
    }
    transfers.back().insert(transfers.back().end(), packet.begin(), packet.end());
    ++inTransfer;
  }

  PacketParserState state;
  // The same state is used for all transfers; a head at the end of one would be lost with a new
  // state for the next.
  ParserRecorder recorder(state);
  for (const Bytes& transfer : transfers) ASSERT_EQ(recorder.Parse(transfer), 0);
  const std::vector<canframe_t> frames = recorder.Frames();
  ASSERT_EQ(frames.size(), sent.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].arbId, sent[i].id);
    EXPECT_EQ(FrameData(frames[i]), sent[i].data);
    EXPECT_EQ(frames[i].hwTimestampUs, sent[i].timeUs);
  }
  // The utilisation sent equals the length of the frame, so a missing, doubled or swapped report
  // changes this list. A frame with a tail must add just one entry.
  std::vector<int> utilisations;
  for (const auto& call : recorder.calls)
    if (call.entry == "OnUtilisation") utilisations.push_back(call.values[0]);
  std::vector<int> expected;
  for (const wire::AdapterFrame& frame : sent) expected.push_back(frame.utilisation);
  EXPECT_EQ(utilisations, expected);

  // 44 eight-byte frames fill one transfer.
  std::vector<Bytes> full;
  // 44 * 23 = 1012 bytes, and one more packet would exceed 1024. They can all have tag 1, because
  // a frame in one packet doesn't wait for a partner.
  for (int i = 0; i < 44; ++i) full.push_back(wire::FramePackets(Frame(0x80000000u + i, 8, i), 1)[0]);
  recorder.Clear();
  ASSERT_EQ(recorder.Parse(wire::Concat(full)), 0);
  ASSERT_EQ(recorder.Frames().size(), 44u);
  for (int i = 0; i < 44; ++i) EXPECT_EQ(recorder.Frames()[i].arbId, 0x80000000u + i);
}

}  // namespace
