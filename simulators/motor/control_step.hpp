// The control step of a device: once per pass with elapsed time it decides
// which control is in force (the active request, a follower request resolved
// from the leader's frame, an orchestra tone, or nothing), takes the feedback
// snapshot, keeps the profile generators seeded, runs the main and the
// differential closed loops and hands their outputs to the output stages.
//
// Its record keeps the profile flags, the effective control kinds of this and
// the previous step, what the change detection compares, the last output per
// output type (which seeds the output ramp on a change of kind), the tone
// bookkeeping, the differential loop's output and snapshot, and the targets
// the loops were given last (for the loop signals).
#pragma once

#include <cstdint>

#include "simulators/motor/feedback_sources.hpp"

namespace qorv::tarvane::simulators {

struct PrimaryRequest;
struct OutputCommand;

// Bits of ControlStepState::profileFlags.
inline constexpr uint32_t kProfileControlEnabled = 0x01;  // a fresh request and the robot enabled
inline constexpr uint32_t kProfileClosedLoop = 0x02;
inline constexpr uint32_t kProfileTrapezoid = 0x04;
inline constexpr uint32_t kProfileVelocity = 0x08;
inline constexpr uint32_t kProfileExponential = 0x10;
inline constexpr uint32_t kProfileDifferential = 0x20;
inline constexpr uint32_t kProfileReseeded = 0x40;  // the trapezoid was re-seeded after a position set
// A profiled motion runs: the trapezoid, velocity or exponential profile.
inline constexpr uint32_t kProfileRunning = kProfileTrapezoid | kProfileVelocity | kProfileExponential;

// The targets a loop was given in its last step (rotations or rotations per second).
struct LoopTargets {
  float reference;
  float referenceSlope;
};

struct ControlStepState {
  uint32_t profileFlags;
  uint32_t effectiveKind;
  uint32_t previousKind;
  uint32_t lastFeedbackKind;
  // The differential values of the last step with differential control.
  uint32_t lastDiffMode;
  uint32_t lastDiffSource;
  uint8_t lastDiffIds[2];
  // The last output per output type: duty 1/16384, voltage 0.01 V, torque current 0.01 A.
  int16_t lastDuty;
  int16_t lastVoltage;
  int16_t lastTorque;
  // Tone bookkeeping: the last frequency (Hz) and the alternation word (1 to 3).
  uint16_t lastToneHz;
  uint16_t toneAlternation;
  // The differential loop's output: duty × 16384, or voltage or current × 100.
  int32_t differentialOutput;
  FeedbackSnapshot diffSnapshot;
  LoopTargets mainTargets;
  LoopTargets diffTargets;
};

// Loop classes and output types of the control kinds.
inline constexpr uint32_t kLoopClassNone = 0;
inline constexpr uint32_t kLoopClassPosition = 1;
inline constexpr uint32_t kLoopClassVelocity = 2;
inline constexpr uint32_t kOutputTypeNone = 0;
inline constexpr uint32_t kOutputTypeDuty = 1;
inline constexpr uint32_t kOutputTypeVoltage = 2;
inline constexpr uint32_t kOutputTypeTorque = 3;

// The loop class of a control kind (none, position, velocity) and its output
// type (none, duty, voltage, torque current).
uint32_t Firmware_ControlLoopClass(uint32_t kind);
uint32_t Firmware_ControlOutputType(uint32_t kind);

// The control step: n elapsed milliseconds (1 or more). Called by the main pass
// after the soft-limit fault timers and before the motor model.
void Firmware_ControlStep(uint16_t n);
// Runs the control of the effective kind; called by the control step.
void Firmware_ControlDispatch(uint16_t n);
// The differential loop while differential control is active: 0 (not active),
// or the output type of the differential kind (1 duty, 2 voltage, 3 torque).
int32_t Firmware_DifferentialLoopStep();
// The kind a follower request stands for in this step: the leader's duty or
// torque output written into the request, or NeutralOut without a fresh leader.
uint32_t Firmware_ResolveFollower(PrimaryRequest& request);

// What other areas read: the profile flags, the differential loop's output,
// the tone alternation word the LEDs show while a tone plays.
uint32_t& Firmware_ProfileFlags();
int32_t Firmware_DifferentialOutput();
uint16_t Firmware_ToneAlternation();
// The output block of the tone and follower controls while one is in force (a
// tone without an alternate request, or a live follower request that follows);
// otherwise null.
const OutputCommand* Firmware_ToneOrFollowerBlock();

}  // namespace qorv::tarvane::simulators
