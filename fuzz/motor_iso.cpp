// The ISO 15765-2 channels of a simulated motor controller (Quellis or
// Drakmor, by the variant the target is linked with) and the diagnostic and
// config services behind them: frames and whole segmented messages drawn from
// the input go to the request ids of channel A and B (own number or 63) of a
// device as its boot left it, through the plug-in's frame slot, with firmware
// passes in between; replies are read as a tester reads them, its flow control
// sent when a reply starts with a first frame. Waiting for the device takes
// passes of no elapsed time where that is enough (a millisecond of a pass costs
// far more than the pass), time passes where the input asks for it.
//
// Input: operations, each a byte:
//   bits 0-1  the request id: channel B own, channel A own, channel A 63, channel B 63
//   bits 2-4  0 a raw frame (length byte, 0-8, above 8 counts as 8, then its bytes)
//             1 a single frame (its bytes: the low 3 bits of the next byte say how many)
//             2 a message (length word little-endian, low 12 bits announced; its bytes)
//             3 a flow-control frame (status byte, block size byte, separation byte)
//             4 a pass of 0-32 ms (next byte)
//             5 passes until the reply is read (separation byte of the tester's flow control)
//             6 a config request sent as a message: 0xC3, 0xC4 or 0xC5 and a sub-command,
//               then a config block of elements whose ids come from the configs
//               the device reports (count byte, then per element an id pick byte and a value word)
//             7 a pass of 1 ms
//
// The channel's promise checked after each input: every frame sent on a reply
// id is a classic frame of 8 bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/motor_bench.hpp"
#include "simulators/motor/value_readout.hpp"

namespace {

using qorv::fuzz::FrontReader;
using qorv::fuzz::MotorBench;

constexpr int kMaxOperations = 512;
constexpr int kMaxElapsedMs = 700;
constexpr uint32_t kRequestIds[4] = {0x02047C03, 0x0204FC03, 0x0204FC3F, 0x02047C3F};
// Replies of channel B and A, each from the device's own number (3).
constexpr uint32_t kReplyIds[4] = {0x02047C43, 0x0204FC43, 0x0204FC43, 0x02047C43};
constexpr uint8_t kPad = 0xAA;
constexpr size_t kMaxMessage = 4095;

class IsoSession {
 public:
  explicit IsoSession(MotorBench& bench) : bench_(bench) {}

  bool Step(uint16_t ms) {
    if (elapsedMs_ + ms > kMaxElapsedMs) return false;
    elapsedMs_ += ms;
    bench_.Step(ms);
    return true;
  }

  void Deliver(uint32_t arbId, const uint8_t* bytes, int length) {
    if (bench_.Api().FrameToDevice(static_cast<int>(arbId), length, bytes, bench_.Id()) != 0) __builtin_trap();
  }

  void DeliverPadded(uint32_t arbId, const uint8_t* bytes, size_t n) {
    uint8_t frame[8];
    std::memset(frame, kPad, sizeof frame);
    std::memcpy(frame, bytes, n < 8 ? n : 8);
    Deliver(arbId, frame, 8);
  }

  // A message as a tester sends it: a single frame, or a first frame, the
  // device's flow control awaited (a few passes at most), then the
  // consecutive frames. `announced` may differ from the bytes there are.
  bool SendMessage(uint32_t requestId, uint32_t replyId, std::vector<uint8_t> message, size_t announced) {
    message.reserve(8);  // never null
    if (announced <= 7 && announced == message.size()) {
      uint8_t frame[8] = {static_cast<uint8_t>(message.size())};
      std::memcpy(frame + 1, message.data(), message.size());
      DeliverPadded(requestId, frame, 1 + message.size());
      return true;
    }
    uint8_t first[8] = {static_cast<uint8_t>(0x10 | (announced >> 8 & 0x0F)), static_cast<uint8_t>(announced)};
    std::memcpy(first + 2, message.data(), message.size() < 6 ? message.size() : 6);
    DeliverPadded(requestId, first, 2 + (message.size() < 6 ? message.size() : 6));
    const size_t mark = bench_.SentFrames().size();
    for (int pass = 0; pass < 3 && !SentOn(replyId, mark, 0x30); ++pass) {
      if (!Step(0)) return false;  // the flow control leaves at the start of a pass
    }
    uint8_t sequence = 1;
    for (size_t at = 6; at < message.size(); at += 7, sequence = (sequence + 1) & 0x0F) {
      uint8_t frame[8] = {static_cast<uint8_t>(0x20 | sequence)};
      const size_t n = message.size() - at < 7 ? message.size() - at : 7;
      std::memcpy(frame + 1, message.data() + at, n);
      DeliverPadded(requestId, frame, 1 + n);
    }
    return true;
  }

