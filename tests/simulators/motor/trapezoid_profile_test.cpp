// The trapezoid profile generator: the limits and the averaging window taken
// from the request, arrival exactly on the target with and without smoothing,
// the limits the motion keeps, the output scales, continuous wrap, the seed
// conversions, a window change in mid-motion, and hostile requests.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "profile_fixture.hpp"
#include "simulators/motor/trapezoid_profile.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

using TrapezoidProfile = ProfileTest;

constexpr int32_t kRotation = 4096;  // request units
constexpr int32_t kLimitMax = 0x7FFFFFF * 16;

ProfileRequest Request(int32_t target, float cruise, float acceleration, float jerk) {
  return ProfileRequest{target, cruise, acceleration, jerk, 10, 0, 0, 0};
}

// One generator step (10 ms).
void Update10(ProfileRequest& request) {
  request.steps = 10;
  Profile_Run(request);
}

TEST_F(TrapezoidProfile, TheRequestGivesTheLimitsAndTheAveragingWindow) {
  struct Case {
    float cruise;
    float acceleration;
    float jerk;
    uint16_t window;
    int32_t velocityLimit;
    int32_t accelerationLimit;
  };
  const Case cases[] = {
      {10, 10, 0, 1, 65536, 65536},  // jerk 0: no smoothing
      {10, 10, 100, 10, 65536, 65536},
      {0, 10, 100, 10, 16, 65536},  // cruise 0: the smallest limit
      {0, 0, 0, 1, 16, 16},
      {1, 1000, 1, 200, 6544, 6553600},
      {1, 0.001f, 100, 1, 6544, 16},
      {kNaN, kNaN, kNaN, 1, 16, 16},
      {kInf, kInf, 1, 200, kLimitMax, kLimitMax},
      {-1, -1, 1, 200, kLimitMax, kLimitMax},  // negatives count as huge
      {-kInf, 10, -kInf, 1, kLimitMax, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cruise << " " << c.acceleration << " " << c.jerk);
    fw().trapezoid = TrapezoidProfileState{};
    ProfileRequest request = Request(0, c.cruise, c.acceleration, c.jerk);
    Update10(request);
    const TrapezoidProfileState& tp = fw().trapezoid;
    EXPECT_EQ(tp.window, c.window);
    EXPECT_EQ(tp.velocityLimit, c.velocityLimit);
    EXPECT_EQ(tp.accelerationLimit, c.accelerationLimit);
    EXPECT_EQ(tp.stepVelocityLimit, std::max(c.velocityLimit / 10, 1));
  }
}

struct Extremes {
  int32_t maxPosition = INT32_MIN;
  int32_t minPosition = INT32_MAX;
  int32_t maxVelocity = 0;
  int32_t maxAcceleration = 0;  // magnitude
  float peakVelocity = 0;
};

// Runs until the profile rests on the target, checking the output scales on the way.
Extremes RunToRest(ProfileRequest& request, int maxSteps) {
  const TrapezoidProfileState& tp = Fw().trapezoid;
  Extremes seen;
  for (int i = 0; i < maxSteps; ++i) {
    Update10(request);
    const bool smoothed = tp.window > 1;
    const int32_t p = smoothed ? tp.smoothPosition : tp.position;
    const int32_t v = smoothed ? tp.smoothVelocity : tp.velocity;
    const int32_t a = smoothed ? tp.smoothAcceleration : tp.acceleration;
    EXPECT_EQ(request.profilePosition, static_cast<float>(p) * 0x1p-16f);
    EXPECT_EQ(request.profileVelocity, static_cast<float>(v) * 0.00152587890625f);
    EXPECT_EQ(request.profileAcceleration, static_cast<float>(a) * 0.152587890625f);
    seen.maxPosition = std::max(seen.maxPosition, p);
    seen.minPosition = std::min(seen.minPosition, p);
    seen.maxVelocity = std::max(seen.maxVelocity, std::abs(v));
    seen.maxAcceleration = std::max(seen.maxAcceleration, std::abs(a));
    seen.peakVelocity = std::max(seen.peakVelocity, std::abs(request.profileVelocity));
    if (p == tp.target && v == 0 && a == 0 && tp.velocity == 0) break;
  }
  return seen;
}

