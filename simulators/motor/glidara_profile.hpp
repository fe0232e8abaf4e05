// The Glidara velocity profile generator: it moves a velocity reference toward
// the target velocity with limited acceleration and limited jerk (an S-shaped
// velocity ramp), one step every 10 ms, and reports the reference velocity,
// acceleration and jerk that the velocity loop follows.
//
// Also the fractional step distributor, which spreads a rate given per 1000
// steps exactly over those steps (the trapezoid generator uses it too), and
// the stopping distance both generators plan their braking with.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// Spreads a rate per 1000 steps over the steps: the whole part every step and
// the remainder one extra unit at a time, evenly spaced; the 1000th step makes
// up any rounding, so every 1000 consecutive steps add up to the rate exactly.
struct StepDistributor {
  uint32_t rate;       // |rate|
  uint8_t negative;    // the amounts are negated
  uint32_t whole;      // rate / 1000
  uint32_t remainder;  // rate mod 1000
  uint32_t spacing;    // 1024000 / remainder, rounded; 0 when the remainder is 0
  uint32_t accumulator;
  uint32_t count;  // steps of this cycle
  uint32_t total;  // amount handed out in this cycle
};

inline constexpr uint32_t kDistributorCycle = 1000;

void Firmware_DistributorInit(StepDistributor& distributor, int32_t rate);
int32_t Firmware_DistributorStep(StepDistributor& distributor);

// The distance (unsigned, saturating at 0xFFFFFFFF) that braking from `step`
// (> 0) at `rate` per 1000 steps takes: step² × 500 / rate, computed as the
// firmware does (above 65535 from step / 16, then × 256). 0 when rate is 0.
uint32_t Firmware_StoppingDistance(int32_t step, uint32_t rate);

// The generator's input, filled by the control step on every pass, and its
// outputs.
struct VelocityProfileRequest {
  int32_t targetVelocity;  // 4096 per rotation per second
  float acceleration;      // rotations per second squared
  float jerk;              // rotations per second cubed
  int32_t steps;           // elapsed milliseconds
  // Outputs: rotations per second, per second squared, per second cubed.
  float referenceVelocity;
  float referenceAcceleration;
  float referenceJerk;
};

// Ramp flag word bit 0: the step may still grow.
inline constexpr uint32_t kRampMayGrow = 0x1;

struct GlidaraProfileState {
  // The limits last seen, and what they were converted to: trunc(limit × 409.6).
  float cachedAcceleration;
  float cachedJerk;
  int32_t accelerationQ;
  int32_t jerkQ;
  int32_t maxAccelStep;  // accelerationQ / 10: the largest step
  StepDistributor jerkBudget;

  int32_t target;      // 4096 per rotation per second
  int32_t reference;   // x, 4096 per rotation per second
  int32_t step;        // v: the change of the reference per 10 ms step
  int32_t lastChange;  // the last change of the step
  uint16_t msCounter;  // 0 to 9
  uint32_t rampFlags;

  // Written by the control step from the feedback: the velocity the reference
  // is re-seeded with (4096 per rotation per second) and the seed acceleration.
  int32_t seedVelocity;
  int32_t seedAcceleration;
};

// Fills the input from a velocity request: the target velocity = `velocity`
// (2048 per rotation per second) × 2; the acceleration = `acceleration` (2048
// per rotation per second squared) / 2048, or Config_GlidaraAcceleration when
// it is 0, at most 9999; the jerk = Config_GlidaraJerk, or 100 × that
// acceleration when the config is 0, at most 19999; and the milliseconds.
void Firmware_VelocityProfileInput(VelocityProfileRequest& input, int32_t velocity, int32_t acceleration,
                                   int32_t steps);

// Runs the request's milliseconds (a generator step on every 10th) and writes
// the reference velocity, acceleration and jerk into it.
void Firmware_GlidaraVelocityProfile(VelocityProfileRequest& request);

// Full re-seed: reference and target = the seed velocity, step and last change 0.
void Firmware_GlidaraVelocityReseed();
// Moves the reference to the seed velocity (last change 0), keeping the step.
void Firmware_GlidaraVelocityMoveReference();

}  // namespace qorv::tarvane::simulators
