// The feedback sensor readouts: the rotor sensor with its offset and
// inversion, the Quellis quadrature and pulse-width inputs with the sensor
// phase, the remote sensors' samples while fresh, and the differential
// readouts with their snapshot.
#include <cstdint>

#include "config_fixture.hpp"
#include "simulators/motor/firmware_entries.hpp"
#include "simulators/motor/feedback_readouts.hpp"
#include "simulators/motor/feedback_sources.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

// A sample with `value` in bits lo to hi.
constexpr uint64_t Field(int64_t value, int lo, int hi) {
  return (static_cast<uint64_t>(value) & ((uint64_t{1} << (hi - lo + 1)) - 1)) << lo;
}
constexpr uint64_t kEncorixValid = uint64_t{1} << 61;

// Two rotations of the rotor count: 1792 (Quellis) or 2048 (Drakmor) per rotation.
constexpr int32_t kTwoRotations = kDrakmor ? 4096 : 3584;

class FeedbackReadoutsTest : public ConfigTest {
 protected:
  void Source(uint32_t source) { ASSERT_EQ(Apply(ConfigId::Config_FeedbackSensorSource, source), 0); }
  void DiffSource(uint32_t source) { ASSERT_EQ(Apply(ConfigId::Config_DifferentialSensorSource, source), 0); }
  RemoteFrameState& Remote() { return fw().remoteFrames; }
  static void Fill(RemoteSample& slot, uint64_t sample, int16_t freshness, uint16_t stamp = 0) {
    slot.sample = sample;
    slot.freshness = freshness;
    slot.stamp = stamp;
  }
};

TEST_F(FeedbackReadoutsTest, RotorPositionTakesTheOffsetAndTheInversion) {
  fw().sensorInputs.rotor.position = kTwoRotations;
  const struct {
    uint32_t source;
    int32_t offset;
    bool inverted;
    int32_t position;
  } cases[] = {
      {0, 0, false, 8192},   {0, 0, true, -8192},   {0, 100, true, -8292},
      {0, 100, false, 8292},
      {6, 100, false, 8192},  // SyncEncorix: no offset
      {5, 100, false, 8292},  // FusedEncorix, folded to RemoteEncorix
      {1, -100, true, -8092},
      // The Quellis' own sensors take no offset; the Drakmor has none and takes the rotor sensor.
      {7, 100, false, kDrakmor ? 8292 : 8192},
      {8, 100, true, kDrakmor ? -8292 : -8192},
  };
  for (const auto& c : cases) {
    Source(c.source);
    fw().feedbackSources.positionOffset = c.offset;
    SetInverted(c.inverted);
    EXPECT_EQ(Firmware_RotorPosition(), c.position) << c.source << " " << c.offset << " " << c.inverted;
  }
  // The rotor position readout of the value readout and the physics getter.
  SetInverted(false);
  Source(0);
  fw().feedbackSources.positionOffset = 0;
  EXPECT_EQ(Read(2042), 8192u);
  double rotations = 0;
  ASSERT_TRUE(Firmware_GetPhysicsValue("RotorPosition", rotations));
  EXPECT_EQ(rotations, 2.0);

  // The Drakmor adds its configured rotor offset, unsigned by the inversion.
  if constexpr (kDrakmor) {
    ASSERT_EQ(ApplyFloat(ConfigId::Config_FeedbackRotorOffset, -0.5f), 0);  // field -1024
    EXPECT_EQ(Firmware_RotorPosition(), 8192 - 2048);
    SetInverted(true);
    EXPECT_EQ(Firmware_RotorPosition(), -8192 - 2048);
    Source(6);
    EXPECT_EQ(Firmware_RotorPosition(), -8192);
  }
  // Rotor counts at the end of the range stay at the end of the result's range.
  fw().sensorInputs.rotor.position = INT32_MAX;
  Source(0);
  SetInverted(false);
  EXPECT_EQ(Firmware_RotorPosition(), INT32_MAX);
  EXPECT_EQ(Firmware_LocalFeedbackPosition(), INT32_MAX);
}