TEST_F(TrapezoidProfile, AMoveEndsExactlyOnTheTargetWithinItsLimits) {
  const float jerks[] = {0.0f, 100.0f, 40.0f};
  for (const float jerk : jerks) {
    for (const int32_t direction : {1, -1}) {
      SCOPED_TRACE(::testing::Message() << "jerk " << jerk << " direction " << direction);
      fw().trapezoid = TrapezoidProfileState{};
      fw().trapezoid.seedPosition = kRotation / 4;
      Profile_Reseed();
      const int32_t target = kRotation / 4 + direction * 15 * kRotation;
      ProfileRequest request = Request(target, 10.0f, 10.0f, jerk);
      const Extremes seen = RunToRest(request, 5000);

      const TrapezoidProfileState& tp = fw().trapezoid;
      EXPECT_EQ(tp.target, target * 16);
      EXPECT_EQ(request.profilePosition, static_cast<float>(target) / kRotation);
      EXPECT_EQ(request.profileVelocity, 0.0f);
      EXPECT_EQ(request.profileAcceleration, 0.0f);
      EXPECT_EQ(tp.position, tp.target);
      EXPECT_EQ(tp.velocity, 0);
      EXPECT_EQ(tp.acceleration, 0);
      // Never past either end of the move, never above the limits.
      EXPECT_LE(seen.maxPosition, std::max(tp.target, kRotation / 4 * 16));
      EXPECT_GE(seen.minPosition, std::min(tp.target, kRotation / 4 * 16));
      EXPECT_LE(seen.maxVelocity, 6553);  // 10 rps per 10 ms step
      EXPECT_GT(seen.peakVelocity, 9.9f);
      // 10 rps² is 65.536 per step per step; braking that is late by up to a
      // tenth of a step takes up to 11/10 of the step.
      EXPECT_LE(seen.maxAcceleration, 73);
    }
  }
}

TEST_F(TrapezoidProfile, ContinuousWrapTakesTheShortWayAroundTheRotation) {
  for (const bool wrap : {true, false}) {
    SCOPED_TRACE(wrap);
    SetContinuousWrap(wrap);
    fw().trapezoid = TrapezoidProfileState{};
    Profile_Reseed();
    // 0.9 rotation below the position.
    ProfileRequest request = Request(-kRotation * 9 / 10, 5.0f, 20.0f, 0.0f);
    const Extremes seen = RunToRest(request, 2000);
    const TrapezoidProfileState& tp = fw().trapezoid;
    if (wrap) {
      EXPECT_EQ(tp.target, 65536 - 3686 * 16);  // 0.1 rotation up
      EXPECT_GE(seen.minPosition, 0);
      EXPECT_NEAR(request.profilePosition, 0.1f, 0.001f);
    } else {
      EXPECT_EQ(tp.target, -3686 * 16);
      EXPECT_LE(seen.maxPosition, 0);
      EXPECT_NEAR(request.profilePosition, -0.9f, 0.001f);
    }
    EXPECT_EQ(tp.smoothPosition, tp.target);
  }
}

