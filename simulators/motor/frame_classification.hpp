// The classification of received frames: which of the firmware's receivers see
// a frame from the receive ring. The ISO 15765 channels see every frame of
// manufacturer 4 that concerns the device; a broadcast frame that is not an
// accepted id goes to the enumeration commands and the enable frames; an
// accepted frame goes to the accepted-frame handlers (control requests, tone,
// follower and remote-sensor frames, the clear-sticky-faults command); every
// frame also goes to the remote limit-switch receivers. Then each channel that
// holds a complete request has it served.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct FirmwareRxFrame;

// Class bits of a received frame.
inline constexpr uint8_t kClassIdZero = 0x01;     // the arbitration id is 0
inline constexpr uint8_t kClassBroadcast = 0x02;  // device number 63
inline constexpr uint8_t kClassOwnNumber = 0x04;  // the device's number
inline constexpr uint8_t kClassHandle = 0x08;     // enumerated, the handle's number
inline constexpr uint8_t kClassAccepted = 0x20;   // one of the accepted ids

// The robot-enable frame and the heartbeat (device type 0, manufacturer 4, number 63).
inline constexpr uint32_t kRobotEnableId = 0x000401BF;
inline constexpr uint32_t kHeartbeatId = 0x0004007F;

// The class of an arbitration id for the current instance; 0 for ids of another
// manufacturer than 4 (and for ids of manufacturer 4 that concern it in no way).
uint8_t Firmware_FrameClass(uint32_t arbId);

// Hands one received record to the receivers its class selects (records without
// the received flag are ignored).
void Firmware_ClassifyRxFrame(const FirmwareRxFrame& frame);

}  // namespace qorv::tarvane::simulators
