/*
 * Routes records flagged as received from the bus in two stages: Firmware_FrameClass reduces the
 * arbitration id to class bits, and Firmware_ClassifyRxFrame picks the receivers from them. A
 * nonzero class reaches both ISO channels first. Enumeration and enable handling then need the
 * broadcast bit alone, while the accepted bit leads to AcceptedFrame even for number 63. A frame
 * of class 0 still passes through the remote limit receivers and the check for complete requests.
 */
#include "simulators/motor/frame_classification.hpp"

#include "simulators/firmware/enumeration.hpp"
#include "simulators/motor/fault_words.hpp"
#include "simulators/motor/firmware_instance.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr uint32_t kNumberBits = 0x3F;
constexpr uint32_t kBroadcastNumber = 63;
constexpr uint32_t kManufacturer = 4;
// The clear-sticky-faults command: api 319 (frame index 111).
constexpr uint32_t kClearStickyBits = 0x7FC0;
constexpr uint32_t kClearStickyApi = 0x4FC0;
// Frames whose id bits 10-15 are 5 are not for the accepted-frame handlers.
constexpr uint32_t kGroupBits = 0xFC00;
constexpr uint32_t kIgnoredGroup = 0x1400;
constexpr uint8_t kRequestComplete = 3;
// An enable frame needs bytes 0 and 1.
constexpr uint8_t kEnableFrameMinLength = 2;
constexpr uint8_t kEnableBit = 0x01;

void EnableFrame(const FirmwareRxFrame& frame) {
  MainPassState& pass = Fw().mainPass;
  if (frame.arbId == kRobotEnableId) {
    if (frame.length >= kEnableFrameMinLength) {
      pass.enableCountdownMs = (frame.data[0] & kEnableBit) != 0 ? kEnableWindowMs : 0;
    }
    // A robot-enable frame too short for its enable bytes still restarts this timer, but leaves
    // the countdown as it was.
    pass.msSinceEnableFrame = 0;
  } else if (frame.arbId == kHeartbeatId) {
    pass.msSinceEnableFrame = 0;
  }
}

void AcceptedFrame(const FirmwareRxFrame& frame) {
  if ((frame.arbId & kGroupBits) == kIgnoredGroup) return;
  Firmware_RxControlToneFollower(frame);
  // The low six bits, the device number, play no part here: 0x4FC5 & 0x7FC0 gives 0x4FC0 and
  // matches.
  if ((frame.arbId & kClearStickyBits) == kClearStickyApi) Firmware_ClearStickyFaultsFrame();
  Firmware_RxRemoteSensors(frame);
}

// A channel holding a complete request has it served; a request the service
// left complete is dropped.
void ServeCompleteRequest(IsoTpChannel& channel) {
  if (channel.rxState != kRequestComplete) return;
  Firmware_ServiceDispatch(channel);
  if (channel.rxState == kRequestComplete) channel.rxState = 0;
}

}  // namespace

uint8_t Firmware_FrameClass(uint32_t arbId) {
  if (arbId == 0) return kClassIdZero;
  if (((arbId >> 16) & 0xFF) != kManufacturer) return 0;
  const FirmwareInstance& fw = Fw();
  uint8_t frameClass = Firmware_IsAcceptedId(arbId) ? kClassAccepted : 0;
  const uint32_t number = arbId & kNumberBits;
  // Returning here keeps the own-number and handle bits out of a broadcast class, so the
  // classifier's exact comparison with kClassBroadcast holds even for a device whose own number is
  // 63.
  if (number == kBroadcastNumber) return frameClass | kClassBroadcast;
  if (number == (fw.deviceNumber & kNumberBits)) frameClass |= kClassOwnNumber;
  if (fw.enumeration.state == kEnumerated && number == (fw.enumeration.handle & kNumberBits)) {
    frameClass |= kClassHandle;
  }
  return frameClass;
}

void Firmware_ClassifyRxFrame(const FirmwareRxFrame& frame) {
  if ((frame.flags & kRxFromBus) == 0) return;
  FirmwareInstance& fw = Fw();
  const uint8_t frameClass = Firmware_FrameClass(frame.arbId);
  if (frameClass != 0) {
    fw.iso.a.OnRxFrame(frame);
    fw.iso.b.OnRxFrame(frame);
    if (frameClass == kClassBroadcast) {
      Firmware_EnumerationCommand(fw, fw.enumeration, frame, kStatusDeviceType);
      EnableFrame(frame);
    } else if ((frameClass & kClassAccepted) != 0) {
      AcceptedFrame(frame);
    }
  }
  Firmware_RxRemoteLimits(frame);
  ServeCompleteRequest(fw.iso.a);
  ServeCompleteRequest(fw.iso.b);
}

}  // namespace qorv::tarvane::simulators
