// The closed-loop controller of the position and velocity controls: one step
// of proportional, integral and derivative terms with velocity, acceleration,
// static and gravity feed-forward and anti-windup, in single precision, with
// the derivative taken over the feedback's sample time. The main loop and the
// differential loop each keep one state and one output.
#pragma once

#include <cstdint>

#include "simulators/motor/feedback_sources.hpp"

namespace qorv::tarvane::simulators {

// One gain slot of the configuration image (eight words; slots 0 to 2).
struct SlotGains {
  float kP;
  float kI;
  float kD;
  float kV;
  float kA;
  float unused;
  uint32_t gravityWord;  // bits 0-19 kG × 1024 (signed), 20-21 gravity type, 22 static sign from the error
  uint32_t staticWord;   // bits 12-31 kS × 1024 (signed)
};

inline constexpr int kGainSlots = 3;

// Bits of ClosedLoopInput::loopFlags.
inline constexpr uint32_t kLoopGravityGain = 0xFFFFF;  // kG × 1024, signed
inline constexpr uint32_t kLoopGravityType = 0x300000;
inline constexpr int kLoopGravityTypeShift = 20;
inline constexpr uint32_t kLoopEnabled = 1u << 22;
inline constexpr uint32_t kLoopPosition = 1u << 23;
inline constexpr uint32_t kLoopContinuousWrap = 1u << 24;
inline constexpr uint32_t kLoopMeasuredRate = 1u << 25;      // else differentiate `measured`
inline constexpr uint32_t kLoopStaticSignFromError = 1u << 26;  // else from the target velocity

// Gravity types.
inline constexpr uint32_t kGravityElevatorStatic = 0;
inline constexpr uint32_t kGravityArmCosine = 1;

// The input of one loop step, built fresh for every step.
struct ClosedLoopInput {
  float feedForwardTerm;
  float target;       // rotations (position loop) or rotations per second
  float targetRate;   // target velocity (position loop) or acceleration (velocity loop)
  float targetAccel;  // position loop only
  float measured;
  float gravityPosition;  // rotations
  float measuredRate;
  float maxOutput;
  float minOutput;
  float kP;
  float kI;
  float kD;
  float kVOnTarget;
  float kVOnRate;
  float kAOnAccel;
  uint16_t sampleTime;  // 5.12 µs units
  uint32_t kSWord;      // bits 0-19 kS × 1024, signed
  uint32_t loopFlags;
};

// Bits of ClosedLoopState::stateFlags.
inline constexpr uint32_t kLoopSkipDerivative = 0x1;
inline constexpr uint32_t kLoopSampleTimeValid = 0x2;

struct ClosedLoopState {
  float lastError;
  float feedForwardTotal;
  float previousMeasured;
  float integral;
  uint16_t lastSampleTime;
  uint32_t stateFlags;
};

struct ClosedLoopOutput {
  float proportional;
  float derivative;
  float total;
};

struct ClosedLoops {
  ClosedLoopState mainState;
  ClosedLoopOutput mainOutput;
  ClosedLoopState diffState;
  ClosedLoopOutput diffOutput;
};

// One step of the controller.
void Firmware_ClosedLoopStep(const ClosedLoopInput& input, ClosedLoopState& state, ClosedLoopOutput& output);

// A loop's reset: no output, no integral, the sample time forgotten and the
// next derivative skipped.
void Firmware_ResetClosedLoop(ClosedLoopState& state, ClosedLoopOutput& output);

// The gains of a slot of the current instance's configuration (slots above 2
// use slot 2).
SlotGains Firmware_SlotGains(uint32_t slot);

// Fill a loop's input from a gain slot and a feedback snapshot: everything
// zeroed, then the measurement, the gains and the flags of a position loop or
// a velocity loop. The differential variant never sets continuous wrap.
void Firmware_LoadClosedLoopInput(ClosedLoopInput& input, uint32_t slot, const FeedbackSnapshot& snapshot,
                                  bool positionLoop);
void Firmware_LoadDiffClosedLoopInput(ClosedLoopInput& input, uint32_t slot, const FeedbackSnapshot& snapshot,
                                      bool positionLoop);

}  // namespace qorv::tarvane::simulators
