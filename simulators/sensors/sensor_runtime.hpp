// The firmware runtime every sensor runs: firmware init, the main pass, the
// classification and dispatch of received frames (robot enable, heartbeat,
// time sync), the faults, the LEDs and the reset and blink requests. The
// frame service is the host's pump, the status scheduler the shared one; the
// common status frames and the status table are in sensor_frames.hpp.
#pragma once

#include <cstdint>

#include "simulators/sensors/sensor_instance.hpp"

namespace qorv::tarvane::simulators {

// Classes of a received frame (bits): id 0, a broadcast (device number 63),
// the own device number.
inline constexpr uint8_t kSensorClassIdZero = 0x01;
inline constexpr uint8_t kSensorClassBroadcast = 0x02;
inline constexpr uint8_t kSensorClassOwnNumber = 0x04;
// Also the number the device claimed (claim state 6).
inline constexpr uint8_t kSensorClassClaimNumber = 0x08;

// Robot frames: the enable frame and the heartbeat.
inline constexpr uint32_t kSensorRobotEnableId = 0x401BF;
inline constexpr uint32_t kSensorHeartbeatId = 0x4007F;
// An enable frame opens this window; a boot this recent counts as a boot
// during enable.
inline constexpr uint8_t kSensorEnableWindowMs = 100;
inline constexpr int16_t kSensorBootDuringEnableMs = 500;
// The passes after which a device counts as out of time sync.
inline constexpr uint16_t kSensorSyncedPasses = 500;
// LED patterns: counted passes before the start pattern ends.
inline constexpr uint16_t kSensorStartPasses = 100;

// Firmware init of the current instance (after its boot words and receive
// callback are stored).
void Firmware_Init();
// The main pass of the current instance covering `elapsedMs` (0 allowed).
int Firmware_MainTick(uint16_t elapsedMs);

// The class bits of a received frame's id on the current instance (0: not for it).
uint8_t Firmware_ClassifyFrame(uint32_t arbId);
// Handles one received record on the current instance.
void Firmware_OnRxFrame(const FirmwareRxFrame& record);

// Whether the robot-enable window of the current instance runs.
bool Firmware_RobotEnabled();

// Merges the live fault word into the sticky one's low 40 bits; a change has
// the fault record saved.
void Firmware_MergeStickyFaults(FirmwareInstance& fw);

}  // namespace qorv::tarvane::simulators