  // Passes until the device's reply on `replyId` has come whole; a first
  // frame is answered with the tester's flow control.
  bool ReceiveReply(uint32_t requestId, uint32_t replyId, uint8_t separation) {
    const size_t mark = bench_.SentFrames().size();
    for (int pass = 0; pass < 20; ++pass) {
      // A reply starts at the start of a pass; a delayed one needs its milliseconds.
      if (!Step(bench_.Fw().diagnostics.delayedReplyCountdownMs != 0 ? 1 : 0)) return false;
      if (SentOn(replyId, mark, 0x10)) break;
      if (SentOn(replyId, mark, 0x00) || !Busy()) return true;
    }
    if (!SentOn(replyId, mark, 0x10)) return true;
    const uint8_t flow[3] = {0x30, 0x00, separation};
    DeliverPadded(requestId, flow, sizeof flow);
    // At most 4095 bytes in 7-byte frames, one at the start of each pass:
    // passes of no elapsed time, but for the separation time the tester asked for.
    for (int pass = 0; pass < 1200; ++pass) {
      const bool separated = bench_.Fw().iso.a.txState == 6 || bench_.Fw().iso.b.txState == 6;
      if (!Step(separated ? 1 : 0)) return false;
      if (!Busy()) break;
    }
    return true;
  }

 private:
  // Whether a channel is sending, or holds a reception or a delayed reply
  // that may still lead to a reply.
  bool Busy() const {
    const auto& fw = bench_.Fw();
    const auto sending = [](const auto& channel) { return channel.txState >= 2 || channel.rxState != 0; };
    return sending(fw.iso.a) || sending(fw.iso.b) || fw.diagnostics.delayedReplyCountdownMs != 0;
  }

  // Whether a frame whose protocol nibble is `kind` went out on `replyId` since `mark`.
  bool SentOn(uint32_t replyId, size_t mark, uint8_t kind) const {
    const auto& sent = bench_.SentFrames();
    for (size_t i = mark; i < sent.size(); ++i) {
      if (sent[i].arbId == replyId && sent[i].len > 0 && (sent[i].data[0] & 0xF0) == kind) return true;
    }
    return false;
  }

  MotorBench& bench_;
  int elapsedMs_ = 0;
};

std::vector<uint8_t> ConfigRequest(FrontReader& in) {
  static const std::span<const uint16_t> ids = qorv::tarvane::simulators::Firmware_ConfigReadoutList();
  const uint8_t pick = in.Byte();
  std::vector<uint8_t> message;
  switch (pick % 3) {
    case 0:
      return {0xC3};
    case 1:
      message = {0xC4};
      break;
    default:
      message = {0xC5, in.Byte()};
      break;
  }
  message.insert(message.end(), {13, 0, 0, 0});
  const uint8_t count = in.Byte();
  for (int i = 0; i < count && in.Remaining() > 0; ++i) {
    const uint16_t id = ids[in.Byte() % ids.size()];
    const uint32_t value = in.Word32();
    message.push_back(static_cast<uint8_t>(id));
    message.push_back(static_cast<uint8_t>(id >> 8));
    for (int b = 0; b < 4; ++b) message.push_back(static_cast<uint8_t>(value >> (8 * b)));
  }
  if (message.size() > kMaxMessage) message.resize(kMaxMessage);
  return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FrontReader in(data, size);
  const MotorBench::InRunDir inRunDir;
  MotorBench& bench = MotorBench::Get();
  bench.Restart();
  IsoSession session(bench);
  bool going = true;
  for (int op = 0; going && op < kMaxOperations && in.Remaining() > 0; ++op) {
    const uint8_t code = in.Byte();
    const uint32_t requestId = kRequestIds[code & 3];
    const uint32_t replyId = kReplyIds[code & 3];
    switch ((code >> 2) & 7) {
      case 0: {
        const uint8_t lengthByte = in.Byte();
        const int length = lengthByte > 8 ? 8 : lengthByte;
        uint8_t frame[8];
        in.Bytes(frame, static_cast<size_t>(length));
        session.Deliver(requestId, frame, length);
        break;
      }
      case 1: {
        uint8_t frame[8];
        frame[0] = in.Byte();
        in.Bytes(frame + 1, frame[0] & 7);
        session.DeliverPadded(requestId, frame, 1 + (frame[0] & 7));
        break;
      }
      case 2: {
        const size_t announced = in.Word16() & 0x0FFF;
        std::vector<uint8_t> message(announced < in.Remaining() ? announced : in.Remaining());
        in.Bytes(message.data(), message.size());
        going = session.SendMessage(requestId, replyId, std::move(message), announced);
        break;
      }
      case 3: {
        uint8_t flow[3] = {static_cast<uint8_t>(0x30 | (in.Byte() & 0x0F)), in.Byte(), in.Byte()};
        session.DeliverPadded(requestId, flow, sizeof flow);
        break;
      }
      case 4:
        going = session.Step(in.Byte() % 33);
        break;
      case 5:
        going = session.ReceiveReply(requestId, replyId, in.Byte());
        break;
      case 6: {
        std::vector<uint8_t> message = ConfigRequest(in);
        const size_t length = message.size();
        going = session.SendMessage(requestId, replyId, std::move(message), length) &&
                session.ReceiveReply(requestId, replyId, 0);
        break;
      }
      default:
        going = session.Step(1);
        break;
    }
  }
  if (going) session.Step(1);
  for (const MotorBench::Sent& frame : bench.SentFrames()) {
    const bool reply = frame.arbId == kReplyIds[0] || frame.arbId == kReplyIds[1];
    if (reply && (frame.len != 8 || frame.format != 0)) __builtin_trap();
  }
  return 0;
}