TEST_F(FeedbackReadoutsTest, RotorSensorVelocityAndAcceleration) {
  Source(0);
  // Quellis: 1/512 and 1/4 units; Drakmor: 1/204.8 for both.
  fw().sensorInputs.rotor.velocity = kDrakmor ? 400 : 1000;
  fw().sensorInputs.rotor.acceleration = kDrakmor ? 512 : 40;
  const int32_t rotorVelocity = 1000;
  const int32_t localVelocity = kDrakmor ? 1000 : 997;  // ((1000 × 819) >> 11) × 10 >> 2
  const int32_t acceleration = kDrakmor ? 10 : 40;      // (512 × 5) >> 8
  for (const bool inverted : {false, true}) {
    SetInverted(inverted);
    const int32_t sign = inverted ? -1 : 1;
    EXPECT_EQ(Firmware_RotorVelocity(), sign * rotorVelocity);
    EXPECT_EQ(Firmware_LocalFeedbackVelocity(), sign * localVelocity);
    EXPECT_EQ(Firmware_LocalFeedbackAcceleration(), sign * acceleration);
  }
  // A readout brings the sticky fault word up to date.
  fw().faults.live = 1u << 2;
  fw().stores.imageB.stickyFaults = 0;
  Firmware_RotorVelocity();
  EXPECT_EQ(fw().stores.imageB.stickyFaults, 1u << 2);
}

TEST_F(FeedbackReadoutsTest, QuadratureAndPulseWidthFollowTheSensorPhase) {
  if constexpr (kDrakmor) GTEST_SKIP() << "the Drakmor has no quadrature or pulse-width input";
  QuadratureInput& quadrature = fw().sensorInputs.quadrature;
  quadrature.rawPosition = 4097;  // edges per rotation 0 count as 4096
  quadrature.rawVelocity = 100;
  quadrature.rawAcceleration = 1000;
  PulseWidthInput& pulseWidth = fw().sensorInputs.pulseWidth;
  pulseWidth.rawPosition = 4100;  // 1025 of 4096
  pulseWidth.rawVelocity = 1638;
  const struct {
    uint32_t phase;
    bool inverted;
    int32_t sign;
  } cases[] = {{0, false, 1}, {1, false, -1}, {0, true, -1}, {1, true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "phase " << c.phase << " inverted " << c.inverted);
    ASSERT_EQ(Apply(ConfigId::Config_SensorPhase, c.phase), 0);
    SetInverted(c.inverted);
    Source(7);
    EXPECT_EQ(Firmware_LocalFeedbackPosition(), c.sign > 0 ? 4096 : -4098);  // lowest bit cleared
    EXPECT_EQ(Firmware_LocalFeedbackVelocity(), 125 * c.sign);
    EXPECT_EQ(Firmware_LocalFeedbackAcceleration(), 9 * c.sign);
    EXPECT_EQ(quadrature.countsPerRotation, 4096u);
    Source(8);
    EXPECT_EQ(Firmware_LocalFeedbackPosition(), c.sign > 0 ? 1024 : -1026);
    EXPECT_EQ(Firmware_LocalFeedbackVelocity(), c.sign > 0 ? 511 : -512);  // ±16380 >> 5
    EXPECT_EQ(Firmware_LocalFeedbackAcceleration(), 0);
  }
}

TEST_F(FeedbackReadoutsTest, RemoteSensorsReadWhileFreshOnly) {
  RemoteFrameState& remote = Remote();
  const uint64_t encorix = kEncorixValid | Field(-5000, 19, 45) | Field(-77, 0, 18);
  const uint64_t auklin = Field(-123456, 5, 27) | Field(-321, 29, 39) | Field(1500, 41, 52);
  const uint64_t pinnix = Field(-654321, 0, 26) | Field(-4321, 27, 45);
  Fill(remote.feedbackEncorix, encorix, 1);
  Fill(remote.feedbackAuklin, auklin, 1);
  Fill(remote.feedbackPinnix, pinnix, 1);
  const struct {
    uint32_t source;
    int32_t position;
    int32_t velocity;
  } fresh[] = {
      {1, -5000, -77},     {5, -5000, -77},     {6, -5000, -77},     {2, -123456, 0}, {3, -321, 0},
      {4, 1500, 0},        {9, -654321, -4321}, {10, -654321, -4321}, {11, -654321, -4321},
      {12, -654321, -4321}, {16, -654321, -4321}, {0, 0, 0},          {7, 0, 0},       {8, 0, 0},
  };
  for (const auto& c : fresh) {
    Source(c.source);
    EXPECT_EQ(Firmware_RemoteFeedbackPosition(), c.position) << c.source;
    EXPECT_EQ(Firmware_RemoteFeedbackVelocity(), c.velocity) << c.source;
  }
  // An Encorix sample without its valid bit reads 0 even while fresh.
  remote.feedbackEncorix.sample = encorix & ~kEncorixValid;
  Source(1);
  EXPECT_EQ(Firmware_RemoteFeedbackPosition(), 0);
  EXPECT_EQ(Firmware_RemoteFeedbackVelocity(), 0);
  // A stale slot reads 0, never its last value.
  remote.feedbackEncorix.sample = encorix;
  for (RemoteSample* slot : {&remote.feedbackEncorix, &remote.feedbackAuklin, &remote.feedbackPinnix}) {
    slot->freshness = 0;
  }
  for (const uint32_t source : {1u, 2u, 3u, 4u, 6u, 9u, 11u}) {
    Source(source);
    EXPECT_EQ(Firmware_RemoteFeedbackPosition(), 0) << source;
    EXPECT_EQ(Firmware_RemoteFeedbackVelocity(), 0) << source;
  }
}

