#include "simulators/motor/trapezoid_profile.hpp"

#include <algorithm>

#include "core/convert.h"
#include "simulators/motor/config_image.hpp"
#include "simulators/motor/firmware_instance.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr int32_t kTargetLimit = 0x7FFFFFF;  // 1/4096 rotation
constexpr int kMsPerStep = 10;
// A request value (rotations per second, per second squared) to a limit of
// 1/65536 rotation per 10 ms step, × 10 for velocities, × 1000 for accelerations.
constexpr float kLimitScale = 409.6f;
constexpr int64_t kLimitMax = 0x7FFFFFF;
constexpr int32_t kWindowMax = kTrapezoidWindowMax;
constexpr int kAverageShift = 30;
constexpr int64_t kAverageOne = int64_t{1} << kAverageShift;

int32_t Saturate(int64_t x) { return SaturateInt<int32_t>(x); }

bool ContinuousWrap() { return Config_Raw(ConfigId::ContinuousWrap) != 0; }

// h or l from a request value: trunc(value × 409.6), 0 taken as 1, a negative
// value or one of 0x8000000 and more taken as 0x7FFFFFF, then × 16.
int32_t LimitOf(float value) {
  int64_t q = SaturateTrunc<int64_t>(value * kLimitScale);
  if (q == 0) q = 1;
  if (static_cast<uint64_t>(q) > static_cast<uint64_t>(kLimitMax)) q = kLimitMax;
  return static_cast<int32_t>(q * 16);
}

void RestartAverage(TrapezoidProfileState& tp, int32_t value) {
  TrapezoidAverage& average = tp.average;
  average.size = static_cast<uint16_t>(std::clamp<int32_t>(tp.window, 1, kWindowMax));
  average.scale = static_cast<int32_t>(kAverageOne / average.size);
  average.sum = 0;
  average.count = 0;
  average.writeIndex = 0;
  average.readIndex = 0;
  average.fill = value;
  average.output = value;
  average.active = 1;
}

// Pushes the raw velocity and returns the average, the values not pushed yet
// counting as the fill value, rounded to the nearest (halves away from 0).
int32_t PushAverage(TrapezoidAverage& average, int32_t value) {
  if (average.count >= average.size) {
    average.sum -= average.ring[average.readIndex];
    average.readIndex = static_cast<uint16_t>((average.readIndex + 1) % average.size);
    --average.count;
  }
  average.ring[average.writeIndex] = value;
  average.writeIndex = static_cast<uint16_t>((average.writeIndex + 1) % average.size);
  ++average.count;
  average.sum += value;
  // At most size values of 32 bits times 2^30 / size: the product fits 62 bits.
  const int64_t m = average.sum + int64_t{average.size - average.count} * average.fill;
  const uint64_t magnitude = m < 0 ? 0 - static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
  const uint64_t mean = (magnitude * static_cast<uint64_t>(average.scale) + (kAverageOne >> 1)) >> kAverageShift;
  average.output = Saturate(m < 0 ? -static_cast<int64_t>(mean) : static_cast<int64_t>(mean));
  return average.output;
}

// Takes the request's limits when they changed (a NaN always counts as
// changed): the averaging window from the acceleration-to-jerk time and the
// velocity and acceleration limits. Limits that were never set count as
// changed, so a request of zeros gives the smallest limits, not none.
void UpdateLimits(TrapezoidProfileState& tp, const ProfileRequest& request) {
  const float cruise = request.cruiseVelocity;
  const float accel = request.acceleration;
  const float jerk = request.jerk;
  bool changed = tp.velocityLimit == 0;
  if (cruise != tp.lastCruiseVelocity || accel != tp.lastAcceleration) {
    tp.lastCruiseVelocity = cruise;
    tp.lastAcceleration = accel;
    changed = true;
  }
  if (jerk != tp.lastJerk) {
    tp.lastJerk = jerk;
    changed = true;
  }
  if (!changed) return;

  int32_t window = 1;
  if (jerk != 0.0f) {
    window = SaturateTrunc<int32_t>(accel * 100.0f / jerk);
    if (window == 0) window = 1;
    if (static_cast<uint32_t>(window) > kWindowMax) window = kWindowMax;
  }
  const int32_t velocityLimit = LimitOf(cruise);
  const int32_t accelerationLimit = LimitOf(accel);
  if (window != tp.window) {
    tp.window = static_cast<uint16_t>(window);
    Profile_Reset(tp.smoothPosition, tp.smoothVelocity, tp.smoothAcceleration);
  }
  if (accelerationLimit != tp.accelerationLimit) {
    tp.accelerationLimit = accelerationLimit;
    Firmware_DistributorInit(tp.accelerationSteps, accelerationLimit);
  }
  if (velocityLimit != tp.velocityLimit) {
    tp.velocityLimit = velocityLimit;
    tp.stepVelocityLimit = std::max<int32_t>(velocityLimit / 10, 1);
  }
}

