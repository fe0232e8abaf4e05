#include "simulators/motor/expo_profile.hpp"

#include <algorithm>
#include <cmath>

#include "core/convert.h"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/trapezoid_profile.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr int kMsPerStep = 10;
constexpr float kStepSeconds = 0.01f;
constexpr int32_t kVelocityLimit = 0x3FFFFFFF;
constexpr int64_t kCruiseMax = 0x7FFFFFF;
// Rotations per second (squared) to velocity (acceleration) units.
constexpr float kVelocityUnits = 655.36f;
constexpr float kAccelerationUnits = 6.5536f;
constexpr float kUnitsPerRotation = 65536.0f;
// Braking starts this close beyond the stopping distance.
constexpr int64_t kBrakeMargin = 1024;
// kV and kA at 0 (or below), and their bounds: the lowest the generator takes,
// and the highest the configuration holds.
constexpr float kDefaultKV = 0.12f;
constexpr float kLowestKV = 0.001f;
constexpr float kDefaultKA = 0.1f;
constexpr float kLowestKA = 0.00001f;
constexpr float kHighestGain = 100.0f;

int32_t Saturate(int64_t x) { return SaturateInt<int32_t>(x); }
int32_t Trunc(float x) { return SaturateTrunc<int32_t>(x); }

float Vmax(const ExpoProfileState& e) { return -e.negativeVmax; }
bool Reverse(const ExpoProfileState& e) { return (e.flags & kExpoDriveReverse) != 0; }
void SetReverse(ExpoProfileState& e, bool reverse) {
  e.flags = static_cast<uint8_t>(reverse ? e.flags | kExpoDriveReverse : e.flags & ~kExpoDriveReverse);
}

// A gain of the request: 0, negative or NaN is the default; else within the
// generator's lowest value and the configuration's highest.
float Gain(float value, float fallback, float lowest) {
  if (!(value > 0.0f)) return fallback;
  return std::min(std::max(value, lowest), kHighestGain);
}

// Takes the request's cruise velocity, kV and kA when one of them changed
// (a NaN always counts as changed), and re-plans. Effective gains that were
// never set count as changed, so the time constants are never taken from 0.
void Parameters(ExpoProfileState& e, const ExpoProfileRequest& request) {
  if (e.kV != 0.0f && request.cruiseVelocity == e.lastCruiseVelocity && request.kV == e.lastKV &&
      request.kA == e.lastKA) {
    return;
  }
  e.lastCruiseVelocity = request.cruiseVelocity;
  e.lastKV = request.kV;
  e.lastKA = request.kA;

  int64_t cruise = SaturateTrunc<int64_t>(request.cruiseVelocity * 409.6f);
  if (cruise < 0 || cruise > kCruiseMax) cruise = kCruiseMax;
  const auto cruise16 = static_cast<int32_t>(cruise * 16);
  if (cruise16 != e.cruise16) {
    e.cruise16 = cruise16;
    e.cruiseStep = cruise16 == 0 ? kExpoNoCruiseLimit : std::max(cruise16 / 10, 1);
  }

  const float kV = Gain(request.kV, kDefaultKV, kLowestKV);
  const float kA = Gain(request.kA, kDefaultKA, kLowestKA);
  if (kV != e.kV || kA != e.kA) {
    e.kV = kV;
    e.kA = kA;
    e.tau = kA / kV;
    e.lambda = 1.0f / e.tau;
    e.decay = std::exp(-kStepSeconds * e.lambda);
  }
  e.planState = kExpoPlan;
}

