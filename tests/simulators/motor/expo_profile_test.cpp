// The exponential profile generator: the parameters it derives, the
// free-running velocity, updates only every tenth millisecond, moves that stop
// exactly on the target within the cruise velocity, the mirrored plan of a
// target behind, continuous wrap, and hostile requests.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "profile_fixture.hpp"
#include "simulators/motor/expo_profile.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

using ExpoProfile = ProfileTest;

// The profile state counts 65536 units per rotation, so one request unit is 16 of the state's
// units.
constexpr int32_t kRotation = 4096;  // request units

// The gains 0.12 and 0.1 equal the defaults, giving a time constant of 0.1 / 0.12 = 0.8333 s. A
// cruise of 0 means no limit, and the trailing zeros are the outputs.
ExpoProfileRequest Request(int32_t target, float cruise, int16_t supplyMv = 12000) {
  return ExpoProfileRequest{target, supplyMv, cruise, 0.12f, 0.1f, 10, 0, 0, 0};
}

// The start cruise step is set separately from the default state. A test that needs a starting
// position or velocity fills the seed fields after this and then calls ExpoProfile_Reseed.
void Fresh(FirmwareInstance& fw) {
  fw.expoProfile = ExpoProfileState{};
  fw.expoProfile.cruiseStep = kExpoStartCruiseStep;
}

// One update (10 ms).
void Update10(ExpoProfileRequest& request) {
  request.steps = 10;
  ExpoProfile_Run(request);
}

TEST_F(ExpoProfile, TheParametersGiveTheCruiseStepAndTheTimeConstants) {
  struct Case {
    float cruise;
    float kV;
    float kA;
    int32_t cruiseStep;
    float effectiveKV;
    float effectiveKA;
  };
  constexpr int32_t kNoLimit = 0x3FFFFFFF;
  // 0x7FFFFFF is the largest value of this form whose product with 16 still fits in 32 bits
  // (2147483632), so the multiplication has to come before the division.
  constexpr int32_t kHighest = 0x7FFFFFF * 16 / 10;
  // The cruise is first cut to whole request units per 100 ms, then scaled by 16 / 10. 10 rps
  // gives 4096 and then 6553; 1 rps gives 409 and then 654, not 655. A negative cruise counts as
  // the highest one, NaN as no limit. Gains that are NaN, zero or negative fall back to the
  // defaults, and others are held between 0.001 (kV) or 0.00001 (kA) and 100.
  const Case cases[] = {
      {0, 0, 0, kNoLimit, 0.12f, 0.1f},
      {10, 0.2f, 0.05f, 6553, 0.2f, 0.05f},
      {1, 0.0001f, 1e-9f, 654, 0.001f, 0.00001f},
      {-1, -1, -1, kHighest, 0.12f, 0.1f},
      {kNaN, kNaN, kNaN, kNoLimit, 0.12f, 0.1f},
      {kInf, kInf, kInf, kHighest, 100.0f, 100.0f},
      {-kInf, -kInf, -kInf, kHighest, 0.12f, 0.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cruise << " " << c.kV << " " << c.kA);
    Fresh(fw());
    ExpoProfileRequest request{0, 12000, c.cruise, c.kV, c.kA, 10, 0, 0, 0};
    ExpoProfile_Run(request);
    const ExpoProfileState& e = fw().expoProfile;
    EXPECT_EQ(e.cruiseStep, c.cruiseStep);
    EXPECT_EQ(e.kV, c.effectiveKV);
    EXPECT_EQ(e.kA, c.effectiveKA);
    EXPECT_FLOAT_EQ(e.tau, c.effectiveKA / c.effectiveKV);
    // One update covers 0.01 s, so the decay is exp(-0.01 / tau). The derived values get a few
    // units of rounding; the gains above must match exactly.
    EXPECT_FLOAT_EQ(e.decay, std::exp(-0.01f * c.effectiveKV / c.effectiveKA));
  }
  // The defaults: tau 0.8333 s, one step decays by exp(-0.012).
  Fresh(fw());
  ExpoProfileRequest defaults{0, 12000, 0, 0, 0, 10, 0, 0, 0};
  ExpoProfile_Run(defaults);
  EXPECT_NEAR(fw().expoProfile.tau, 0.8333f, 0.0001f);
  EXPECT_FLOAT_EQ(fw().expoProfile.decay, std::exp(-0.012f));
}