// The raw velocity of the next step, `distance` (> 0) from the target at
// velocity v (toward the target): cruise toward the velocity limit while the
// stopping distance leaves room, else slow down so the stop lands on the target.
int32_t NextVelocity(TrapezoidProfileState& tp, int32_t distance, int32_t v) {
  const int32_t limit = tp.accelerationLimit;
  uint32_t stopping = 0;
  int64_t timeToStop = 0;
  if (v > 0 && limit > 0) {
    timeToStop = int64_t{v} * 10000 / limit;
    stopping = Firmware_StoppingDistance(v, static_cast<uint32_t>(limit));
  }
  tp.timeToStop = static_cast<uint16_t>(std::min<int64_t>(timeToStop, 0xFFFF));
  tp.stoppingDistance = static_cast<uint8_t>(std::min<uint32_t>(stopping, 0xFF));

  const int32_t step = std::max(Firmware_DistributorStep(tp.accelerationSteps), 1);
  // Tenths of a step of travel left beyond the stopping distance.
  const int64_t room = int64_t{distance} - stopping;
  int64_t k = 0x7FFFFFFF;
  if (v > 0 && room <= 0xCCCCCCC) k = std::max<int64_t>(room * 10 / v, -1);

  if ((tp.cruiseFlags & kTrapezoidCruising) == 0) {
    if (k > 10) tp.cruiseFlags |= kTrapezoidCruising;
  } else if (k <= 10) {
    tp.cruiseFlags &= ~kTrapezoidCruising;
  }

  int64_t next;
  if ((tp.cruiseFlags & kTrapezoidCruising) != 0) {
    const int32_t cruise = tp.stepVelocityLimit;
    if (v < cruise) {
      next = std::min<int64_t>(int64_t{v} + step, cruise);
    } else if (v > cruise) {
      next = std::max<int64_t>(int64_t{v} - step, cruise);
    } else {
      next = v;
    }
  } else {
    const int64_t slower = int64_t{v} - step;
    if (slower <= 0) {
      next = 0;
    } else if (k == 0) {
      next = slower;
    } else {
      next = v - ((10 - k) * step + (k < 0 ? 9 : 0)) / 10;
    }
  }
  return Saturate(std::min<int64_t>(next, int64_t{distance} - v / 2));
}

void GeneratorStep(TrapezoidProfileState& tp, const ProfileRequest& request) {
  UpdateLimits(tp, request);

  // The raw trapezoid.
  const int32_t target = tp.target;
  int32_t next = 0;
  if (target > tp.position) {
    next = NextVelocity(tp, Saturate(int64_t{target} - tp.position), tp.velocity);
  } else if (target < tp.position) {
    next = Saturate(-int64_t{NextVelocity(tp, Saturate(int64_t{tp.position} - target),
                                          Saturate(-int64_t{tp.velocity}))});
  }
  tp.acceleration = Saturate(int64_t{next} - tp.velocity);
  tp.velocity = next;
  tp.position = Saturate(int64_t{tp.position} + tp.velocity - tp.acceleration / 2);

  // The smoothed velocity.
  if (tp.average.active == 0) RestartAverage(tp, tp.smoothVelocity);
  const int32_t previous = tp.smoothVelocity;
  int32_t smooth = tp.window >= 2 ? PushAverage(tp.average, tp.velocity) : tp.velocity;

  // The smoothed profile never passes the target.
  const int64_t toTarget = int64_t{target} - tp.smoothPosition;
  if (smooth == 0 && target == tp.position) {
    tp.smoothPosition = target;
  } else if ((smooth > 0 && toTarget >= 0 && smooth > toTarget) || (smooth < 0 && toTarget <= 0 && smooth < toTarget)) {
    smooth = static_cast<int32_t>(toTarget);
    RestartAverage(tp, smooth);
  }
  tp.smoothVelocity = smooth;
  tp.smoothPosition = Saturate(int64_t{tp.smoothPosition} + smooth);
  tp.smoothAcceleration = Saturate(int64_t{smooth} - previous);

  if (tp.smoothPosition == target && smooth == 0) {
    tp.position = target;
    tp.velocity = 0;
    tp.acceleration = 0;
  }
}

