// The control request of a device: the pending request decoded from the last
// accepted control frame, the active request the main pass copied from it, and
// the ages of the request sources.
//
// A request has a primary and a differential half. Positions and velocities
// are in the units of the frame (2048 per rotation, 2048 per rotation per
// second and per second squared), open-loop outputs in the units of their
// field (duty cycle 16384 = 1.0, voltage 0.01 V, torque current 0.01 A, tone
// frequency Hz). A request is live while the base or the alternate age is
// below 100 ms.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct FirmwareRxFrame;

// Bits of `requestFlags`.
inline constexpr uint32_t kRequestDifferential = 0x02;
inline constexpr uint32_t kRequestLimitForward = 0x04;
inline constexpr uint32_t kRequestLimitReverse = 0x08;
inline constexpr uint32_t kRequestIgnoreHardLimits = 0x10;
inline constexpr uint32_t kRequestPending = 0x20;     // decoded, not applied yet
inline constexpr uint32_t kRequestUseTimesync = 0x40;  // apply at the next timesync instant

// A request is live this long after its frame.
inline constexpr uint16_t kRequestLiveMs = 100;

// Control modes the decoder produces, numbered as the ControlMode signal.
enum ControlMode : uint32_t {
  kModeDisabledOutput = 0,
  kModeNeutralOut = 1,
  kModeStaticBrake = 2,
  kModeDutyCycleOut = 3,
  kModePositionDutyCycle = 4,
  kModeVelocityDutyCycle = 5,
  kModeGlidaraDutyCycle = 6,
  kModeDutyCycleFOC = 7,
  kModePositionDutyCycleFOC = 8,
  kModeVelocityDutyCycleFOC = 9,
  kModeGlidaraDutyCycleFOC = 10,
  kModeVoltageOut = 11,
  kModePositionVoltage = 12,
  kModeVelocityVoltage = 13,
  kModeGlidaraVoltage = 14,
  kModeVoltageFOC = 15,
  kModePositionVoltageFOC = 16,
  kModeVelocityVoltageFOC = 17,
  kModeGlidaraVoltageFOC = 18,
  kModeTorqueCurrentFOC = 19,
  kModePositionTorqueCurrentFOC = 20,
  kModeVelocityTorqueCurrentFOC = 21,
  kModeGlidaraTorqueCurrentFOC = 22,
  kModeFollower = 23,
  kModeCoastOut = 25,
  kModeMusicTone = 27,
  kModeGlidaraVelocityDutyCycle = 28,
  kModeGlidaraVelocityDutyCycleFOC = 29,
  kModeGlidaraVelocityVoltage = 30,
  kModeGlidaraVelocityVoltageFOC = 31,
  kModeGlidaraVelocityTorqueCurrentFOC = 32,
  kModeGlidaraExpoDutyCycle = 33,
  kModeGlidaraExpoDutyCycleFOC = 34,
  kModeGlidaraExpoVoltage = 35,
  kModeGlidaraExpoVoltageFOC = 36,
  kModeGlidaraExpoTorqueCurrentFOC = 37,
};

// The primary half.
struct PrimaryRequest {
  uint32_t mode;             // ControlMode
  int16_t output;            // open-loop demand
  int16_t maxAbsDutyCycle;   // duty ceiling of the torque-current modes, 16384 = 1.0
  int32_t positionTarget;    // 1/2048 rotation
  int32_t velocity;          // target (velocity modes) or feed (position modes)
  int32_t acceleration;      // velocity modes
  uint8_t torqueDeadband;    // raw 4-bit value
  uint8_t slot;              // gain slot
  int16_t feedForward;       // raw units of the output kind
  // The profile values of a dynamic Glidara request, the frame's IEEE singles
  // bit for bit; present when bit 0 of dynamicValid is set.
  uint32_t dynamicCruiseVelocity;
  uint32_t dynamicAcceleration;
  uint32_t dynamicJerk;
  uint32_t dynamicValid;
  uint32_t neutralOverride;  // 0 per the neutral-mode config, 1 coast, 2 brake
  uint32_t requestFlags;
};

// The differential half: a position or velocity request of its own.
struct DifferentialRequest {
  uint32_t diffMode;
  int16_t diffFeedForward;
  int32_t diffPosition;
  int32_t diffVelocity;
  int32_t diffAcceleration;
  uint8_t diffSlot;
};

struct ControlRequest {
  PrimaryRequest primary;
  DifferentialRequest differential;
};

struct ControlRequests {
  // Milliseconds since the last control frame on the base ids, on the
  // alternate ids, and since the last override frame; saturating, 65535 at boot.
  uint16_t baseRequestAgeMs;
  uint16_t altRequestAgeMs;
  uint16_t overrideAgeMs;
  // The request the last accepted frame decoded into, and the one in force.
  ControlRequest pending;
  ControlRequest active;
};

// Decodes a control frame of control index 3 to 55 or 57 (the arbitration
// id's frame number - 208) into the pending request. `alternate` is bit 15 of
// the arbitration id. Refused, with nothing changed: every frame for 1000 ms
// after an override frame (result 1000), a base-id frame within 100 ms of an
// alternate-id one (1000), a frame shorter than 8 bytes (its length).
// Otherwise 0.
int Firmware_DecodeControlFrame(const FirmwareRxFrame& frame, uint32_t controlIndex, bool alternate);
// An override frame (frame index 67) restarts the override age.
void Firmware_OnOverrideFrame(const FirmwareRxFrame& frame);

// What the main pass uses: the flag word of the pending request; the copy of
// both pending halves, with the flags, into the active request; the flag word
// of the active request.
uint32_t& Firmware_PendingRequestFlags();
void Firmware_ActivatePendingRequest();
uint32_t Firmware_ActiveRequestFlags();

// Whether a request source is live: the base or the alternate request age is below 100 ms.
bool Firmware_RequestLive();
// Whether an orchestra tone plays in place of a request: its countdown runs
// and no alternate request is live.
bool Firmware_TonePlaying();

}  // namespace qorv::tarvane::simulators
