// The main pass's own per-device state: the enable window, the uptime in
// milliseconds, the applied motor arrangement, the timesync apply of control
// requests, the supply-voltage filter, the rotor-still detection, the
// inverse-ratio cache, the last drive mode, and the once-only flag of the
// pulse-width offset (the offset itself is in the sensor inputs). The pass
// counter and the rotor-still samples are plug-in-wide.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// Motor flag word bits: a brushless motor is connected; the arrangement is applied.
inline constexpr uint32_t kMotorBrushless = 0x01;
inline constexpr uint32_t kMotorArrangementApplied = 0x10;

// A robot-enable frame with its enable bit set keeps the device enabled this long.
inline constexpr uint8_t kEnableWindowMs = 100;

struct MainPassState {
  // Enable window: the countdown (the device is enabled while it is not 0) and
  // the milliseconds since the last robot-enable or heartbeat frame (saturating).
  uint8_t enableCountdownMs;
  uint8_t msSinceEnableFrame;
  // Milliseconds of main passes since boot, saturating.
  int16_t uptimeMs;

  // The motor arrangement and brushed wiring in force, and the motor flag word.
  uint8_t appliedArrangement;
  uint8_t appliedWiring;
  uint32_t motorFlags;

  // Timesync apply: the snapshot period (ms) and the next apply time (host µs).
  uint16_t snapshotPeriodMs;
  int64_t nextApplyUs;

  // Supply-voltage filter: the filter state (mV × 128) and its output (mV).
  int32_t supplyFilterX128;
  int16_t filteredSupplyMv;

  // Rotor-still detection: non-zero while the rotor moves; passes it has been still (saturating).
  int32_t rotorMoving;
  uint32_t rotorStillPasses;

  // Inverse-ratio cache: the ratio taken last and, with r its inverse, r / 4096,
  // r / 512, r / 4 and trunc(r × 65536) (saturating).
  float cachedRatio;
  float inverseRatioQ12;
  float inverseRatioQ9;
  float inverseRatioQuarter;
  int32_t inverseRatioQ16;

  // The last of the bridge states 6, 7 and 9 that was applied.
  int32_t lastDriveMode;

  // Quellis: the pulse-width offset has been set at the first pass.
  uint8_t pulseWidthAligned;
};

// Aligns the next timesync apply time to the snapshot period: 1 ms before the
// last multiple of the period on the host clock. Nothing with period 0.
void Firmware_AlignSnapshot();

// Whether the robot enable state is set (the enable window is open).
bool Firmware_RobotEnabled();

// The inverse-ratio cache: the sensor-to-mechanism ratio taken last, and the
// mechanism scale trunc(65536 / ratio), saturating.
float Firmware_CachedMechanismRatio();
int32_t Firmware_MechanismScaleQ16();

// The connected-motor value of the applied arrangement and wiring.
uint32_t Firmware_ConnectedMotor();

// The start values the boot gives two words of the main pass: the rotor counts
// as moving, and as still for no pass.
void Firmware_ResetMainPassWords();

}  // namespace qorv::tarvane::simulators