TEST_F(ExpoProfile, TheVelocityApproachesTheFreeRunningVelocityOfTheSupply) {
  struct Case {
    int16_t supplyMv;
    float freeRunning;  // supply / kV
  };
  // 12 V / 0.12 gives 100 rps. A supply of 0 still yields 1 / 0.12 = 8.33 rps, as if it were 1 V.
  for (const Case c : {Case{12000, 100.0f}, Case{6000, 50.0f}, Case{0, 1.0f / 0.12f}}) {
    SCOPED_TRACE(c.supplyMv);
    Fresh(fw());
    ExpoProfile_Reseed();
    // The target is far enough away that braking cannot begin: 6 s at 100 rps cover at most 600 of
    // the 20000 rotations.
    ExpoProfileRequest request = Request(20000 * kRotation, 0.0f, c.supplyMv);
    float fastest = 0;
    for (int i = 0; i < 600; ++i) {  // 6 s, above 7 time constants
      Update10(request);
      fastest = std::max(fastest, request.profileVelocity);
    }
    EXPECT_LE(fastest, c.freeRunning);
    // The velocity is whole units: it stays where a step's change is below one
    // unit, 1 / (1 - exp(-0.012)) units (0.13 rps) below the free-running velocity.
    EXPECT_GT(request.profileVelocity, c.freeRunning - 0.14f);
  }
}

TEST_F(ExpoProfile, OutputsChangeEveryTenthMillisecondAndATargetAtThePositionRests) {
  fw().expoProfile.seedPosition = 1000;
  ExpoProfile_Reseed();
  ExpoProfileRequest request = Request(5000, 0.0f);
  request.steps = 1;
  // The seed position in rotations. The first nine calls must return exactly this value, since
  // single milliseconds add up across calls until ten are reached.
  float last = 1000.0f / kRotation;
  for (int ms = 1; ms <= 40; ++ms) {
    ExpoProfile_Run(request);
    if (ms % 10 != 0) {
      EXPECT_EQ(request.profilePosition, last) << "ms " << ms;
    } else {
      EXPECT_GT(request.profilePosition, last) << "ms " << ms;
    }
    last = request.profilePosition;
  }

  // A target equal to the position: braking state, no motion.
  Fresh(fw());
  fw().expoProfile.seedPosition = 2048;
  // The profile starts out moving, so the zero velocity expected below shows that resting on the
  // target drops the seeded velocity at once.
  fw().expoProfile.seedVelocity = 512;
  ExpoProfile_Reseed();
  ExpoProfileRequest rest = Request(2048, 0.0f);
  Update10(rest);
  EXPECT_EQ(fw().expoProfile.planState, kExpoBrake);
  EXPECT_EQ(rest.profilePosition, 0.5f);
  EXPECT_EQ(rest.profileVelocity, 0.0f);
  EXPECT_EQ(rest.profileAcceleration, 0.0f);
}

// Runs updates until the profile rests on its target; the positions on the way.
std::vector<int32_t> RunToRest(ExpoProfileRequest& request, float& fastest) {
  const ExpoProfileState& e = Fw().expoProfile;
  std::vector<int32_t> positions;
  fastest = 0;
  // The limit of 30 s ends the loop for a profile that does not come to rest; the callers' checks
  // of the final position then fail.
  for (int i = 0; i < 3000; ++i) {
    Update10(request);
    positions.push_back(e.position);
    fastest = std::max(fastest, std::abs(request.profileVelocity));
    // Position and velocity alone would not do: the braking state shows that the move is finished
    // and not just passing through these values. The resting position is already in the list, so
    // its size also measures the duration.
    if (e.position == e.target && e.velocity == 0 && e.planState == kExpoBrake) break;
  }
  return positions;
}