void WriteOutputs(TrapezoidProfileState& tp, ProfileRequest& request) {
  const bool smoothed = tp.window > 1;
  const int32_t position = smoothed ? tp.smoothPosition : tp.position;
  const int32_t velocity = smoothed ? tp.smoothVelocity : tp.velocity;
  const int32_t acceleration = smoothed ? tp.smoothAcceleration : tp.acceleration;
  tp.outPosition = static_cast<float>(position) / 65536.0f;
  tp.outVelocity = static_cast<float>(velocity) * 0.00152587890625f;          // 100 / 65536
  tp.outAcceleration = static_cast<float>(acceleration) * 0.152587890625f;  // 10000 / 65536
  request.profilePosition = tp.outPosition;
  request.profileVelocity = tp.outVelocity;
  request.profileAcceleration = tp.outAcceleration;
}

}  // namespace

void Profile_Run(ProfileRequest& request) {
  TrapezoidProfileState& tp = Fw().trapezoid;
  tp.target = Profile_Target(request.target, tp.smoothPosition);
  for (int32_t ms = 0; ms < request.steps; ++ms) {
    if (++tp.passCounter < kMsPerStep) continue;
    tp.passCounter = 0;
    GeneratorStep(tp, request);
  }
  WriteOutputs(tp, request);
}

void Profile_Reset(int32_t p, int32_t v, int32_t a) {
  TrapezoidProfileState& tp = Fw().trapezoid;
  tp.position = tp.smoothPosition = p;
  tp.velocity = tp.smoothVelocity = v;
  tp.acceleration = tp.smoothAcceleration = a;
  const int32_t n = tp.window;
  const int64_t m = n - 1;
  TrapezoidAverage& average = tp.average;
  if (n > 1 && a != 0) {
    // Primed as if the profile had accelerated at a for the whole window.
    average.size = static_cast<uint16_t>(std::min(n, kWindowMax));
    average.scale = static_cast<int32_t>(kAverageOne / average.size);
    average.fill = 0;
    average.output = v;
    average.sum = int64_t{n} * v - ((m * a) % 2 != 0 ? n / 2 : 0);
    int64_t value = v - (m * a + 1) / 2;
    for (int i = 0; i < average.size; ++i, value += a) average.ring[i] = Saturate(value);
    average.count = average.size;
    average.writeIndex = 0;
    average.readIndex = 0;
    average.active = 1;
  } else {
    average.active = 0;
  }
  // The raw profile runs ahead of the smoothed one by the averaging delay.
  if (n > 1) {
    int64_t position = p + m * v / 2;
    if (a != 0) position += ((m * m) >> 1) * a / 6;
    tp.position = Saturate(position);
    if (a != 0) tp.velocity = Saturate(v + m * a / 2);
  }
}

int32_t Profile_Target(int32_t target, int32_t from) {
  const int32_t scaled = std::clamp(target, -kTargetLimit, kTargetLimit) * 16;
  if (!ContinuousWrap()) return scaled;
  const auto d = static_cast<uint16_t>(static_cast<uint32_t>(scaled) - static_cast<uint32_t>(from));
  return Saturate(int64_t{from} + d - (d < 32768 ? 0 : 65536));
}

int32_t Profile_SeedPosition(int32_t seed) {
  const int32_t position = std::clamp(seed, -kTargetLimit, kTargetLimit) * 16;
  return ContinuousWrap() ? static_cast<int16_t>(position) : position;
}

int32_t Profile_SeedVelocity(int32_t seed) {
  // 1/512 rotation per second to 1/65536 rotation per 10 ms step.
  return static_cast<int16_t>(int64_t{seed} * 8 / 100) * 16;
}

void Profile_Reseed() {
  TrapezoidProfileState& tp = Fw().trapezoid;
  Profile_Reset(Profile_SeedPosition(tp.seedPosition), Profile_SeedVelocity(tp.seedVelocity), 0);
  tp.target = tp.position;
}

}  // namespace qorv::tarvane::simulators
