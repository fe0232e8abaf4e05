#include "simulators/motor/glidara_profile.hpp"

#include <algorithm>

#include "core/convert.h"
#include "simulators/motor/config_image.hpp"
#include "simulators/motor/firmware_instance.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr uint32_t kDistanceMax = 0xFFFFFFFF;
// A limit in rotations per second (squared, cubed) to 1/4096 rotation per
// second per 10 ms step, per 1000 steps.
constexpr float kLimitScale = 409.6f;
constexpr int kMsPerStep = 10;
constexpr float kMaxAcceleration = 9999.0f;
constexpr float kMaxJerk = 19999.0f;

int32_t Negate(int32_t x) { return SaturateInt<int32_t>(-int64_t{x}); }

// The next step toward the target, `distance` (> 0) away, from the step
// `current` (measured toward the target): it grows by the jerk budget up to
// the largest step while the braking distance fits, then shrinks by it, and
// never passes the target.
int32_t StepToward(GlidaraProfileState& g, int32_t distance, int32_t current) {
  const int32_t towardTarget = g.step;
  uint32_t braking = 0;
  if (towardTarget > 0 && g.jerkBudget.rate != 0) {
    braking = Firmware_StoppingDistance(towardTarget, g.jerkBudget.rate);
    if (braking != kDistanceMax) ++braking;
  }
  int32_t jerk = Firmware_DistributorStep(g.jerkBudget);
  if (jerk < 0) jerk = 1;

  // The braking distance compares as a signed value: the saturated distance
  // counts as -1, so the step keeps easing off.
  const int64_t brakingSigned = static_cast<int32_t>(braking);
  if ((g.rampFlags & kRampMayGrow) != 0) {
    if (distance <= brakingSigned) g.rampFlags &= ~kRampMayGrow;
  } else if (distance > brakingSigned + 1) {
    g.rampFlags |= kRampMayGrow;
  }

  int64_t next;
  if ((g.rampFlags & kRampMayGrow) != 0) {
    next = std::min<int64_t>(g.maxAccelStep, int64_t{current} + jerk);
  } else {
    next = std::max<int64_t>(int64_t{current} - jerk, 0);
  }
  return static_cast<int32_t>(std::min<int64_t>(distance, next));
}

void GeneratorStep(GlidaraProfileState& g, float acceleration, float jerk) {
  // A NaN never equals its cached value, so it is taken again every step.
  if (acceleration != g.cachedAcceleration || jerk != g.cachedJerk) {
    g.cachedAcceleration = acceleration;
    g.cachedJerk = jerk;
    const int32_t jerkQ = SaturateTrunc<int32_t>(jerk * kLimitScale);
    if (jerkQ != g.jerkQ) {
      g.jerkQ = jerkQ;
      Firmware_DistributorInit(g.jerkBudget, jerkQ);
    }
    const int32_t accelerationQ = SaturateTrunc<int32_t>(acceleration * kLimitScale);
    if (accelerationQ != g.accelerationQ) {
      g.accelerationQ = accelerationQ;
      g.maxAccelStep = accelerationQ / 10;
    }
  }

  g.reference = SaturateInt<int32_t>(int64_t{g.reference} + g.step);
  const int32_t before = g.step;
  const int32_t x = g.reference;
  const int32_t t = g.target;
  int32_t next = 0;
  if (x < t) {
    next = StepToward(g, SaturateInt<int32_t>(int64_t{t} - x), g.step);
  } else if (x > t) {
    g.step = Negate(g.step);
    next = Negate(StepToward(g, SaturateInt<int32_t>(int64_t{x} - t), g.step));
  }
  g.lastChange = SaturateInt<int32_t>(int64_t{next} - before);
  g.step = next;
  if (x == t && next == 0) {
    g.step = 0;
    g.lastChange = 0;
  }
}

}  // namespace

