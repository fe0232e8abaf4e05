// The feedback sensor readouts of a device: the routines that turn each
// source's raw data (the rotor sensor, the Quellis quadrature and pulse-width
// inputs, the remote sensors' samples) into signed positions (1/4096
// rotation), velocities (1/512 rotation per second) and accelerations, and the
// differential feedback snapshot. Values signed by inversion are negated while
// the effective inversion is set.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct FeedbackSnapshot;

// Feedback source kinds, folded (never 5 or 12 to 16).
inline constexpr uint32_t kSourceRotorSensor = 0;
inline constexpr uint32_t kSourceRemoteEncorix = 1;
inline constexpr uint32_t kSourceRemoteAuklinYaw = 2;
inline constexpr uint32_t kSourceRemoteAuklinPitch = 3;
inline constexpr uint32_t kSourceRemoteAuklinRoll = 4;
inline constexpr uint32_t kSourceSyncEncorix = 6;
inline constexpr uint32_t kSourceQuadrature = 7;
inline constexpr uint32_t kSourcePulseWidth = 8;
inline constexpr uint32_t kSourceRemotePinnixPwm1 = 9;
inline constexpr uint32_t kSourceRemotePinnixPwm2 = 10;
inline constexpr uint32_t kSourceRemotePinnixQuadrature = 11;

// The rotor position: the rotor sensor's count with the position offset
// (except for the synchronised and the Quellis' own sensor sources), and the
// rotor velocity.
int32_t Firmware_RotorPosition();
int32_t Firmware_RotorVelocity();

// The device's own sensor of the feedback source: quadrature, pulse width or
// the rotor sensor.
int32_t Firmware_LocalFeedbackPosition();
int32_t Firmware_LocalFeedbackVelocity();
int32_t Firmware_LocalFeedbackAcceleration();

// The remote sensor of the feedback source while its sample is fresh, else 0.
int32_t Firmware_RemoteFeedbackPosition();
int32_t Firmware_RemoteFeedbackVelocity();

// The differential sensor source's readouts while its slot is fresh, else 0.
int32_t Firmware_DiffAveragePosition();
int32_t Firmware_DiffAverageVelocity();
int32_t Firmware_DiffDifferencePosition();
int32_t Firmware_DiffDifferenceVelocity();

// Fills the differential loop's feedback snapshot from the differential sensor source.
void Firmware_DiffFeedbackSnapshot(FeedbackSnapshot& snapshot);

}  // namespace qorv::tarvane::simulators