// Full drive toward the velocity u for one step: forward (toward vmax) or in
// reverse (toward -vmax); when u is reached within the step the rest of the
// step travels at u.
void Drive(ExpoProfileState& e, int32_t u) {
  const bool reverse = Reverse(e);
  const float b = reverse ? e.negativeVmax : Vmax(e);
  const float k = reverse ? e.driveB : e.driveA;
  const auto gap = static_cast<float>(int64_t{u} - e.velocity);
  const float delta = (e.decay - 1.0f) * k * kVelocityUnits;
  float t;
  float decay;
  if (reverse ? gap >= delta : gap <= delta) {
    const float argument = gap * 100.0f / kUnitsPerRotation / k + 1.0f;
    t = -e.tau * (argument <= 0.0f ? 0.0f : std::log(argument));
    decay = std::exp(-t * e.lambda);
    e.position = Saturate(int64_t{e.position} + Trunc((kStepSeconds - t) * 100.0f * static_cast<float>(u)));
    e.velocity = u;
    e.acceleration = 0;
  } else {
    t = kStepSeconds;
    decay = e.decay;
    e.velocity = Trunc(static_cast<float>(e.velocity) + delta);
    e.acceleration = Trunc(-e.lambda * k * e.decay * kAccelerationUnits);
  }
  e.position = Trunc((t * b - k * e.tau * (decay - 1.0f)) * kUnitsPerRotation + static_cast<float>(e.position));
}

// Full reverse drive for t seconds (decay e^(-t × lambda)) with `left` to go;
// when the motor would stop or reach the target within t, it ends on the target.
void Brake(ExpoProfileState& e, float t, float decay, int32_t left) {
  const float delta = e.driveB * (decay - 1.0f) * kVelocityUnits;
  const float travel = (e.negativeVmax * t - e.driveB * e.tau * (decay - 1.0f)) * kUnitsPerRotation;
  if (static_cast<float>(e.velocity) + delta > 0.0f && travel < static_cast<float>(left)) {
    e.position = Trunc(static_cast<float>(e.position) + travel);
    e.velocity = Trunc(static_cast<float>(e.velocity) + delta);
    e.acceleration = Trunc(-e.lambda * e.driveB * decay * kAccelerationUnits);
  } else {
    e.position = Saturate(int64_t{e.position} + left);
    e.velocity = 0;
    e.acceleration = 0;
  }
}

// Travel at w for the step, braking within it once the stopping distance is reached.
void Move(ExpoProfileState& e, int32_t distance, uint32_t stopping, int32_t w) {
  e.acceleration = 0;
  e.velocity = w;
  if (int64_t{distance} - w < int64_t{stopping}) {
    const float x = static_cast<float>(int64_t{distance} - stopping) / static_cast<float>(w);
    const int32_t travel = Trunc(static_cast<float>(w) * x);
    e.position = Saturate(int64_t{e.position} + travel);
    const float t = kStepSeconds - kStepSeconds * x;
    Brake(e, t, std::exp(-t * e.lambda), Saturate(int64_t{distance} - travel));
    e.planState = kExpoBrake;
  } else {
    e.position = Saturate(int64_t{e.position} + w);
  }
}

