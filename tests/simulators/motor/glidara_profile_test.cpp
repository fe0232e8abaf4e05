// The Glidara velocity profile generator and the fractional step distributor:
// exact sums per 1000 steps, the jerk-limited ramp of the step, arrival on the
// target without passing it, the limits taken from the request and the
// configuration, and hostile limits.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "profile_fixture.hpp"
#include "simulators/motor/glidara_profile.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

using Distributor = FirmwareTest;
using VelocityProfile = ProfileTest;

TEST_F(Distributor, EveryThousandStepsAddUpToTheRateInEvenAmounts) {
  const int32_t rates[] = {1500, 3000, -1500, 1, 999, 40960, -40960, 0, INT32_MAX, INT32_MIN};
  for (const int32_t rate : rates) {
    SCOPED_TRACE(rate);
    StepDistributor distributor{};
    Firmware_DistributorInit(distributor, rate);
    const int64_t whole = std::llabs(int64_t{rate}) / 1000;
    const int64_t sign = rate < 0 ? -1 : 1;
    for (int cycle = 0; cycle < 3; ++cycle) {
      int64_t sum = 0;
      for (int i = 0; i < 1000; ++i) {
        const int64_t amount = Firmware_DistributorStep(distributor) * sign;
        // Every amount is the whole part or one more; the last of the cycle
        // makes up the rounding of the spacing.
        const int64_t most = whole + (i == 999 ? 2 : 1);
        EXPECT_TRUE(amount >= whole && amount <= most) << "step " << i << ": " << amount;
        sum += amount * sign;
      }
      EXPECT_EQ(sum, rate) << "cycle " << cycle;
    }
  }

  // A rate of 3000 is 3 on every step, 1500 alternates between 1 and 2.
  StepDistributor three{};
  Firmware_DistributorInit(three, 3000);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Firmware_DistributorStep(three), 3);
  StepDistributor half{};
  Firmware_DistributorInit(half, 1500);
  int32_t previous = Firmware_DistributorStep(half);
  int changes = 0;
  for (int i = 1; i < 2000; ++i) {
    const int32_t amount = Firmware_DistributorStep(half);
    ASSERT_TRUE(amount == 1 || amount == 2) << "step " << i << ": " << amount;
    if (amount != previous) ++changes;
    previous = amount;
  }
  EXPECT_GT(changes, 1900);  // spread evenly, not bunched
}

// The extremes a run of the generator went through.
struct Trace {
  int32_t maxStep = 0;
  int32_t minStep = 0;
  int32_t maxReference = INT32_MIN;
  int32_t minReference = INT32_MAX;
  int steps = 0;
};

// Runs the generator in 10 ms steps until the reference rests on the target.
Trace RunUntilSettled(VelocityProfileRequest& request, int maxSteps) {
  const GlidaraProfileState& g = Fw().glidaraProfile;
  Trace trace;
  for (int i = 0; i < maxSteps; ++i) {
    request.steps = 10;
    Firmware_GlidaraVelocityProfile(request);
    trace.maxStep = std::max(trace.maxStep, g.step);
    trace.minStep = std::min(trace.minStep, g.step);
    trace.maxReference = std::max(trace.maxReference, g.reference);
    trace.minReference = std::min(trace.minReference, g.reference);
    ++trace.steps;
    if (g.reference == g.target && g.step == 0) break;
  }
  return trace;
}

TEST_F(VelocityProfile, TheStepGrowsByTheJerkBudgetUpToTheLimitAndTheReferenceLandsOnTheTarget) {
  const GlidaraProfileState& g = fw().glidaraProfile;
  VelocityProfileRequest request{};
  request.targetVelocity = 5 * 4096;
  request.acceleration = 10.0f;
  request.jerk = 100.0f;

  // The ramp up: 40 or 41 more per step (40.96 on average) until 409.
  int32_t previous = 0;
  for (int i = 0; i < 9; ++i) {
    request.steps = 10;
    Firmware_GlidaraVelocityProfile(request);
    const int32_t growth = g.step - previous;
    EXPECT_TRUE(growth == 40 || growth == 41) << "step " << i << ": " << growth;
    EXPECT_FLOAT_EQ(request.referenceAcceleration, static_cast<float>(g.step) * 100.0f / 4096.0f);
    EXPECT_FLOAT_EQ(request.referenceJerk, static_cast<float>(growth) * 10000.0f / 4096.0f);
    previous = g.step;
  }
  request.steps = 10;
  Firmware_GlidaraVelocityProfile(request);
  EXPECT_EQ(g.step, 409);  // trunc(10 × 409.6) / 10

  const Trace up = RunUntilSettled(request, 1000);
  EXPECT_EQ(up.maxStep, 409);
  EXPECT_GE(up.minStep, 0);
  EXPECT_LE(up.maxReference, 5 * 4096);  // never past the target
  EXPECT_EQ(g.reference, 5 * 4096);
  EXPECT_EQ(g.step, 0);
  EXPECT_EQ(g.lastChange, 0);
  EXPECT_EQ(request.referenceVelocity, 5.0f);
  EXPECT_EQ(request.referenceAcceleration, 0.0f);
  EXPECT_EQ(request.referenceJerk, 0.0f);

  // Down to -5 rps: the mirror image, never below the target.
  request.targetVelocity = -5 * 4096;
  const Trace down = RunUntilSettled(request, 1000);
  EXPECT_EQ(down.minStep, -409);
  EXPECT_LE(down.maxStep, 0);
  EXPECT_GE(down.minReference, -5 * 4096);
  EXPECT_EQ(g.reference, -5 * 4096);
  EXPECT_EQ(g.step, 0);
  EXPECT_EQ(request.referenceVelocity, -5.0f);
}