TEST_F(TrapezoidProfile, SeedsAreClampedScaledAndWithWrapCutToOneRotation) {
  struct Case {
    int32_t seed;
    int32_t position;
    int32_t wrapped;
  };
  const Case positions[] = {
      {kRotation, 65536, 0},
      {-kRotation / 4, -16384, -16384},
      {kRotation * 5 / 2, 163840, -32768},
      {INT32_MAX, kLimitMax, -16},
      {INT32_MIN, -kLimitMax, 16},
  };
  for (const Case& c : positions) {
    SCOPED_TRACE(c.seed);
    SetContinuousWrap(false);
    EXPECT_EQ(Profile_SeedPosition(c.seed), c.position);
    SetContinuousWrap(true);
    EXPECT_EQ(Profile_SeedPosition(c.seed), c.wrapped);
  }
  // 1/512 rotation per second to 1/65536 rotation per 10 ms, through 16 bits.
  EXPECT_EQ(Profile_SeedVelocity(512), 40 * 16);
  EXPECT_EQ(Profile_SeedVelocity(-512), -40 * 16);
  EXPECT_EQ(Profile_SeedVelocity(12), 0);
  EXPECT_EQ(Profile_SeedVelocity(409600), static_cast<int16_t>(32768) * 16);
  EXPECT_EQ(Profile_SeedVelocity(INT32_MIN), static_cast<int16_t>(-171798691) * 16);

  // A re-seed in motion with smoothing: the raw profile runs ahead by the
  // averaging delay and the target is where it stops.
  SetContinuousWrap(false);
  fw().trapezoid = TrapezoidProfileState{};
  ProfileRequest request = Request(0, 10.0f, 10.0f, 100.0f);
  Update10(request);
  ASSERT_EQ(fw().trapezoid.window, 10);
  fw().trapezoid.seedPosition = kRotation;
  fw().trapezoid.seedVelocity = 512;
  Profile_Reseed();
  const TrapezoidProfileState& tp = fw().trapezoid;
  EXPECT_EQ(tp.smoothPosition, 65536);
  EXPECT_EQ(tp.smoothVelocity, 640);
  EXPECT_EQ(tp.position, 65536 + 9 * 640 / 2);
  EXPECT_EQ(tp.velocity, 640);
  EXPECT_EQ(tp.target, tp.position);
}

TEST_F(TrapezoidProfile, AWindowChangeInMidMotionContinuesFromTheSmoothedState) {
  ProfileRequest request = Request(20 * kRotation, 10.0f, 10.0f, 100.0f);
  Profile_Reseed();
  for (int i = 0; i < 25; ++i) Update10(request);  // accelerating
  const TrapezoidProfileState& tp = fw().trapezoid;
  ASSERT_NE(tp.smoothAcceleration, 0);
  const int32_t position = tp.smoothPosition;
  const int32_t velocity = tp.smoothVelocity;

  request.jerk = 50.0f;  // window 10 -> 20
  Update10(request);
  ASSERT_EQ(tp.window, 20);
  // No jump: the step moves on by about the velocity, which changes by about
  // the acceleration.
  EXPECT_NEAR(tp.smoothPosition - position, velocity, 70);
  EXPECT_NEAR(tp.smoothVelocity, velocity, 70);

  const Extremes seen = RunToRest(request, 5000);
  EXPECT_LE(seen.maxPosition, 20 * kRotation * 16);
  EXPECT_EQ(tp.smoothPosition, 20 * kRotation * 16);
}

TEST_F(TrapezoidProfile, HostileRequestsGiveFiniteOutputs) {
  const float values[] = {kNaN, kInf, -kInf, 1e30f, -3.0f, 0.0f};
  const int32_t targets[] = {INT32_MAX, INT32_MIN};
  for (const bool wrap : {false, true}) {
    SetContinuousWrap(wrap);
    for (const float cruise : values) {
      for (const float acceleration : values) {
        for (const float jerk : values) {
          for (const int32_t target : targets) {
            SCOPED_TRACE(::testing::Message() << wrap << " " << cruise << " " << acceleration << " " << jerk << " "
                                              << target);
            fw().trapezoid = TrapezoidProfileState{};
            fw().trapezoid.seedPosition = target == INT32_MAX ? INT32_MIN : INT32_MAX;
            fw().trapezoid.seedVelocity = target;
            Profile_Reseed();
            ProfileRequest request = Request(target, cruise, acceleration, jerk);
            for (int i = 0; i < 1000; ++i) Update10(request);
            ExpectFiniteOutputs(request);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