void Firmware_DistributorInit(StepDistributor& distributor, int32_t rate) {
  distributor.negative = rate < 0 ? 1 : 0;
  distributor.rate = rate < 0 ? 0u - static_cast<uint32_t>(rate) : static_cast<uint32_t>(rate);
  distributor.whole = distributor.rate / kDistributorCycle;
  distributor.remainder = distributor.rate % kDistributorCycle;
  // 1024000 / remainder rounded to the nearest integer.
  distributor.spacing = distributor.remainder != 0 ? (1024000 + distributor.remainder / 2) / distributor.remainder : 0;
  distributor.accumulator = 0;
  distributor.count = 0;
  distributor.total = 0;
}

int32_t Firmware_DistributorStep(StepDistributor& distributor) {
  uint32_t amount = distributor.whole;
  if (distributor.spacing != 0) {
    distributor.accumulator += 1024;
    if (distributor.accumulator >= distributor.spacing) {
      distributor.accumulator -= distributor.spacing;
      ++amount;
    }
  }
  const uint32_t before = distributor.total;
  distributor.total += amount;
  if (++distributor.count >= kDistributorCycle) {
    // The last step of the cycle makes up the rest of the rate.
    amount = distributor.rate - before;
    distributor.count = 0;
    distributor.accumulator = 0;
    distributor.total = 0;
  }
  const int64_t signedAmount = distributor.negative != 0 ? -int64_t{amount} : int64_t{amount};
  return SaturateInt<int32_t>(signedAmount);
}

uint32_t Firmware_StoppingDistance(int32_t step, uint32_t rate) {
  if (step <= 0 || rate == 0) return 0;
  const bool large = step >= 65536;
  const uint64_t base = large ? static_cast<uint32_t>(step) / 16 : static_cast<uint32_t>(step);
  // The square saturates where 32 bits no longer hold it.
  const uint64_t square = std::min<uint64_t>(base * base, kDistanceMax);
  uint64_t distance;
  if (square <= 8589934) {
    distance = square * 500 / rate;
  } else if (rate == 1) {
    distance = kDistanceMax;
  } else {
    distance = std::min<uint64_t>(square / rate * 500, kDistanceMax);
  }
  if (large) {
    for (int i = 0; i < 2; ++i) distance = distance >= 0xFFFFFFF ? kDistanceMax : distance * 16;
  }
  return static_cast<uint32_t>(distance);
}

void Firmware_VelocityProfileInput(VelocityProfileRequest& input, int32_t velocity, int32_t acceleration,
                                   int32_t steps) {
  input.targetVelocity = SaturateInt<int32_t>(int64_t{velocity} * 2);
  float limit = acceleration != 0 ? static_cast<float>(acceleration) / 2048.0f
                                  : Config_Value(ConfigId::Config_GlidaraAcceleration);
  limit = std::min(limit, kMaxAcceleration);
  const float jerk = Config_Value(ConfigId::Config_GlidaraJerk);
  input.acceleration = limit;
  input.jerk = std::min(jerk != 0.0f ? jerk : limit * 100.0f, kMaxJerk);
  input.steps = steps;
}

void Firmware_GlidaraVelocityProfile(VelocityProfileRequest& request) {
  GlidaraProfileState& g = Fw().glidaraProfile;
  g.target = request.targetVelocity;
  for (int32_t ms = 0; ms < request.steps; ++ms) {
    if (++g.msCounter < kMsPerStep) continue;
    g.msCounter = 0;
    GeneratorStep(g, request.acceleration, request.jerk);
  }
  request.referenceVelocity = static_cast<float>(g.reference) / 4096.0f;
  request.referenceAcceleration = static_cast<float>(g.step) * 100.0f / 4096.0f;
  request.referenceJerk = static_cast<float>(g.lastChange) * 10000.0f / 4096.0f;
}

void Firmware_GlidaraVelocityReseed() {
  GlidaraProfileState& g = Fw().glidaraProfile;
  g.reference = g.seedVelocity;
  g.target = g.seedVelocity;
  g.step = 0;
  g.lastChange = 0;
}

void Firmware_GlidaraVelocityMoveReference() {
  GlidaraProfileState& g = Fw().glidaraProfile;
  g.reference = g.seedVelocity;
  g.lastChange = 0;
}

}  // namespace qorv::tarvane::simulators
