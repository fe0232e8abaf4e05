// The two ISO 15765-2 channels of a device, A and B, over which its diagnostic
// services take requests and send replies: each channel's transfer state, its
// buffers and the address entries of the requests it takes.
#pragma once

#include <cstdint>

#include "simulators/host/sim_device.hpp"
#include "simulators/motor/motor_variant.hpp"

namespace qorv::tarvane::simulators {

// A received frame matches when (id & mask) == requestId; replies go to replyId.
struct IsoAddressEntry {
  uint32_t requestId;
  uint32_t mask;
  uint32_t replyId;
};

struct IsoTpChannel {
  int32_t rxState;  // 0 idle, 1 first frame received, 2 receiving, 3 message complete
  int32_t txState;  // 0 idle, 1 idle after an abandoned transfer, 2-6 sending
  uint8_t* rxBuffer;
  uint16_t rxCapacity;
  uint8_t* txBuffer;
  uint16_t txCapacity;
  uint32_t flowControlId;
  const IsoAddressEntry* pairs;
  uint16_t pairCount;
  int16_t rxTimeoutMs;
  uint16_t rxReceived;
  uint16_t rxLength;
  uint16_t txLength;
  uint16_t txPosition;
  uint8_t txSequence;
  int16_t rxFrameFlags;
  int16_t txTimerMs;
  uint8_t txSeparationMs;
  uint8_t lastSequenceByte;
  uint8_t expectedSequenceByte;
  uint8_t finishedCount;
  const IsoAddressEntry* matchedPair;
  uint32_t txId;
  // Bit 1 the extended-id flag received frames need, bit 2 the one sent frames
  // get, bit 3 enabled, bit 4 consecutive frames without waiting for flow control.
  uint8_t channelFlags;
};

inline constexpr int kIsoAddressEntries = 4;
// Buffer sizes: channel A receives 700 bytes and sends 1040, channel B 700 each
// (570 in the Drakmor for each 700).
inline constexpr uint16_t kIsoSmallBufferBytes = kDrakmor ? 570 : 700;
inline constexpr uint16_t kIsoTxBufferBytesA = 1040;

struct IsoChannels {
  IsoTpChannel a;
  IsoTpChannel b;
  IsoAddressEntry entriesA[kIsoAddressEntries];
  IsoAddressEntry entriesB[kIsoAddressEntries];
  uint8_t rxBufferA[kIsoSmallBufferBytes];
  uint8_t txBufferA[kIsoTxBufferBytesA];
  uint8_t rxBufferB[kIsoSmallBufferBytes];
  uint8_t txBufferB[kIsoSmallBufferBytes];
};

// Reception states.
inline constexpr int32_t kIsoRxIdle = 0;
inline constexpr int32_t kIsoRxComplete = 3;

// A received frame offered to the channel: a request frame that one of its
// address entries takes, or the flow control of the reply it is sending.
void IsoTp_OnRxFrame(IsoTpChannel& channel, const FirmwareRxFrame& frame);
// The flow control the reception owes and one transmit step (at the start of
// every pass and once per elapsed millisecond).
void IsoTp_Process(IsoTpChannel& channel);
// For each of `ms` milliseconds: Process, then the reception time-out and the
// transmit timer.
void IsoTp_Tick(IsoTpChannel& channel, uint16_t ms);
// Whether the channel is enabled and idle, so that a reply can start.
bool IsoTp_CanStartReply(const IsoTpChannel& channel);
// Starts a reply of `length` bytes (at most the transmit buffer) to `replyId`:
// the bytes are copied into the transmit buffer, a reply of up to 7 bytes
// leaves at once as a single frame, a longer one as a first frame at the next
// Process. A reply asked for while one is being sent is dropped and leaves the
// one in progress untouched; false then.
bool IsoTp_StartReply(IsoTpChannel& channel, const uint8_t* data, uint16_t length, uint32_t replyId);

// Sets up channel A of the current instance from its device number and, in
// enumeration state 6, its enumeration handle; its transfer state is cleared.
void Firmware_SetupIsoChannelA();
// Channel B from the device number alone.
void Firmware_SetupIsoChannelB();

}  // namespace qorv::tarvane::simulators