TEST_F(FeedbackReadoutsTest, DifferentialReadoutsAndSnapshot) {
  RemoteFrameState& remote = Remote();
  Fill(remote.diffController, 0, 1, 111);
  remote.diffAveragePosition = 4096;
  remote.diffAverageVelocity = -512;
  remote.diffDifferencePosition = -2048;
  remote.diffDifferenceVelocity = 1024;
  remote.diffDifferenceThird = 8;
  Fill(remote.diffAuklin, Field(-100, 5, 27) | Field(-200, 29, 39) | Field(300, 41, 52), 1, 222);
  Fill(remote.diffEncorix, Field(-7, 19, 45) | Field(9, 0, 18), 1, 333);  // no valid bit needed here
  const struct {
    uint32_t source;
    int32_t averagePosition;
    int32_t averageVelocity;
    int32_t position;
    int32_t velocity;
    int32_t acceleration;
    uint16_t time;
  } cases[] = {
      {1, 4096, -512, -2048, 1024, 8, 111}, {2, 4096, -512, -100, 0, 0, 222}, {3, 4096, -512, -200, 0, 0, 222},
      {4, 4096, -512, 300, 0, 0, 222},      {5, 4096, -512, -7, 9, 0, 333},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    DiffSource(c.source);
    EXPECT_EQ(Firmware_DiffAveragePosition(), c.averagePosition);
    EXPECT_EQ(Firmware_DiffAverageVelocity(), c.averageVelocity);
    EXPECT_EQ(Firmware_DiffDifferencePosition(), c.position);
    EXPECT_EQ(Firmware_DiffDifferenceVelocity(), c.velocity);
    FeedbackSnapshot snapshot{};
    snapshot.flags = 0x100;  // other flags stay
    Firmware_DiffFeedbackSnapshot(snapshot);
    EXPECT_EQ(snapshot.position, c.position);
    EXPECT_EQ(snapshot.velocity, c.velocity);
    EXPECT_EQ(snapshot.acceleration, c.acceleration);
    EXPECT_EQ(snapshot.positionRotations, c.position / 4096.0f);
    EXPECT_EQ(snapshot.velocityRps, c.velocity / 512.0f);
    EXPECT_EQ(snapshot.accelerationRps2, c.acceleration * 0.25f);
    EXPECT_EQ(snapshot.sampleTime, c.time);
    EXPECT_EQ(snapshot.flags, 0x103u | (c.source == 1 ? 0x4u : 0u));
  }

  // Stale slots: nothing but the stamp, and the flags say so.
  for (RemoteSample* slot : {&remote.diffController, &remote.diffAuklin, &remote.diffEncorix}) slot->freshness = 0;
  for (const uint32_t source : {1u, 3u, 5u}) {
    SCOPED_TRACE(source);
    DiffSource(source);
    EXPECT_EQ(Firmware_DiffAveragePosition(), 0);
    EXPECT_EQ(Firmware_DiffDifferencePosition(), 0);
    EXPECT_EQ(Firmware_DiffDifferenceVelocity(), 0);
    FeedbackSnapshot snapshot{};
    snapshot.flags = 0x3;
    snapshot.velocity = 5;
    Firmware_DiffFeedbackSnapshot(snapshot);
    EXPECT_EQ(snapshot.position, 0);
    EXPECT_EQ(snapshot.velocity, 0);
    EXPECT_EQ(snapshot.flags, source == 1 ? 0x4u : 0u);
    EXPECT_EQ(snapshot.sampleTime, source == 1 ? 111 : source == 3 ? 222 : 333);
  }

  // No differential source: both freshness flags cleared, nothing else touched.
  remote.diffController.freshness = 1;
  for (const uint32_t source : {0u, 6u, 15u}) {
    DiffSource(source);
    EXPECT_EQ(Firmware_DiffAveragePosition(), 0) << source;
    EXPECT_EQ(Firmware_DiffDifferencePosition(), 0) << source;
    FeedbackSnapshot snapshot{};
    snapshot.flags = 0x7;
    snapshot.position = 42;
    snapshot.sampleTime = 9;
    Firmware_DiffFeedbackSnapshot(snapshot);
    EXPECT_EQ(snapshot.flags, 0x4u) << source;
    EXPECT_EQ(snapshot.position, 42) << source;
    EXPECT_EQ(snapshot.sampleTime, 9) << source;
  }
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