TEST_F(VelocityProfile, OnlyEveryTenthMillisecondIsAGeneratorStep) {
  const GlidaraProfileState& g = fw().glidaraProfile;
  VelocityProfileRequest request{};
  request.targetVelocity = 4096;
  request.acceleration = 10.0f;
  request.jerk = 100.0f;
  request.steps = 1;
  for (int ms = 1; ms <= 30; ++ms) {
    const int32_t before = g.step;
    Firmware_GlidaraVelocityProfile(request);
    if (ms % 10 != 0) {
      EXPECT_EQ(g.step, before) << "ms " << ms;
    } else {
      EXPECT_GT(g.step, before) << "ms " << ms;
    }
  }
  // 25 milliseconds at once: two more steps, the counter at 5.
  const int32_t reference = g.reference;
  request.steps = 25;
  Firmware_GlidaraVelocityProfile(request);
  EXPECT_EQ(g.msCounter, 5);
  EXPECT_GT(g.reference, reference);
}

TEST_F(VelocityProfile, TheInputTakesTheRequestsAccelerationOrTheConfigsAndAJerkOf100TimesIt) {
  struct Case {
    int32_t requestAcceleration;  // 2048 per rotation per second squared
    float configAcceleration;
    float configJerk;
    float acceleration;
    float jerk;
  };
  const Case cases[] = {
      {0, 20.0f, 0.0f, 20.0f, 2000.0f},
      {3 * 2048, 20.0f, 0.0f, 3.0f, 300.0f},
      {3 * 2048, 20.0f, 50.0f, 3.0f, 50.0f},
      {0, 9999.0f, 0.0f, 9999.0f, 19999.0f},
      {INT32_MAX, 0.0f, 0.0f, 9999.0f, 19999.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requestAcceleration);
    SetConfigFloat(ConfigId::Config_GlidaraAcceleration, c.configAcceleration);
    SetConfigFloat(ConfigId::Config_GlidaraJerk, c.configJerk);
    VelocityProfileRequest input{};
    Firmware_VelocityProfileInput(input, -2048, c.requestAcceleration, 7);
    EXPECT_EQ(input.targetVelocity, -4096);
    EXPECT_FLOAT_EQ(input.acceleration, c.acceleration);
    EXPECT_FLOAT_EQ(input.jerk, c.jerk);
    EXPECT_EQ(input.steps, 7);
  }
}

TEST_F(VelocityProfile, HostileLimitsAndTargetsGiveFiniteOutputs) {
  const float values[] = {kNaN, kInf, -kInf, 1e30f, -5.0f, 0.0f};
  const int32_t targets[] = {INT32_MAX, INT32_MIN, 0};
  GlidaraProfileState& g = fw().glidaraProfile;
  for (const float acceleration : values) {
    for (const float jerk : values) {
      for (const int32_t target : targets) {
        SCOPED_TRACE(::testing::Message() << acceleration << " " << jerk << " " << target);
        g = GlidaraProfileState{};
        g.seedVelocity = target == INT32_MAX ? INT32_MIN : INT32_MAX;  // as far away as it gets
        Firmware_GlidaraVelocityReseed();
        VelocityProfileRequest request{target, acceleration, jerk, 10, 0, 0, 0};
        for (int i = 0; i < 1000; ++i) {
          request.steps = 10;
          Firmware_GlidaraVelocityProfile(request);
        }
        EXPECT_TRUE(std::isfinite(request.referenceVelocity));
        EXPECT_TRUE(std::isfinite(request.referenceAcceleration));
        EXPECT_TRUE(std::isfinite(request.referenceJerk));
      }
    }
  }
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