// Plans one step toward a target `distance` (> 0) ahead.
void Plan(ExpoProfileState& e, int32_t distance) {
  e.velocity = std::clamp(e.velocity, -kVelocityLimit, kVelocityLimit);
  const float vmax = e.supply > 0.0f ? e.supply / e.kV : 1.0f / e.kV;
  float g = static_cast<float>(e.velocity) * 100.0f / kUnitsPerRotation;
  if (g <= -vmax) {
    g = -vmax + 0.001f;
  } else if (g >= vmax) {
    g = vmax - 0.001f;
  }
  e.driveA = g - vmax;
  e.driveB = g + vmax;
  e.negativeVmax = -vmax;

  // The stopping time and distance under full reverse drive.
  const float ratio = e.driveB / vmax;
  const float stopTime = ratio <= 0.0f ? 0.0f : e.tau * std::log(ratio);
  uint32_t stopping = 0;
  if (stopTime > 0.0f) {
    const float rotations = -vmax * stopTime + e.tau * e.driveB * (1.0f - std::exp(-stopTime * e.lambda));
    stopping = SaturateTrunc<uint32_t>(rotations * kUnitsPerRotation);
  }

  const int64_t s = stopping;
  const int64_t d = distance;
  const int32_t v = e.velocity;
  const int32_t cruise = e.cruiseStep;
  if (e.planState == kExpoPlan) {
    if (s < d + kBrakeMargin) {
      SetReverse(e, cruise < v);
    } else if (v > 0) {
      SetReverse(e, true);
      e.planState = kExpoReverse;
      Drive(e, Saturate(-int64_t{cruise}));
      return;
    } else {
      SetReverse(e, false);
    }
    e.planState = kExpoAccelerate;
  } else if (e.planState == kExpoReverse) {
    if (v > 0) {
      Drive(e, Saturate(-int64_t{cruise}));
      return;
    }
    SetReverse(e, false);
    e.planState = kExpoAccelerate;
  }

  if (e.planState == kExpoAccelerate) {
    if (s < d) {
      const int64_t toCruise = Reverse(e) ? int64_t{v} - cruise : int64_t{cruise} - v;
      if (toCruise <= 0) {
        e.planState = kExpoCruise;
        Move(e, distance, stopping, cruise);
      } else if (d - v >= s) {
        // Accelerate unless the step would leave less than the stopping distance.
        ExpoProfileState trial = e;
        Drive(trial, std::min(distance, cruise));
        if (d - (int64_t{trial.position} - e.position) < s) {
          e.position = Saturate(int64_t{e.position} + v);
          e.acceleration = 0;
        } else {
          e.position = trial.position;
          e.velocity = trial.velocity;
          e.acceleration = trial.acceleration;
        }
      } else {
        Move(e, distance, stopping, v);
      }
      return;
    }
    e.planState = kExpoCruise;
  }
  if (e.planState == kExpoCruise) {
    if (s < d) {
      Move(e, distance, stopping, cruise);
      return;
    }
    e.planState = kExpoBrake;
  }
  if (e.planState == kExpoBrake) {
    if (s + kBrakeMargin >= d) {
      Brake(e, kStepSeconds, e.decay, distance);
    } else {
      Move(e, distance, stopping, v);
    }
  }
}

void Mirror(ExpoProfileState& e) {
  e.position = Saturate(-int64_t{e.position});
  e.velocity = Saturate(-int64_t{e.velocity});
  e.acceleration = Saturate(-int64_t{e.acceleration});
}

void Update(ExpoProfileState& e, const ExpoProfileRequest& request) {
  Parameters(e, request);
  e.supply = static_cast<float>(request.supplyMv) * 0.001f;
  const int64_t distance = int64_t{e.target} - e.position;
  if (distance > 0) {
    Plan(e, Saturate(distance));
  } else if (distance < 0) {
    // A target behind is planned on the mirrored motion.
    Mirror(e);
    Plan(e, Saturate(-distance));
    Mirror(e);
  } else {
    e.planState = kExpoBrake;
    e.velocity = 0;
    e.acceleration = 0;
  }
}

}  // namespace

void ExpoProfile_Run(ExpoProfileRequest& request) {
  ExpoProfileState& e = Fw().expoProfile;
  const int32_t target = Profile_Target(request.target, e.position);
  if (target != e.target) {
    e.target = target;
    e.planState = kExpoPlan;
  }
  for (int32_t ms = 0; ms < request.steps; ++ms) {
    if (++e.updateCounter >= kMsPerStep) {
      e.updateCounter = 0;
      Update(e, request);
    }
    e.outPosition = static_cast<float>(e.position) / kUnitsPerRotation;
    e.outVelocity = static_cast<float>(e.velocity) * 100.0f / kUnitsPerRotation;
    e.outAcceleration = static_cast<float>(e.acceleration) * 10000.0f / kUnitsPerRotation;
  }
  request.profilePosition = e.outPosition;
  request.profileVelocity = e.outVelocity;
  request.profileAcceleration = e.outAcceleration;
}

void ExpoProfile_Reseed() {
  ExpoProfileState& e = Fw().expoProfile;
  e.position = Profile_SeedPosition(e.seedPosition);
  e.target = e.position;
  e.acceleration = 0;
  e.velocity = Profile_SeedVelocity(e.seedVelocity);
  e.planState = kExpoPlan;
}

void ExpoProfile_ReseedPosition() {
  ExpoProfileState& e = Fw().expoProfile;
  e.position = Profile_SeedPosition(e.seedPosition);
  e.planState = kExpoPlan;
}

}  // namespace qorv::tarvane::simulators
