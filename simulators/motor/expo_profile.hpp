// The exponential profile generator of the exponential Glidara position
// controls: the velocity approaches the free-running velocity of a motor at
// full drive exponentially (time constant kA / kV), optionally capped at a
// cruise velocity, and full reverse drive brakes it so that it stops on the
// target. One step is planned every 10 ms from the present position, velocity
// and stopping distance.
//
// Units inside: position 1/65536 rotation, velocity 1/65536 rotation per
// 10 ms step, acceleration 1/65536 rotation per step per step.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// Plan states.
inline constexpr int32_t kExpoPlan = 0;        // plan anew
inline constexpr int32_t kExpoReverse = 1;     // moving away, braking toward reverse cruise
inline constexpr int32_t kExpoAccelerate = 2;  // accelerating toward the cruise velocity
inline constexpr int32_t kExpoCruise = 3;
inline constexpr int32_t kExpoBrake = 4;  // braking onto the target

// Flags byte bit 0: the drive is in reverse.
inline constexpr uint8_t kExpoDriveReverse = 0x1;

struct ExpoProfileState {
  // The request's values last seen, and the effective kV and kA.
  float lastCruiseVelocity;
  float lastKV;
  float lastKA;
  float kV;
  float kA;
  int32_t cruise16;    // the cruise velocity × 409.6 × 16
  int32_t cruiseStep;  // velocity units; 0x3FFFFFFF (no cruise limit) after initialisation
  float tau;           // kA / kV, seconds
  float lambda;        // 1 / tau
  float decay;         // exp(-0.01 × lambda): the decay over one step

  int32_t target;
  int32_t position;
  int32_t velocity;
  int32_t acceleration;

  // The supply (volts) and the drive factors of the last plan (rotations per
  // second): A = g - vmax, B = g + vmax with g the velocity, and -vmax.
  float supply;
  float driveA;
  float driveB;
  float negativeVmax;

  int32_t planState;
  uint8_t flags;
  uint16_t updateCounter;  // 0 to 9

  // The outputs: rotations, rotations per second, per second squared.
  float outPosition;
  float outVelocity;
  float outAcceleration;

  // Written by the control step before a re-seed: position (1/4096 rotation)
  // and velocity (1/512 rotation per second).
  int32_t seedPosition;
  int32_t seedVelocity;
};

// The cruise step of no cruise limit, which is also its start value.
inline constexpr int32_t kExpoNoCruiseLimit = 0x3FFFFFFF;
inline constexpr int32_t kExpoStartCruiseStep = kExpoNoCruiseLimit;

// The request of the control step, and the outputs it reads back.
struct ExpoProfileRequest {
  int32_t target;             // 1/4096 rotation
  int16_t supplyMv;           // mV
  float cruiseVelocity;       // rotations per second; 0 is no limit
  float kV;                   // volts per rotation per second
  float kA;                   // volts per rotation per second squared
  int32_t steps;              // elapsed milliseconds
  float profilePosition;      // rotations
  float profileVelocity;      // rotations per second
  float profileAcceleration;  // rotations per second squared
};

// Takes the request's target and parameters, runs its milliseconds (a plan on
// every 10th) and writes the profile's position, velocity and acceleration.
void ExpoProfile_Run(ExpoProfileRequest& request);
// Full re-seed from the seed position and velocity: the target there, no
// acceleration, planned anew.
void ExpoProfile_Reseed();
// Position-only re-seed: velocity, acceleration and target kept, planned anew.
void ExpoProfile_ReseedPosition();

}  // namespace qorv::tarvane::simulators
