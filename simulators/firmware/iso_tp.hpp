// One ISO 15765-2 channel of a device's firmware, over which its diagnostic
// services take requests and send replies: the transfer state, the buffers
// (the device's own) and the address entries of the requests it takes. Every
// frame the channel sends goes into the current instance's transmit ring as a
// classic 8-byte frame whose unused bytes are 0xAA.
//
// Frames (byte 0 is the protocol byte):
//   single frame       length (0-7), the data bytes
//   first frame        0x10 | length >> 8, length & 0xFF, the first 6 data bytes
//   consecutive frame  0x20 | sequence number (1, 2, ... 15, 0, 1, ...), up to 7 data bytes
//   flow control       0x30 | status, block size, separation time
//
// The record is plain data that starts zero-filled (a disabled channel).
#pragma once

#include <cstdint>

#include "simulators/host/sim_device.hpp"

namespace qorv::tarvane::simulators {

// A received frame matches when (id & mask) == requestId; replies go to replyId.
struct IsoAddressEntry {
  uint32_t requestId;
  uint32_t mask;
  uint32_t replyId;
};

// Reception states.
inline constexpr int32_t kIsoRxIdle = 0;
inline constexpr int32_t kIsoRxComplete = 3;

// channelFlags bits: the extended-id flag received frames need, the one sent
// frames get, enabled, consecutive frames without waiting for flow control.
inline constexpr uint8_t kIsoNeedsExtendedId = 0x02;
inline constexpr uint8_t kIsoSendsExtendedId = 0x04;
inline constexpr uint8_t kIsoEnabled = 0x08;
inline constexpr uint8_t kIsoNoFlowControlWait = 0x10;

// When a reply of one frame leaves: queued as the reply starts (the motor
// firmware), or at the channel's next transmit step, as the first frame of a
// longer reply does (the sensor firmware).
enum class IsoSingleFrame : uint8_t { kAtOnce, kNextTransmitStep };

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
  uint8_t finishedCount;  // receptions ended, completed or not (saturating)
  const IsoAddressEntry* matchedPair;
  uint32_t txId;
  uint8_t channelFlags;  // kIso* bits
  IsoSingleFrame singleFrame;

  // Clears the transfer state and gives the channel its options, buffers and
  // address entries (at most 8 of them are examined).
  void Configure(uint8_t flags, uint8_t* rx, uint16_t rxBytes, uint8_t* tx, uint16_t txBytes,
                 const IsoAddressEntry* entries, uint16_t entryCount, IsoSingleFrame single);
  // A received frame offered to the channel: a request frame that one of its
  // address entries takes, or the flow control of the reply it is sending.
  void OnRxFrame(const FirmwareRxFrame& frame);
  // The flow control the reception owes and one transmit step (at the start of
  // every pass and once per elapsed millisecond).
  void Process();
  // For each of `ms` milliseconds: Process, then the reception time-out (at 0
  // the reception ends: finishedCount + 1, idle) and the transmit timer (at 0 a
  // separation gap lets the next consecutive frame go, any other wait is
  // abandoned).
  void Tick(uint16_t ms);
  // Whether the channel is enabled and idle, so that a reply can start.
  bool CanStartReply() const;
  // Starts a reply of `length` bytes (at most the transmit buffer) to `replyId`:
  // the bytes are copied into the transmit buffer, a reply of up to 7 bytes
  // leaves as a single frame (at once or at the next Process, as the channel
  // was configured), a longer one as a first frame at the next Process. A reply
  // asked for while one is being sent is dropped and leaves the one in progress
  // untouched; false then.
  bool StartReply(const uint8_t* data, uint16_t length, uint32_t replyId);
};

}  // namespace qorv::tarvane::simulators
