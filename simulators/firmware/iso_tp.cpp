/*
 * Splits messages of more than 7 bytes into 8-byte frames and joins them again, with rxState and
 * txState as two separate state machines in one channel. OnRxFrame moves received bytes into
 * rxBuffer and changes states but queues nothing. Process queues the flow control that a reception
 * owes and then at most one frame of the reply, and Tick calls it once per millisecond before
 * running the timers. StartReply loads txBuffer and sets the first transmit state. Frames go to
 * the ring of SimHost_Current(), so the right instance has to be current when Process, Tick or
 * StartReply runs.
 */
#include "simulators/firmware/iso_tp.hpp"

#include <algorithm>
#include <cstring>

#include "core/convert.h"

namespace qorv::tarvane::simulators {
namespace {

// These values share rxState with kIsoRxIdle (0) and kIsoRxComplete (3), so they must stay
// distinct from both.
enum : int32_t {
  kRxFlowControlDue = 1,
  kRxReceiving = 2,
};
// A new reply can start in the first two states. TransmitStep acts on the three Due states; the
// other two wait for a flow control frame or for txTimerMs to run out.
enum : int32_t {
  kTxIdle = 0,
  kTxAbandoned = 1,
  kTxSingleDue = 2,
  kTxFirstDue = 3,
  kTxWaitFlowControl = 4,
  kTxConsecutiveDue = 5,
  kTxSeparation = 6,
};

constexpr uint8_t kNeedsExtendedId = kIsoNeedsExtendedId;
constexpr uint8_t kEnabled = kIsoEnabled;
constexpr uint8_t kNoFlowControlWait = kIsoNoFlowControlWait;

constexpr uint8_t kSingleFrame = 0x00;
constexpr uint8_t kFirstFrame = 0x10;
constexpr uint8_t kConsecutiveFrame = 0x20;
constexpr uint8_t kFlowControl = 0x30;
constexpr uint8_t kTypeBits = 0xF0;
// The first frame counts as sequence number 0, so the first consecutive frame carries 1: 0x20 | 1.
constexpr uint8_t kFirstSequenceByte = 0x21;
constexpr uint8_t kFiller = 0xAA;

constexpr int kSingleFrameBytes = 7;
constexpr int kFirstFrameBytes = 6;
constexpr int kConsecutiveFrameBytes = 7;
// Entries examined per frame.
constexpr uint16_t kMaxEntries = 8;
constexpr int16_t kRxTimeoutMs = 500;
constexpr int16_t kFlowControlWaitMs = 100;
// Separation times below a millisecond.
constexpr uint8_t kSubMsFirst = 0xF1;
// The transmit timer counts whole milliseconds, so TakeFlowControl rounds this range up to 1 ms.
constexpr uint8_t kSubMsLast = 0xF9;

// Appends one frame to the transmit ring; false when the ring is full.
bool QueueFrame(uint32_t arbId, const uint8_t* bytes, int count) {
  // `count` must not exceed the 8 data bytes of a frame. The length sent is 8 whatever the count:
  // the 3 bytes of a flow control leave as 30 00 00 AA AA AA AA AA.
  FirmwareTxRing& tx = SimHost_Current()->tx;
  if (static_cast<uint16_t>(tx.count) >= tx.capacity) return false;
  FirmwareTxFrame& record = tx.frames[tx.write];
  record = FirmwareTxFrame{};
  std::memset(record.data, kFiller, sizeof record.data);
  std::memcpy(record.data, bytes, static_cast<size_t>(count));
  record.arbId = arbId;
  record.length = kInlineFrameBytes;
  record.flags = kTxValid;
  tx.write = tx.Next(tx.write);
  ++tx.count;
  return true;
}

// The first matching entry wins, so a narrow mask has to stand before a wider one that covers it.
// The result points into the caller's table, and matchedPair keeps that pointer.
const IsoAddressEntry* MatchingEntry(const IsoTpChannel& channel, uint32_t arbId) {
  if (channel.pairs == nullptr) return nullptr;
  const uint16_t count = std::min(channel.pairCount, kMaxEntries);
  for (uint16_t i = 0; i < count; ++i) {
    const IsoAddressEntry& entry = channel.pairs[i];
    if ((arbId & entry.mask) == entry.requestId) return &entry;
  }
  return nullptr;
}

// Serves finished and broken receptions alike and leaves the channel idle; a caller with a
// complete message must set kIsoRxComplete after this call, not before.
void EndReception(IsoTpChannel& channel) {
  SaturatingIncrement(channel.finishedCount);
  channel.rxState = kIsoRxIdle;
  channel.rxTimeoutMs = 0;
}

void ReceiveIdle(IsoTpChannel& channel, const FirmwareRxFrame& frame, const IsoAddressEntry& entry) {
  const uint8_t pci = frame.data[0];
  if ((pci & kTypeBits) == kSingleFrame) {
    // The low four bits can say up to 15, but only 7 bytes follow the protocol byte: 0x0C with a
    // 64-byte buffer copies 7.
    const uint16_t length = std::min<uint16_t>({static_cast<uint16_t>(pci & 0x0F), channel.rxCapacity,
                                                static_cast<uint16_t>(kSingleFrameBytes)});
    std::memcpy(channel.rxBuffer, frame.data + 1, length);
    channel.rxLength = length;
    channel.rxFrameFlags = static_cast<int16_t>(channel.rxFrameFlags | frame.flags);
    channel.matchedPair = &entry;
    channel.rxState = kIsoRxComplete;
  } else if ((pci & kTypeBits) == kFirstFrame) {
    // The length has 12 bits: bytes 0x11 0x2C announce 0x12C = 300 bytes, and 4095 is the most
    // that fits.
    channel.rxLength = static_cast<uint16_t>((pci & 0x0F) << 8 | frame.data[1]);
    channel.rxFrameFlags = static_cast<int16_t>(channel.rxFrameFlags | frame.flags);
    channel.rxReceived = 0;
    if (channel.rxCapacity < channel.rxLength) return;  // the requester times out
    const uint16_t count = std::min<uint16_t>(kFirstFrameBytes, channel.rxLength);
    std::memcpy(channel.rxBuffer, frame.data + 2, count);
    channel.rxReceived = count;
    // Kept because the flow control is sent later by Process, which has no entry at hand.
    channel.flowControlId = entry.replyId;
    channel.rxState = kRxFlowControlDue;
    // The time-out already runs while the flow control is due, so a reception also ends if the
    // transmit ring stays full.
    channel.rxTimeoutMs = kRxTimeoutMs;
  }
}

// Appends one frame's bytes at rxReceived. A message of 20 bytes takes 6 from the first frame, 7
// from 0x21 and 7 from 0x22, and is then complete. Frames of other types leave the reception as it
// is.
void ReceiveConsecutive(IsoTpChannel& channel, const FirmwareRxFrame& frame, const IsoAddressEntry& entry) {
  const uint8_t pci = frame.data[0];
  if ((pci & kTypeBits) != kConsecutiveFrame) return;
  if (pci == channel.expectedSequenceByte) {
    const uint16_t wanted = static_cast<uint16_t>(channel.rxLength - std::min(channel.rxReceived, channel.rxLength));
    const uint16_t room = static_cast<uint16_t>(channel.rxCapacity - std::min(channel.rxReceived, channel.rxCapacity));
    // The last frame may be partly padding: with 10 bytes announced and 6 received, 4 are copied
    // and the rest is ignored.
    const uint16_t count = std::min<uint16_t>({static_cast<uint16_t>(kConsecutiveFrameBytes), wanted, room});
    std::memcpy(channel.rxBuffer + channel.rxReceived, frame.data + 1, count);
    channel.rxReceived = static_cast<uint16_t>(channel.rxReceived + count);
    channel.lastSequenceByte = pci;
    channel.rxTimeoutMs = kRxTimeoutMs;
    // The number wraps within its four bits: 0x2F is followed by 0x20.
    channel.expectedSequenceByte = static_cast<uint8_t>(kConsecutiveFrame | ((pci + 1) & 0x0F));
    if (channel.rxReceived >= channel.rxLength) {
      channel.matchedPair = &entry;
      EndReception(channel);
      channel.rxState = kIsoRxComplete;
    }
  } else if (channel.lastSequenceByte != 0 && pci == channel.lastSequenceByte) {
    // A repeat neither adds bytes nor restarts the time-out. lastSequenceByte is 0 until a
    // consecutive frame has been taken, so before that nothing counts as a repeat.
    return;  // the same frame again
  } else {
    // Any other number means a frame was lost; the partial message is given up and the channel is
    // idle again.
    EndReception(channel);
  }
}

void TakeFlowControl(IsoTpChannel& channel, const FirmwareRxFrame& frame) {
  const uint8_t stMin = frame.length > 2 ? frame.data[2] : 0;
  const uint8_t separationMs = stMin >= kSubMsFirst && stMin <= kSubMsLast ? 1 : stMin;
  channel.txSeparationMs = separationMs;
  // Replaces what is left of the flow control wait. With no separation the 0 stops the timer,
  // which would otherwise run out during the transfer and abandon it.
  channel.txTimerMs = separationMs;
  channel.txState = separationMs != 0 ? kTxSeparation : kTxConsecutiveDue;
}

// With a full ring the state stays kTxSingleDue and the next TransmitStep tries again.
void SendSingle(IsoTpChannel& channel) {
  uint8_t bytes[kInlineFrameBytes];
  const int count = std::min<int>(channel.txLength, kSingleFrameBytes);
  bytes[0] = static_cast<uint8_t>(count);
  std::memcpy(bytes + 1, channel.txBuffer, static_cast<size_t>(count));
  if (QueueFrame(channel.txId, bytes, count + 1)) channel.txState = kTxIdle;
}

// Runs for replies longer than 7 bytes, so the 6 bytes copied here are there. Position, sequence
// and state change only once the frame is queued, so a full ring merely repeats the step.
void SendFirst(IsoTpChannel& channel) {
  uint8_t bytes[kInlineFrameBytes];
  bytes[0] = static_cast<uint8_t>(kFirstFrame | (channel.txLength >> 8));
  bytes[1] = static_cast<uint8_t>(channel.txLength & 0xFF);
  std::memcpy(bytes + 2, channel.txBuffer, kFirstFrameBytes);
  if (!QueueFrame(channel.txId, bytes, kInlineFrameBytes)) return;
  channel.txPosition = kFirstFrameBytes;
  channel.txSequence = 1;
  if ((channel.channelFlags & kNoFlowControlWait) != 0) {
    channel.txState = kTxConsecutiveDue;
    channel.txTimerMs = 0;
    channel.txSeparationMs = 0;
  } else {
    channel.txState = kTxWaitFlowControl;
    channel.txTimerMs = kFlowControlWaitMs;
  }
}

// Sends the next 7 bytes or what remains. Without a separation time the state stays
// kTxConsecutiveDue, and each Process sends one more frame.
void SendConsecutive(IsoTpChannel& channel) {
  uint8_t bytes[kInlineFrameBytes];
  const uint16_t position = std::min(channel.txPosition, channel.txLength);
  const int count = std::min<int>(channel.txLength - position, kConsecutiveFrameBytes);
  bytes[0] = static_cast<uint8_t>(kConsecutiveFrame | channel.txSequence);
  std::memcpy(bytes + 1, channel.txBuffer + position, static_cast<size_t>(count));
  if (!QueueFrame(channel.txId, bytes, count + 1)) return;
  channel.txPosition = static_cast<uint16_t>(position + count);
  channel.txSequence = static_cast<uint8_t>((channel.txSequence + 1) & 0x0F);
  if (channel.txPosition >= channel.txLength) {
    channel.txState = kTxIdle;
  } else if (channel.txSeparationMs != 0) {
    channel.txState = kTxSeparation;
    // Within Tick the millisecond that sent the frame counts too: with 2 ms the timer falls to 1
    // now and to 0 in the next millisecond, and the one after that sends.
    channel.txTimerMs = channel.txSeparationMs;
  }
}

void TransmitStep(IsoTpChannel& channel) {
  switch (channel.txState) {
    case kTxSingleDue:
      return SendSingle(channel);
    case kTxFirstDue:
      return SendFirst(channel);
    case kTxConsecutiveDue:
      return SendConsecutive(channel);
    default:
      return;
  }
}

}  // namespace

// Buffers and entries are kept as pointers, not copied, so they must outlive the channel's use of
// them. A transfer in progress is dropped.
void IsoTpChannel::Configure(uint8_t flags, uint8_t* rx, uint16_t rxBytes, uint8_t* tx, uint16_t txBytes,
                             const IsoAddressEntry* entries, uint16_t entryCount, IsoSingleFrame single) {
  *this = IsoTpChannel{};
  rxBuffer = rx;
  rxCapacity = rxBytes;
  txBuffer = tx;
  txCapacity = txBytes;
  pairs = entries;
  pairCount = entryCount;
  channelFlags = flags;
  singleFrame = single;
}

void IsoTpChannel::OnRxFrame(const FirmwareRxFrame& frame) {
  IsoTpChannel& channel = *this;
  if ((channel.channelFlags & kEnabled) == 0) return;
  // The host delivers no id format with a frame: every frame counts as one
  // with an extended (29-bit) id.
  constexpr bool kExtendedId = true;
  // A channel without kNeedsExtendedId therefore takes no frame at all.
  if (((channel.channelFlags & kNeedsExtendedId) != 0) != kExtendedId) return;
  const IsoAddressEntry* entry = MatchingEntry(channel, frame.arbId);
  if (entry == nullptr || frame.length == 0) return;

  if (channel.rxState == kIsoRxIdle) {
    ReceiveIdle(channel, frame, *entry);
  } else if (channel.rxState == kRxReceiving) {
    ReceiveConsecutive(channel, frame, *entry);
  }
  // The peer's flow control arrives under its request id, so the entry's replyId is compared with
  // txId to tie it to the reply in progress. The reception code above ignores this frame type.
  if (channel.txState == kTxWaitFlowControl && channel.txId == entry->replyId &&
      (frame.data[0] & kTypeBits) == kFlowControl) {
    TakeFlowControl(channel, frame);
  }
}

void IsoTpChannel::Process() {
  IsoTpChannel& channel = *this;
  if (channel.rxState == kRxFlowControlDue) {
    const uint8_t flowControl[3] = {kFlowControl, 0x00, 0x00};  // continue, no block limit, no gap
    // If the ring is full the state stays kRxFlowControlDue for the next try; consecutive frames
    // that arrive before it is queued are not taken.
    if (QueueFrame(channel.flowControlId, flowControl, sizeof flowControl)) {
      channel.rxState = kRxReceiving;
      channel.rxTimeoutMs = kRxTimeoutMs;
      channel.lastSequenceByte = 0;
      channel.expectedSequenceByte = kFirstSequenceByte;
    }
  }
  TransmitStep(channel);
}

void IsoTpChannel::Tick(uint16_t ms) {
  IsoTpChannel& channel = *this;
  for (uint16_t i = 0; i < ms; ++i) {
    channel.Process();
    if (channel.rxTimeoutMs > 0 && --channel.rxTimeoutMs == 0) {
      SaturatingIncrement(channel.finishedCount);
      channel.rxState = kIsoRxIdle;
    }
    // A timer at 0 is stopped. kTxAbandoned lets CanStartReply accept a new reply, so a peer that
    // sends no flow control blocks the channel for about 100 ms.
    if (channel.txTimerMs > 0 && --channel.txTimerMs == 0) {
      channel.txState = channel.txState == kTxSeparation ? kTxConsecutiveDue : kTxAbandoned;
    }
  }
}

bool IsoTpChannel::CanStartReply() const {
  return (channelFlags & kEnabled) != 0 && (txState == kTxIdle || txState == kTxAbandoned) && txBuffer != nullptr;
}

bool IsoTpChannel::StartReply(const uint8_t* data, uint16_t length, uint32_t replyId) {
  IsoTpChannel& channel = *this;
  if (!channel.CanStartReply() || length > channel.txCapacity) return false;
  std::memcpy(channel.txBuffer, data, length);
  channel.txLength = length;
  channel.txId = replyId;
  channel.txPosition = 0;
  if (length <= kSingleFrameBytes) {
    // Set before SendSingle, which changes it to kTxIdle only if the frame was queued.
    channel.txState = kTxSingleDue;
    // A kAtOnce channel queues the frame now; a kNextTransmitStep channel,
    // or a kAtOnce one whose transmit ring is full, sends it at the next
    // Process.
    if (channel.singleFrame == IsoSingleFrame::kAtOnce) SendSingle(channel);
  } else {
    channel.txState = kTxFirstDue;
  }
  return true;
}

}  // namespace qorv::tarvane::simulators
