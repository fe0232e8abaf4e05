/*
 * Runs the state machine that gives the device a new number over the bus. The millisecond timer
 * moves a waiting state on to announce, the tick step sends the frame that state owes, and
 * received frames carry it through offer and confirmation to the id change. Pending number, random
 * bytes and clock are kept in the device state. The number itself is switched by FirmwareTick,
 * which acts on newIdCommit, and on deviceNumberChanged to set up the endpoint again.
 */
#include "simulators/legacy/legacy_enum.hpp"

#include <cstdlib>
#include <cstring>

#include "simulators/legacy/legacy_can.hpp"
#include "simulators/legacy/legacy_state.hpp"

namespace qorv::tarvane::simulators::legacy {
namespace {

constexpr uint32_t kOfferKind = 0xF840;
constexpr uint32_t kConfirmKind = 0xF8C0;
constexpr uint32_t kRestartKind = 0xF980;
constexpr uint32_t kQueryKind = 0xF9C0;
constexpr uint32_t kSpecialModeKind = 0xFA40;
constexpr uint16_t kBackoffBaseMs = 100;

void DrawRandomBytes(LegacyDeviceState& d) {
  for (uint8_t& byte : d.enumRandomBytes) byte = static_cast<uint8_t>(std::rand());
}

// Spreads the first announcements by device number: 0 gives a limit of 300 and 5 gives 350, and
// the timer fires on the millisecond after the limit.
uint16_t BootBackoffLimit(const LegacyDeviceState& d) { return static_cast<uint16_t>((d.deviceNumber + 30) * 10); }

void AnswerQuery(const LegacyDeviceState& d) {
  QueueEnumerationFrame(kEnumQueryAnswerId | (d.pendingNewId & 0x3F), d.deviceNumber);
}

int MatchSpecialMode(const FirmwareRxFrame& frame) {
  if (frame.length < 8) return 0;
  for (int i = 0; i < kSpecialModePatterns; ++i) {
    if (std::memcmp(frame.data, kSpecialModePattern[i], 8) == 0) return i + 1;
  }
  return 0;
}

}  // namespace

void ResetEnumeration(bool keepClock) {
  LegacyDeviceState& d = *CurrentDevice();
  const uint16_t clock = keepClock ? d.enumClock : 0;
  d.enumState = kEnumIdle;
  std::memset(d.enumRandomBytes, 0, sizeof d.enumRandomBytes);
  d.enumBackoffCounter = 0;
  d.enumClock = clock;
  d.pendingNewId = 0;
  d.enumReplyCountdown = 0;
  d.newIdCommit = 0;
  d.specialModeWord = 0;
  d.deviceNumberChanged = 0;
  d.enumBackoffLimit = BootBackoffLimit(d);
}

void IdManagementFrame(const FirmwareRxFrame& frame) {
  LegacyDeviceState& d = *CurrentDevice();
  switch (frame.arbId & 0xFFC0) {
    case kOfferKind:
      if (d.enumState != kEnumAnnounced) return;
      d.pendingNewId = static_cast<uint16_t>(frame.data[6] << 8 | frame.data[7]);
      d.enumState = kEnumOffered;
      return;
    case kConfirmKind: {
      if (d.enumState != kEnumRequested) return;
      const uint16_t confirmed = static_cast<uint16_t>(frame.data[6] << 8 | frame.data[7]);
      // The six bytes must still be those drawn for the announcement, so nothing may redraw them
      // while a confirm is awaited.
      if (std::memcmp(frame.data, d.enumRandomBytes, 6) != 0 || confirmed != d.pendingNewId) return;
      d.deviceNumberChanged = 1;
      d.enumState = kEnumChangingId;
      return;
    }
    case kRestartKind:
      // The reset clears deviceNumberChanged, so the flag has to be raised after it.
      ResetEnumeration(true);
      d.deviceNumberChanged = 1;
      return;
    case kQueryKind:
      if (d.enumState != kEnumChangingId) return;
      if (d.enumClock > kEnumPromptAnswerAfterMs) {
        AnswerQuery(d);
      } else {
        d.enumReplyCountdown = kEnumReplyDelayMs;
      }
      return;
    case kSpecialModeKind:
      switch (MatchSpecialMode(frame)) {
        case 1:
        case 3:
          // A change already committed is left alone, so a repeated request does not start another
          // commit until a reset clears the word.
          if (d.newIdCommit != kNewIdCommitted) d.newIdCommit = kNewIdCommitRequested;
          d.specialModeWord = kSpecialModeOn;
          return;
        case 2:
          d.specialModeWord = kSpecialModeOn;
          return;
        default:
          return;
      }
    default:
      return;
  }
}

void EnumerationStep() {
  LegacyDeviceState& d = *CurrentDevice();
  if (d.enumState == kEnumAnnounce) {
    DrawRandomBytes(d);
    // If the frame is not queued the state stays, and the next tick tries again with fresh random
    // bytes.
    if (QueueEnumerationFrame(kEnumAnnounceId | d.deviceNumber, 0) == 1) d.enumState = kEnumAnnounced;
  } else if (d.enumState == kEnumOffered) {
    if (QueueEnumerationFrame(kEnumRequestId | d.deviceNumber, d.pendingNewId) == 1) d.enumState = kEnumRequested;
  }
}

void EnumerationTimerMs() {
  LegacyDeviceState& d = *CurrentDevice();
  if (d.enumState == kEnumIdle || d.enumState == kEnumAnnounced || d.enumState == kEnumRequested) {
    if (++d.enumBackoffCounter > d.enumBackoffLimit) {
      d.enumState = kEnumAnnounce;
      d.enumBackoffCounter = 0;
      DrawRandomBytes(d);
      // The retry limit is 100 to 355 ms; a first byte of 40 gives 140.
      d.enumBackoffLimit = static_cast<uint16_t>(kBackoffBaseMs + d.enumRandomBytes[0]);
    }
  }
  // Holds at 0xFFFF, since a wrap to 0 would bring back the delayed query answer.
  if (d.enumClock != 0xFFFF) ++d.enumClock;
  if (d.enumReplyCountdown != 0 && --d.enumReplyCountdown == 0) AnswerQuery(d);
}

bool SpecialModeActive() { return CurrentDevice()->specialModeWord == kSpecialModeOn; }

}  // namespace qorv::tarvane::simulators::legacy