TEST_F(ExpoProfile, AMoveStopsExactlyOnTheTargetAndABackwardMoveIsItsMirrorImage) {
  for (const float cruise : {20.0f, 0.0f}) {
    SCOPED_TRACE(cruise);
    Fresh(fw());
    ExpoProfile_Reseed();
    ExpoProfileRequest forward = Request(10 * kRotation, cruise);
    float fastest = 0;
    const std::vector<int32_t> ahead = RunToRest(forward, fastest);
    EXPECT_EQ(forward.profilePosition, 10.0f);
    EXPECT_EQ(forward.profileVelocity, 0.0f);
    EXPECT_EQ(forward.profileAcceleration, 0.0f);
    EXPECT_LE(*std::max_element(ahead.begin(), ahead.end()), 10 * 65536);  // never past it
    if (cruise != 0.0f) {
      EXPECT_LE(fastest, cruise);
      // Rounding keeps the top speed slightly below the cruise: 20 rps becomes 13107 units per
      // update, which is 19.9997 rps.
      EXPECT_GT(fastest, cruise * 0.999f);
    } else {
      // Without a limit the same move runs faster than 20 rps, so in the other case it was the
      // cruise that held the speed down.
      EXPECT_GT(fastest, 20.0f);
    }

    Fresh(fw());
    ExpoProfile_Reseed();
    ExpoProfileRequest backward = Request(-10 * kRotation, cruise);
    const std::vector<int32_t> behind = RunToRest(backward, fastest);
    EXPECT_EQ(backward.profilePosition, -10.0f);
    ASSERT_EQ(behind.size(), ahead.size());
    // The match is exact. Rounding negative values downward instead of towards zero would already
    // show up here as a difference of one unit.
    for (size_t i = 0; i < ahead.size(); ++i) ASSERT_EQ(behind[i], -ahead[i]) << "update " << i;
  }
}

TEST_F(ExpoProfile, ContinuousWrapTakesTheShortWayAroundTheRotation) {
  for (const bool wrap : {true, false}) {
    SCOPED_TRACE(wrap);
    SetContinuousWrap(wrap);
    Fresh(fw());
    ExpoProfile_Reseed();
    // Three quarters of a rotation ahead.
    ExpoProfileRequest request = Request(kRotation * 3 / 4, 10.0f);
    float fastest = 0;
    const std::vector<int32_t> positions = RunToRest(request, fastest);
    if (wrap) {
      // 0.75 of a rotation ahead is 0.25 behind, and 0.25 × 65536 = 16384. Without wrap the target
      // stays at 0.75 × 65536 = 49152.
      EXPECT_EQ(fw().expoProfile.target, -16384);
      EXPECT_EQ(request.profilePosition, -0.25f);
      // No position may be above the start, so the whole way is travelled backward and not only
      // the end.
      EXPECT_LE(*std::max_element(positions.begin(), positions.end()), 0);
    } else {
      EXPECT_EQ(fw().expoProfile.target, 49152);
      EXPECT_EQ(request.profilePosition, 0.75f);
      EXPECT_GE(*std::min_element(positions.begin(), positions.end()), 0);
    }
  }
}

TEST_F(ExpoProfile, HostileRequestsGiveFiniteOutputs) {
  // 1e30 is finite but far outside the integer range, so it must be limited before it is
  // converted; such a conversion is undefined in C++.
  const float cruises[] = {kNaN, kInf, -kInf, 1e30f, -3.0f, 0.0f};
  const float gains[] = {kNaN, kInf, -kInf, 1e-30f};
  const int16_t supplies[] = {INT16_MIN, 0, INT16_MAX};
  const int32_t targets[] = {INT32_MAX, INT32_MIN};
  for (const bool wrap : {false, true}) {
    SetContinuousWrap(wrap);
    for (const float cruise : cruises) {
      for (const float kV : gains) {
        for (const float kA : gains) {
          for (const int16_t supply : supplies) {
            for (const int32_t target : targets) {
              SCOPED_TRACE(::testing::Message()
                           << wrap << " " << cruise << " " << kV << " " << kA << " " << supply << " " << target);
              Fresh(fw());
              // The start lies at the opposite end of the range from the target, so their
              // distance, 2^32 - 1, does not fit in 32 signed bits.
              fw().expoProfile.seedPosition = target == INT32_MAX ? INT32_MIN : INT32_MAX;
              fw().expoProfile.seedVelocity = target;
              ExpoProfile_Reseed();
              ExpoProfileRequest request{target, supply, cruise, kV, kA, 10, 0, 0, 0};
              // Ten seconds of updates, so that errors which build up in the state have time to
              // reach the outputs.
              for (int i = 0; i < 1000; ++i) Update10(request);
              ExpectFiniteOutputs(request);
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
