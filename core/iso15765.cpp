/*
 * Splits requests into CAN frames and joins answer frames back into messages, as a transmit and a
 * receive state machine that Step and Tick drive. Arming a request only records it; its frames
 * leave in later steps, so the caller's bytes must stay valid until the transmit state is idle or
 * failed. Each step first sends what is due, a flow control ahead of request frames, then feeds
 * the session's frames one by one to ReceivePart. The two sides are coupled: a finished
 * multi-frame answer idles the transmit side, and an expired receive timer resets both.
 */
#include "core/iso15765.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/time_source.hpp"
#include "tarvane/status_code.hpp"
#include "tarvane/utils.hpp"

namespace qorv::tarvane::platform::can {
namespace {

using qorv::tarvane6::utils::GetTimeSourceNow;

constexpr uint8_t kPad = 0xAA;
constexpr uint8_t kSingle = 0x0;
constexpr uint8_t kFirst = 0x1;
constexpr uint8_t kConsecutive = 0x2;
constexpr uint8_t kFlowControl = 0x3;
constexpr uint8_t kClearToSend = 0x0;
constexpr uint8_t kWait = 0x1;
constexpr uint8_t kOverflow = 0x2;

constexpr uint64_t kSingleMax = 7;       // data bytes a single frame takes
// A 7-byte request therefore goes out as a first frame with 6 bytes and one consecutive frame with
// the last byte.
constexpr uint64_t kSingleSendMax = 6;   // longer requests go out segmented
constexpr uint64_t kFirstBytes = 6;
constexpr uint64_t kConsecutiveBytes = 7;

constexpr uint32_t kConfigRequestFrame = 302;
constexpr uint32_t kConfigAnswerFrame = 303;
constexpr uint32_t kConfigFilterMask = 0x1FFFFFFF;

}  // namespace

// For example, 0x0A gives 10,000,000 ns, 0xF3 gives 300,000 ns, and the reserved 0x80 gives
// 127,000,000 ns.
int64_t SeparationTimeNs(uint8_t separationTime) {
  if (separationTime <= 0x7F) return int64_t{separationTime} * 1'000'000;
  if (separationTime >= 0xF1 && separationTime <= 0xF9) return int64_t{separationTime - 0xF0} * 100'000;
  return int64_t{0x7F} * 1'000'000;
}

Iso15765::Iso15765() : readBuffer_(new canframe_t[kReadFrames]()) {}

Iso15765::Iso15765(const char* bus, uint8_t* rxBuffer, uint64_t rxCapacity, uint32_t secondRxId, uint32_t rxId,
                   uint32_t txId, uint8_t separationTime, uint32_t filterId, uint32_t filterMask)
    : bus_(bus != nullptr ? std::optional<std::string>(bus) : std::nullopt),
      rxBuffer_(rxBuffer),
      rxCapacity_(rxBuffer != nullptr ? rxCapacity : 0),
      rxId_(rxId),
      txId_(txId),
      secondRxId_(secondRxId),
      separationTime_(separationTime),
      readBuffer_(new canframe_t[kReadFrames]()) {
  // A null bus leaves session_ empty, so Step reads nothing and SendFrame answers
  // InvalidParamValue.
  if (bus_) session_.emplace(filterId, filterMask, static_cast<uint32_t>(kReadFrames), *bus_, false);
}

Iso15765::Iso15765(Iso15765&& other) noexcept { MoveFrom(other); }

Iso15765& Iso15765::operator=(Iso15765&& other) noexcept {
  if (this != &other) {
    Close();
    MoveFrom(other);
  }
  return *this;
}

Iso15765::~Iso15765() = default;  // the guard closes the session

// The receive buffer and request pointers are copied, not owned, so both objects point at the same
// caller memory afterwards. Running states and timers come along, so an exchange can go on in the
// new object.
void Iso15765::MoveFrom(Iso15765& other) noexcept {
  bus_ = std::move(other.bus_);
  rxBuffer_ = other.rxBuffer_;
  rxCapacity_ = other.rxCapacity_;
  rxId_ = other.rxId_;
  txId_ = other.txId_;
  secondRxId_ = other.secondRxId_;
  separationTime_ = other.separationTime_;
  txData_ = other.txData_;  // stays null when the source's command buffer held the request
  txLength_ = other.txLength_;
  acceptAny_ = other.acceptAny_;
  std::memcpy(command_, other.command_, sizeof command_);
  rxMessageId_ = other.rxMessageId_;
  rxMessageLength_ = other.rxMessageLength_;
  bytesSent_ = other.bytesSent_;
  txSequence_ = other.txSequence_;
  blockSize_ = other.blockSize_;
  minGapNs_ = other.minGapNs_;
  framesInBlock_ = other.framesInBlock_;
  lastConsecutiveNs_ = other.lastConsecutiveNs_;
  consecutiveSent_ = other.consecutiveSent_;
  bytesReceived_ = other.bytesReceived_;
  rxSequence_ = other.rxSequence_;
  messageComplete_ = other.messageComplete_;
  rxState_ = other.rxState_;
  txState_ = other.txState_;
  rxTimer_ = other.rxTimer_;
  txTimer_ = other.txTimer_;
  readBuffer_ = std::move(other.readBuffer_);
  session_ = std::move(other.session_);
  // A moved-from optional still counts as filled, so it is emptied by hand. Step on the source
  // then returns at its session check instead of reading into the read buffer it has given away.
  other.session_.reset();
}

void Iso15765::Close() {
  if (session_) session_->Close();
}

// Replaces whatever request was armed or under way; the receive side is left alone. An empty
// request is valid and leaves as a single frame of length 0.
int32_t Iso15765::ArmSend(const uint8_t* data, uint64_t length, bool acceptAny) {
  // A first frame cannot announce more; refused before anything changes.
  if (length > kMaxMessageLength) return StatusCode::InvalidSize;
  if (data == nullptr && length > 0) return StatusCode::InvalidParamValue;
  // Stops a flow-control timer left by an earlier request, which would otherwise turn the new one
  // to TxFailed in Tick.
  txTimer_ = 0;
  txState_ = length > kSingleSendMax ? TxFirstDue : TxSingleDue;
  txData_ = data;  // null only for an empty request
  txLength_ = length;
  acceptAny_ = acceptAny;
  return StatusCode::OK;
}

int32_t Iso15765::ArmByte(uint8_t byte) {
  command_[0] = byte;
  // Null makes the send code read command_ instead. Keeping no pointer into the object itself is
  // what lets an armed command survive a move.
  txData_ = nullptr;
  txLength_ = 1;
  txState_ = TxSingleDue;
  acceptAny_ = false;
  txTimer_ = 0;
  return StatusCode::OK;
}

int32_t Iso15765::ArmTwoBytes(uint8_t first, uint8_t second) {
  // ArmByte sets up the rest; raising the length afterwards is enough because nothing is sent
  // before the next Step.
  ArmByte(first);
  command_[1] = second;
  txLength_ = 2;
  return StatusCode::OK;
}

// It is a flag, not a count: two messages completed before it is taken are reported once.
bool Iso15765::TakeMessageComplete() { return std::exchange(messageComplete_, false); }

int32_t Iso15765::SendFrame(const uint8_t (&bytes)[8]) const {
  if (!bus_) return StatusCode::InvalidParamValue;  // an empty channel has nowhere to send
  return CANbus_SendFrame(txId_, bytes, sizeof bytes, bus_->c_str(), false);
}

void Iso15765::Step(const IsoMessageHandler& handler) {
  TransmitPart();

  if (!session_) return;
  const int32_t count = session_->Read(readBuffer_.get(), kReadFrames);
  // No session, or the session dropped frames: the frames of this read are not used either.
  if (session_->GetLastStatus() != StatusCode::OK) return;
  const char* bus = bus_ ? bus_->c_str() : "";
  for (int32_t i = 0; i < count; ++i) {
    // A complete message goes to the handler before the next frame is looked at, because that
    // frame may overwrite the receive buffer. A handler that needs the bytes later must copy them.
    ReceivePart(readBuffer_[i]);
    if (rxState_ != RxComplete) continue;
    if (handler) handler(bus, rxMessageId_, rxBuffer_, rxMessageLength_);
    // The handler may have changed the channel, so the state is looked at again. Without the
    // return to idle, ReceivePart would ignore every later message.
    if (rxState_ == RxComplete) {
      messageComplete_ = true;
      rxState_ = RxIdle;
    }
  }
}

void Iso15765::TransmitPart() {
  if (rxState_ == RxFlowControlDue) {
    // Block size 0 lets the device send the whole rest without waiting for another flow control.
    const uint8_t flowControl[8] = {kFlowControl << 4, 0x00, separationTime_, kPad, kPad, kPad, kPad, kPad};
    // The return also holds back request frames in this turn, so the flow control keeps its place
    // ahead of them.
    if (SendFrame(flowControl) != StatusCode::OK) return;  // tried again next turn
    rxState_ = RxReceiving;
    // Consecutive frames do not restart this timer: the whole rest of the message has to arrive
    // within these 500 ticks.
    rxTimer_ = kRxTimeoutTicks;
  }

  const uint8_t* const data = txData_ != nullptr ? txData_ : command_;
  // Runs on until nothing more can leave in this turn. With no gap asked for, all consecutive
  // frames of a block go out in one step. A failed send returns with the state unchanged, so the
  // same frame is tried again next turn.
  for (;;) {
    switch (txState_) {
      case TxSingleDue: {
        uint8_t frame[8] = {};
        std::fill(std::begin(frame), std::end(frame), kPad);
        const uint64_t n = std::min(txLength_, kSingleMax);
        // The single-frame kind is 0, so the length is the whole byte: the request 10 03 leaves as
        // 02 10 03 AA AA AA AA AA.
        frame[0] = static_cast<uint8_t>(n);
        if (n > 0) std::memcpy(frame + 1, data, n);
        if (SendFrame(frame) != StatusCode::OK) return;
        txState_ = TxIdle;
        break;
      }
      case TxFirstDue: {
        // A length of 300 (0x12C) gives the bytes 0x11 0x2C. No padding is needed, since this
        // state is armed only for more than 6 bytes.
        uint8_t frame[8] = {static_cast<uint8_t>((kFirst << 4) | (txLength_ >> 8)),
                            static_cast<uint8_t>(txLength_ & 0xFF)};
        std::memcpy(frame + 2, data, kFirstBytes);
        if (SendFrame(frame) != StatusCode::OK) return;
        bytesSent_ = kFirstBytes;
        // The first frame counts as number 0. A 20-byte request goes on with 7 bytes under 0x21
        // and the last 7 under 0x22.
        txSequence_ = 1;
        framesInBlock_ = 0;
        consecutiveSent_ = false;
        txTimer_ = kFlowControlTimeoutTicks;
        txState_ = TxWaitFlowControl;
        break;
      }
      case TxConsecutiveDue:
        if (!SendConsecutive()) return;
        break;
      default:  // idle, failed, or waiting for the device's flow control
        return;
    }
  }
}

bool Iso15765::SendConsecutive() {
  // Does not block: the state stays as it is and a later step asks again. The first consecutive
  // frame of a request is not held back, but the gap does carry over from one block to the next.
  if (consecutiveSent_ && GetTimeSourceNow() - lastConsecutiveNs_ < minGapNs_) return false;  // a later turn
  const uint8_t* const data = txData_ != nullptr ? txData_ : command_;
  uint8_t frame[8] = {};
  std::fill(std::begin(frame), std::end(frame), kPad);
  const uint64_t n = std::min(kConsecutiveBytes, txLength_ - bytesSent_);
  frame[0] = static_cast<uint8_t>((kConsecutive << 4) | txSequence_);
  std::memcpy(frame + 1, data + bytesSent_, n);
  if (SendFrame(frame) != StatusCode::OK) return false;
  // Progress is recorded only after a successful send, so a retry carries the same bytes and
  // sequence number.
  lastConsecutiveNs_ = GetTimeSourceNow();
  consecutiveSent_ = true;
  bytesSent_ += n;
  txSequence_ = (txSequence_ + 1) & 0x0F;
  // The end is tested before the block size, so a last frame that also fills its block does not
  // wait for a flow control.
  if (bytesSent_ >= txLength_) {
    txState_ = TxIdle;
  } else if (blockSize_ > 0 && ++framesInBlock_ >= blockSize_) {
    // The block is done: the device's next flow control opens the next one.
    framesInBlock_ = 0;
    txTimer_ = kFlowControlTimeoutTicks;
    txState_ = TxWaitFlowControl;
  }
  return true;
}

void Iso15765::ReceivePart(const canframe_t& frame) {
  // Without a byte there is no PCI to read, and carried - 1 below would wrap around.
  if (frame.len == 0) return;
  const bool ours = frame.arbId == rxId_ || frame.arbId == secondRxId_ ||
                    (acceptAny_ && (frame.arbId & kAcceptAnyBits) != 0);
  if (!ours) return;

  const uint8_t* const bytes = frame.data;
  // Only the frame's own bytes are data: a frame shorter than its PCI says
  // carries no more than it holds, and what lies past its length is never read.
  const uint64_t carried = std::min<uint64_t>(frame.len, kMaxFrameBytes);
  const auto byteAt = [&](uint64_t i) -> uint8_t { return i < carried ? bytes[i] : 0; };
  const uint8_t kind = bytes[0] >> 4;
  const uint8_t low = bytes[0] & 0x0F;
  switch (rxState_) {
    case RxIdle:
      if (kind == kSingle) {
        // The smallest limit wins: a PCI of 0x05 in a 4-byte frame gives 3 bytes. A message above
        // the capacity is cut, and one without any room still completes with length 0.
        const uint64_t n = std::min({uint64_t{low}, rxCapacity_, kSingleMax, carried - 1});
        if (n > 0) std::memcpy(rxBuffer_, bytes + 1, n);
        rxMessageId_ = frame.arbId;
        rxMessageLength_ = n;
        rxState_ = RxComplete;
      } else if (kind == kFirst && carried >= 2) {  // a first frame without its length byte is none
        rxMessageId_ = frame.arbId;
        rxMessageLength_ = (uint64_t{low} << 8) | bytes[1];
        bytesReceived_ = 0;
        // The state stays idle, so the consecutive frames that may follow are ignored.
        if (rxMessageLength_ > rxCapacity_) break;  // no room: not received, no flow control
        const uint64_t n = std::min({rxMessageLength_, kFirstBytes, carried - 2});
        if (n > 0) std::memcpy(rxBuffer_, bytes + 2, n);
        bytesReceived_ = n;
        rxSequence_ = 1;
        rxState_ = RxFlowControlDue;
        rxTimer_ = kRxTimeoutTicks;
      }
      break;
    case RxReceiving:
      // Other kinds do not disturb a reception under way; a flow control among them is still taken
      // below.
      if (kind != kConsecutive) break;
      if (low != rxSequence_) {
        AbortReception();  // a lost or repeated frame: nothing half-assembled is delivered
        break;
      }
      rxSequence_ = (rxSequence_ + 1) & 0x0F;
      {
        // The remaining length cuts off padding: after 6 of 10 bytes, a full frame adds 4. It also
        // keeps the write inside the buffer, as longer messages were refused at the first frame.
        const uint64_t n = std::min({kConsecutiveBytes, rxMessageLength_ - bytesReceived_, carried - 1});
        if (n > 0) std::memcpy(rxBuffer_ + bytesReceived_, bytes + 1, n);
        bytesReceived_ += n;
      }
      if (bytesReceived_ >= rxMessageLength_) {
        // Complete; the exchange is over, so the transmit side returns to idle too.
        txState_ = TxIdle;
        rxTimer_ = 0;
        bytesReceived_ = 0;
        // Step sets it again after the handler has run.
        messageComplete_ = false;
        txTimer_ = 0;
        bytesSent_ = 0;
        txSequence_ = 0;
        rxState_ = RxComplete;
      }
      break;
    default:  // a flow control is due, or a message waits for its handler
      break;
  }

  if (txState_ == TxWaitFlowControl && kind == kFlowControl) OnFlowControl(low, byteAt(1), byteAt(2));
}

void Iso15765::OnFlowControl(uint8_t status, uint8_t blockSize, uint8_t separationTime) {
  switch (status) {
    case kClearToSend:
      blockSize_ = blockSize;
      minGapNs_ = SeparationTimeNs(separationTime);
      framesInBlock_ = 0;
      txTimer_ = 0;
      txState_ = TxConsecutiveDue;
      break;
    case kWait:  // the running flow-control timer decides
      break;
    case kOverflow:
    default:  // the device aborts, or answers a status that does not exist
      txTimer_ = 0;
      txState_ = TxFailed;
      break;
  }
}

// Unlike ResetChannel, this leaves the transmit side and the message flag as they are.
void Iso15765::AbortReception() {
  rxState_ = RxIdle;
  rxTimer_ = 0;
  bytesReceived_ = 0;
  rxSequence_ = 0;
}

void Iso15765::ResetChannel() {
  rxState_ = RxIdle;
  txState_ = TxIdle;
  rxTimer_ = 0;
  txTimer_ = 0;
  bytesReceived_ = 0;
  bytesSent_ = 0;
  messageComplete_ = false;
  txSequence_ = 0;
  rxSequence_ = 0;
}

void Iso15765::Tick() {
  // A timer at 0 is stopped, and one set to 500 expires on the 500th tick. The reset clears the
  // transmit timer too, so the next line then does nothing.
  if (rxTimer_ != 0 && --rxTimer_ == 0) ResetChannel();
  if (txTimer_ != 0 && --txTimer_ == 0) txState_ = TxFailed;
}

ConfigTransferIds GetConfigTransferIds(int32_t context, uint32_t deviceNumber, uint32_t modelCode,
                                       uint8_t selector) {
  using qorv::tarvane6::utils::FrameArbitrationId;
  // Selector 1 gives request frame 304 and answer frame 305.
  const uint32_t offset = 2u * selector;
  return {FrameArbitrationId(context, kConfigRequestFrame + offset, deviceNumber, modelCode),
          FrameArbitrationId(context, kConfigAnswerFrame + offset, deviceNumber, modelCode)};
}

// The capacity is fixed at 1024 and not passed in, so a smaller buffer would be overrun by a long
// answer.
Iso15765 MakeConfigTransferChannel(const char* bus, uint8_t* rxBuffer, const ConfigTransferIds& ids) {
  return Iso15765(bus, rxBuffer, kConfigTransferRxCapacity, 0, ids.receiveId, ids.transmitId, 0, ids.receiveId,
                  kConfigFilterMask);
}

}  // namespace qorv::tarvane::platform::can
