// One ISO 15765-2 channel with a device over classic 8-byte CAN frames: the
// identifiers, the receive and transmit state machines, the caller's receive
// buffer and the stream session through which the answers arrive.
//
// The channel has no thread: it advances by Step (one turn: send what is due,
// then take the frames the session has gathered) and Tick (the millisecond
// timers), both called by the task that waits on it (core/iso_task.hpp). It
// takes no lock; one thread uses a channel at a time.
//
// Frames (byte 0 is the PCI, unused bytes 0xAA):
//   single frame       len (0-6 sent, low nibble 0-15 taken), up to 7 data bytes
//   first frame        0x10 | len >> 8, len & 0xFF, the first 6 data bytes
//   consecutive frame  0x20 | sequence number, up to 7 data bytes
//   flow control       0x30 | status (0 clear to send, 1 wait, 2 overflow/abort),
//                      block size, separation time
// A received frame is data only as far as its length: a shorter frame gives
// the bytes it holds (a first frame needs its length byte), and flow-control
// fields it does not hold read as 0.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tarvane/can.hpp"
#include "tarvane/platform_can.hpp"

namespace qorv::tarvane::platform::can {

// Called with each complete message: bus name, the identifier of its single or
// first frame, the bytes (in the channel's receive buffer) and their number.
using IsoMessageHandler = std::function<void(const char* bus, uint32_t arbId, const uint8_t* data, uint64_t length)>;

class Iso15765 {
 public:
  // The longest message a first frame can announce (12 bits).
  static constexpr uint64_t kMaxMessageLength = 4095;
  // Frames read from the session per turn; also the session's depth.
  static constexpr int32_t kReadFrames = 64;
  // Ticks a multi-frame reception may take after its first frame or the last
  // flow control sent, and a transmit may wait for the device's flow control.
  static constexpr uint32_t kRxTimeoutTicks = 500;
  static constexpr uint32_t kFlowControlTimeoutTicks = 100;
  // With the accept-any flag, frames whose id has any of these bits are taken too.
  static constexpr uint32_t kAcceptAnyBits = 0x4FC00;

  enum RxState : int32_t { RxIdle = 0, RxFlowControlDue = 1, RxReceiving = 2, RxComplete = 3 };
  enum TxState : int32_t {
    TxIdle = 0,           // done
    TxFailed = 1,         // no flow control came, or the device aborted
    TxSingleDue = 2,
    TxFirstDue = 3,
    TxWaitFlowControl = 4,
    TxConsecutiveDue = 5,
  };

  // An empty channel: no bus, no buffer, no session. Sends fail and nothing is read.
  Iso15765();
  // A channel on `bus` (copied) whose answers land in `rxBuffer` (caller-owned,
  // `rxCapacity` bytes; null counts as no room). Opens a session of depth 64 on
  // (filterId, filterMask) that the channel reads its frames from.
  Iso15765(const char* bus, uint8_t* rxBuffer, uint64_t rxCapacity, uint32_t secondRxId, uint32_t rxId,
           uint32_t txId, uint8_t separationTime, uint32_t filterId, uint32_t filterMask);
  // Takes over every field, the read buffer and the session; this channel's own
  // session is closed first. The source is left without a session.
  Iso15765& operator=(Iso15765&& other) noexcept;
  Iso15765(Iso15765&& other) noexcept;
  Iso15765(const Iso15765&) = delete;
  Iso15765& operator=(const Iso15765&) = delete;
  ~Iso15765();

  // Closes the stream session alone.
  void Close();

  // Arms a request of `length` bytes (kept by the caller until it is sent): a
  // single frame up to 6 bytes, else a first frame and consecutive frames. With
  // `acceptAny` frames of the device family are taken too. InvalidSize above
  // 4095 bytes and InvalidParamValue for null data; both leave the channel as
  // it was.
  int32_t ArmSend(const uint8_t* data, uint64_t length, bool acceptAny);
  // One- and two-byte requests from the channel's own command buffer.
  int32_t ArmByte(uint8_t byte);
  int32_t ArmTwoBytes(uint8_t first, uint8_t second);

  // One turn: the transmit part, then the frames the session holds.
  void Step(const IsoMessageHandler& handler);
  // One millisecond of the receive and transmit timers.
  void Tick();

  bool IsTxIdle() const { return txState_ == TxIdle; }
  int32_t GetTxState() const { return txState_; }
  int32_t GetRxState() const { return rxState_; }
  // Takes and clears the flag that a complete message was handed over.
  bool TakeMessageComplete();

 private:
  int32_t SendFrame(const uint8_t (&bytes)[8]) const;
  void TransmitPart();
  // Sends the due consecutive frames; false when a send failed or one must wait.
  bool SendConsecutive();
  void ReceivePart(const canframe_t& frame);
  void OnFlowControl(uint8_t status, uint8_t blockSize, uint8_t separationTime);
  void ResetChannel();
  void AbortReception();
  void MoveFrom(Iso15765& other) noexcept;

  std::optional<std::string> bus_;  // none: an empty channel
  uint8_t* rxBuffer_ = nullptr;
  uint64_t rxCapacity_ = 0;
  uint32_t rxId_ = 0;
  uint32_t txId_ = 0;
  uint32_t secondRxId_ = 0;
  uint8_t separationTime_ = 0;  // byte 2 of the flow controls this channel sends

  const uint8_t* txData_ = nullptr;  // null while the command buffer holds the request
  uint64_t txLength_ = 0;
  bool acceptAny_ = false;
  uint8_t command_[2] = {};

  uint32_t rxMessageId_ = 0;
  uint64_t rxMessageLength_ = 0;

  uint64_t bytesSent_ = 0;
  uint8_t txSequence_ = 0;
  // The device's flow control: block size, least gap between consecutive frames.
  uint8_t blockSize_ = 0;
  int64_t minGapNs_ = 0;
  uint32_t framesInBlock_ = 0;
  int64_t lastConsecutiveNs_ = 0;
  bool consecutiveSent_ = false;  // one went out since the first frame

  uint64_t bytesReceived_ = 0;
  uint8_t rxSequence_ = 0;  // expected number of the next consecutive frame
  bool messageComplete_ = false;

  int32_t rxState_ = RxIdle;
  int32_t txState_ = TxIdle;
  uint32_t rxTimer_ = 0;
  uint32_t txTimer_ = 0;

  std::unique_ptr<canframe_t[]> readBuffer_;
  std::optional<StreamSessionGuard> session_;
};

// The least gap between consecutive frames that a flow control's separation
// time asks for: 0x00-0x7F ms, 0xF1-0xF9 100-900 µs, reserved values as 0x7F.
int64_t SeparationTimeNs(uint8_t separationTime);

// The identifiers of a config transfer with a device: requests go out on frame
// 302 + 2 * selector, answers come on frame 303 + 2 * selector.
struct ConfigTransferIds {
  uint32_t transmitId = 0;
  uint32_t receiveId = 0;
};
ConfigTransferIds GetConfigTransferIds(int32_t context, uint32_t deviceNumber, uint32_t modelCode, uint8_t selector);

// Config transfers: their tasks poll every 100 µs, their answers fit 1024 bytes.
inline constexpr int32_t kConfigTransferPollUs = 100;
inline constexpr uint64_t kConfigTransferRxCapacity = 1024;

// The channel of a config transfer: answers into `rxBuffer` (1024 bytes), no
// second receive id, separation time 0, a session on the receive id alone.
Iso15765 MakeConfigTransferChannel(const char* bus, uint8_t* rxBuffer, const ConfigTransferIds& ids);

}  // namespace qorv::tarvane::platform::can
