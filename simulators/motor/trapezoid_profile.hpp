// The trapezoid profile generator of the Glidara position controls: a raw
// position moves toward the target with a trapezoidal velocity profile
// (limited cruise velocity and acceleration, braking planned from the stopping
// distance) at 100 steps per second, and a moving average over the
// acceleration-to-jerk time smooths its velocity, which limits the jerk.
//
// Units inside: position 1/65536 rotation, velocity 1/65536 rotation per
// 10 ms step, acceleration 1/65536 rotation per step per step.
#pragma once

#include <cstdint>

#include "simulators/motor/glidara_profile.hpp"

namespace qorv::tarvane::simulators {

inline constexpr int kTrapezoidWindowMax = 200;

// The moving average of the raw velocity.
struct TrapezoidAverage {
  int32_t ring[kTrapezoidWindowMax];
  uint16_t writeIndex;
  uint16_t readIndex;
  uint16_t count;
  uint16_t size;
  int32_t scale;  // 2^30 / size
  int64_t sum;
  int32_t fill;  // stands in for the values not pushed yet
  int32_t output;
  uint8_t active;
};

// Cruise flag word bit 0: far enough from the target to keep cruising.
inline constexpr uint32_t kTrapezoidCruising = 0x1;

struct TrapezoidProfileState {
  // The request's limits last seen.
  float lastCruiseVelocity;
  float lastAcceleration;
  float lastJerk;
  // Velocity limit h (10 × the per-step limit), acceleration limit l (1000 ×
  // the per-step acceleration), the per-step velocity limit, and l spread
  // over the steps.
  int32_t velocityLimit;
  int32_t accelerationLimit;
  int32_t stepVelocityLimit;
  StepDistributor accelerationSteps;

  int32_t target;
  // The raw trapezoid and the smoothed profile.
  int32_t position;
  int32_t velocity;
  int32_t acceleration;
  int32_t smoothPosition;
  int32_t smoothVelocity;
  int32_t smoothAcceleration;

  // The outputs: rotations, rotations per second, per second squared.
  float outPosition;
  float outVelocity;
  float outAcceleration;

  // The last planning's time to stop (ms) and stopping distance (1/65536
  // rotation), both saturated, for reporting.
  uint16_t timeToStop;
  uint8_t stoppingDistance;
  uint32_t cruiseFlags;

  uint16_t window;  // N, 1 to 200: the averaging length in steps
  TrapezoidAverage average;
  uint8_t passCounter;  // 0 to 9

  // Written by the control step before a re-seed: position (1/4096 rotation)
  // and velocity (1/512 rotation per second).
  int32_t seedPosition;
  int32_t seedVelocity;
};

// The request of the control step, and the outputs it reads back.
struct ProfileRequest {
  int32_t target;             // 1/4096 rotation
  float cruiseVelocity;       // rotations per second
  float acceleration;         // rotations per second squared
  float jerk;                 // rotations per second cubed
  int32_t steps;              // elapsed milliseconds
  float profilePosition;      // rotations
  float profileVelocity;      // rotations per second
  float profileAcceleration;  // rotations per second squared
};

// Runs the request's milliseconds (a generator step on every 10th) toward its
// target and writes the profile's position, velocity and acceleration.
void Profile_Run(ProfileRequest& request);
// Starts the generator at the seed position and velocity with no acceleration,
// with the target there.
void Profile_Reseed();
// Puts the generator into a consistent state at position p, velocity v and
// acceleration a (internal units), with the average primed for them.
void Profile_Reset(int32_t p, int32_t v, int32_t a);
// Shared by the profile generators. A target of the control step (1/4096
// rotation) in profile units: clamped to ±0x7FFFFFF and × 16; with continuous
// wrap its nearest equivalent within one rotation of `from`.
int32_t Profile_Target(int32_t target, int32_t from);
// A seed position (1/4096 rotation) in profile units: clamped to ±0x7FFFFFF,
// × 16, with continuous wrap truncated to a signed 16-bit value.
int32_t Profile_SeedPosition(int32_t seed);
// A seed velocity (1/512 rotation per second) in profile units: trunc(v × 8 /
// 100) truncated to a signed 16-bit value, × 16.
int32_t Profile_SeedVelocity(int32_t seed);

}  // namespace qorv::tarvane::simulators
