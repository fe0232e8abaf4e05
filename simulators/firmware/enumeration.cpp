/*
 * Runs the device side of the enumeration exchange as a state machine driven from three entry
 * points. Received commands advance it when a tool responds, the transmit step sends what a
 * pending state owes, and the millisecond timer returns it to announcing when a waiting state
 * lasts too long. All three work on one EnumerationBlock and queue frames in the instance's
 * transmit ring. A pending state is left only once its frame is queued, so a full ring delays an
 * announce or claim instead of losing it.
 */
#include "simulators/firmware/enumeration.hpp"

#include <cstdlib>
#include <cstring>

#include "core/convert.h"
#include "simulators/host/sim_device.hpp"

namespace qorv::tarvane::simulators {
namespace {

// States of the exchange.
enum : int32_t {
  kWaiting = 0,
  kAnnouncePending = 1,
  kAnnounced = 2,
  kClaimPending = 4,
  kClaimed = 5,
};
static_assert(kEnumerated == 6);

// The commands, by id & 0xFFC0 (number 63, manufacturer 4, any device type).
constexpr uint32_t kCommandBits = 0xFFC0;
constexpr uint32_t kOffer = 0xF840;
constexpr uint32_t kConfirm = 0xF8C0;
constexpr uint32_t kReset = 0xF980;
constexpr uint32_t kQuery = 0xF9C0;

constexpr int kIdentityBytes = 6;
constexpr uint16_t kAnnounceBackoffMs = 100;
constexpr uint16_t kQueryReplyDelayMs = 100;
// A query after this long since initialisation is answered at once.
constexpr uint16_t kQueryPromptAfterMs = 4000;
constexpr uint32_t kNumberBits = 0x3F;

uint16_t HandleIn(const FirmwareRxFrame& frame) { return static_cast<uint16_t>(frame.data[6] << 8 | frame.data[7]); }

// The answer goes out under the handle's number; its other bits would land in
// the frame's api field.
void SendAnswer(SimDeviceCore& instance, const EnumerationBlock& enumeration, uint32_t deviceType) {
  // A handle of 0x0145 puts number 0x05 into the id, while the payload carries the device's own
  // number. The result is not checked, so a full ring drops the answer.
  Firmware_SendEnumFrame(instance, enumeration,
                         Firmware_EnumFrameId(kEnumAnswerFrame, deviceType) | (enumeration.handle & kNumberBits),
                         instance.deviceNumber);
}

// Both the six identity bytes and the handle must match, so a confirm for another device leaves
// this one in kClaimed until its time-out.
bool ConfirmMatches(const EnumerationBlock& enumeration, const FirmwareRxFrame& frame) {
  return std::memcmp(frame.data, enumeration.randomBytes, kIdentityBytes) == 0 &&
         HandleIn(frame) == enumeration.handle;
}

}  // namespace

void Firmware_RandomBytes8(uint8_t* destination) {
  for (int i = 0; i < 8; ++i) destination[i] = static_cast<uint8_t>(std::rand() & 0xFF);
}

int Firmware_SendEnumFrame(SimDeviceCore& instance, const EnumerationBlock& enumeration, uint32_t arbId,
                           uint16_t value) {
  FirmwareTxRing& tx = instance.tx;
  if (static_cast<uint16_t>(tx.count) >= tx.capacity) return 0;
  FirmwareTxFrame& record = tx.frames[tx.write];
  // Clears the reused slot, so that fields not set below keep nothing from an earlier frame.
  record = FirmwareTxFrame{};
  std::memcpy(record.data, enumeration.randomBytes, kIdentityBytes);
  record.data[6] = static_cast<uint8_t>(value >> 8);
  record.data[7] = static_cast<uint8_t>(value & 0xFF);
  record.arbId = arbId;
  record.length = kInlineFrameBytes;
  record.flags = kTxValid;
  tx.write = tx.Next(tx.write);
  ++tx.count;
  return 1;
}

void Firmware_EnumerationCommand(SimDeviceCore& instance, EnumerationBlock& enumeration, const FirmwareRxFrame& frame,
                                 uint32_t deviceType) {
  switch (frame.arbId & kCommandBits) {
    case kOffer:
      // The first offer after an announce wins; later ones are ignored until the device announces
      // again.
      if (enumeration.state != kAnnounced) return;
      enumeration.handle = HandleIn(frame);
      enumeration.state = kClaimPending;
      return;
    case kConfirm:
      if (enumeration.state != kClaimed || !ConfirmMatches(enumeration, frame)) return;
      enumeration.flags |= kEnumSetupChannelA;
      enumeration.state = kEnumerated;
      return;
    case kReset: {
      const uint16_t msSinceInit = enumeration.msSinceInit;
      // Zeroing the block returns to kWaiting from any state and also cancels a delayed answer
      // still counting down. Device number 5 then waits 10 * 5 + 300 = 350 ms, so different
      // numbers announce at different times.
      enumeration = EnumerationBlock{};
      enumeration.msSinceInit = msSinceInit;
      enumeration.flags = kEnumSetupChannelA;
      enumeration.timeoutMs = Firmware_EnumerationStartTimeoutMs(instance.deviceNumber);
      return;
    }
    case kQuery:
      if (enumeration.state != kEnumerated) return;
      if (enumeration.msSinceInit > kQueryPromptAfterMs) {
        SendAnswer(instance, enumeration, deviceType);
      } else {
        // A further query inside the delay restarts the countdown, so several early queries can
        // end in one answer.
        enumeration.replyCountdownMs = kQueryReplyDelayMs;
      }
      return;
    default:
      return;
  }
}

void Firmware_EnumerationTransmitStep(SimDeviceCore& instance, EnumerationBlock& enumeration, uint32_t deviceType,
                                      FirmwareRandom8 random) {
  const uint32_t number = instance.deviceNumber & kNumberBits;
  if (enumeration.state == kAnnouncePending) {
    // Bytes are drawn again on each attempt, including a retry after a full ring. The claim must
    // not draw new ones, because the tool confirms with the bytes it has seen.
    random(enumeration.randomBytes);
    const uint32_t id = Firmware_EnumFrameId(kEnumAnnounceFrame, deviceType) | number;
    if (Firmware_SendEnumFrame(instance, enumeration, id, 0) != 0) enumeration.state = kAnnounced;
  } else if (enumeration.state == kClaimPending) {
    const uint32_t id = Firmware_EnumFrameId(kEnumClaimFrame, deviceType) | number;
    if (Firmware_SendEnumFrame(instance, enumeration, id, enumeration.handle) != 0) enumeration.state = kClaimed;
  }
}

void Firmware_EnumerationMs(SimDeviceCore& instance, EnumerationBlock& enumeration, uint32_t deviceType,
                            FirmwareRandom8 random) {
  // The counter pauses in the pending states and is not cleared by an offer or a claim, so waiting
  // for the offer and for the confirm share one time-out.
  if (enumeration.state == kWaiting || enumeration.state == kAnnounced || enumeration.state == kClaimed) {
    SaturatingIncrement(enumeration.msCounter);
    if (enumeration.msCounter > enumeration.timeoutMs) {
      enumeration.state = kAnnouncePending;
      enumeration.msCounter = 0;
      uint8_t bytes[8];
      random(bytes);
      // Gives 100 to 355 ms, which makes devices that announced together likely to separate at the
      // next attempt.
      enumeration.timeoutMs = static_cast<uint16_t>(kAnnounceBackoffMs + bytes[0]);
    }
  }
  SaturatingIncrement(enumeration.msSinceInit);
  // Testing for zero first keeps the unsigned countdown from wrapping to 255 when no answer is
  // due.
  if (enumeration.replyCountdownMs != 0 && --enumeration.replyCountdownMs == 0) {
    SendAnswer(instance, enumeration, deviceType);
  }
}

}  // namespace qorv::tarvane::simulators
