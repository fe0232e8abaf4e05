// The device's part in the enumeration exchange: its state, timers and random
// bytes, and the handle a tool gives it. In state 6 the device also answers under
// the handle's number, and channel A of its ISO 15765 channels takes requests
// addressed to that number.
//
// The exchange: the device announces itself with fresh random bytes (state 1),
// a tool offers a handle (2 → 4), the device claims it (4 → 5) and the tool
// confirms the claim with the device's random bytes (5 → 6). Without an offer
// or a confirmation the device announces again after a random time-out.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct FirmwareRxFrame;

// The enumerated state: the handle is in force.
inline constexpr int32_t kEnumerated = 6;
// Flag word bit: the main pass sets ISO 15765 channel A up again.
inline constexpr uint32_t kEnumSetupChannelA = 0x01;

// The enumeration frames a device sends: its number (or for the answer, its
// handle's) goes into bits 0-5.
inline constexpr uint32_t kEnumAnnounceId = 0x0204F800;
inline constexpr uint32_t kEnumClaimId = 0x0204F880;
inline constexpr uint32_t kEnumAnswerId = 0x0204F9C0;

// The time-out of state 0 after initialisation and after a reset.
constexpr uint16_t Firmware_EnumerationStartTimeoutMs(uint16_t deviceNumber) {
  return static_cast<uint16_t>(10 * deviceNumber + 300);
}

struct EnumerationBlock {
  int32_t state;  // 0 to 6
  uint16_t msCounter;
  uint16_t timeoutMs;
  uint16_t msSinceInit;  // saturating; kept across an enumeration reset
  uint8_t randomBytes[8];  // the first 6 identify the device in the exchange
  uint16_t handle;
  uint8_t replyCountdownMs;
  uint32_t flags;
};

// Fills 8 bytes with the low bytes of eight successive rand() values.
void Firmware_RandomBytes8(uint8_t* destination);
// Queues an enumeration frame: the first 6 random bytes, then the value high
// byte first. 1 when queued, 0 when the transmit ring is full.
int Firmware_SendEnumFrame(uint32_t arbId, uint16_t value);

// A broadcast enumeration command (offer, confirm, reset or query); other
// frames change nothing.
void Firmware_EnumerationCommand(const FirmwareRxFrame& frame);
// Queues the pending announce or claim.
void Firmware_EnumerationTransmitStep();
// The timers of one elapsed millisecond.
void Firmware_EnumerationMs();

}  // namespace qorv::tarvane::simulators
