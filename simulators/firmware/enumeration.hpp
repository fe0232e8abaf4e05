// A device's part in the enumeration exchange: its state, timers and random
// bytes, and the handle a tool gives it. In state 6 the device also answers under
// the handle's number, and its first ISO 15765 channel takes requests addressed
// to that number. The device's frames carry its device type in bits 24-28.
//
// The exchange: the device announces itself with fresh random bytes (state 1),
// a tool offers a handle (2 → 4), the device claims it (4 → 5) and the tool
// confirms the claim with the device's random bytes (5 → 6). Without an offer
// or a confirmation the device announces again after a random time-out.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct FirmwareRxFrame;
struct SimDeviceCore;

// The enumerated state: the handle is in force.
inline constexpr int32_t kEnumerated = 6;
// Flag word bit: the main pass sets the first ISO 15765 channel up again.
inline constexpr uint32_t kEnumSetupChannelA = 0x01;

// The enumeration frames a device sends, without the device type: its number
// (or for the answer, its handle's) goes into bits 0-5.
inline constexpr uint32_t kEnumAnnounceFrame = 0x0004F800;
inline constexpr uint32_t kEnumClaimFrame = 0x0004F880;
inline constexpr uint32_t kEnumAnswerFrame = 0x0004F9C0;

// The arbitration id of an enumeration frame of a device type.
constexpr uint32_t Firmware_EnumFrameId(uint32_t frame, uint32_t deviceType) {
  return ((deviceType & 0x1F) << 24) | frame;
}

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
// A source of random bytes: fills 8 bytes. The fresh identity bytes and the
// announce back-off come from the device's source.
using FirmwareRandom8 = void (*)(uint8_t* destination);
// Queues an enumeration frame in the instance's transmit ring: the first 6
// random bytes, then the value high byte first. 1 when queued, 0 when the
// transmit ring is full.
int Firmware_SendEnumFrame(SimDeviceCore& instance, const EnumerationBlock& enumeration, uint32_t arbId,
                           uint16_t value);

// A broadcast enumeration command (offer, confirm, reset or query); other
// frames change nothing. The answer to a query goes out under `deviceType`.
void Firmware_EnumerationCommand(SimDeviceCore& instance, EnumerationBlock& enumeration, const FirmwareRxFrame& frame,
                                 uint32_t deviceType);
// Queues the pending announce or claim.
void Firmware_EnumerationTransmitStep(SimDeviceCore& instance, EnumerationBlock& enumeration, uint32_t deviceType,
                                      FirmwareRandom8 random = &Firmware_RandomBytes8);
// The timers of one elapsed millisecond.
void Firmware_EnumerationMs(SimDeviceCore& instance, EnumerationBlock& enumeration, uint32_t deviceType,
                            FirmwareRandom8 random = &Firmware_RandomBytes8);

}  // namespace qorv::tarvane::simulators
