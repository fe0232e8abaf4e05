// The feedback snapshot and setting the position: scaling by the
// sensor-to-mechanism ratio, validity by source, and the position set of each
// source kind with hostile values.
#include <cstdint>
#include <limits>

#include "config_fixture.hpp"
#include "simulators/motor/feedback_sources.hpp"
#include "simulators/motor/sensor_inputs.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

class FeedbackSnapshotTest : public ConfigTest {
 protected:
  // The ratio as the main pass caches it.
  void SetRatio(float ratio) {
    ApplyFloat(ConfigId::Config_SensorToMechanismRatio, ratio);
    Step(fw());
  }
  void SetSource(uint32_t source) { Apply(ConfigId::Config_FeedbackSensorSource, source); }
  FeedbackSnapshot Take(uint32_t* kind = nullptr) {
    FeedbackSnapshot snapshot{};
    const uint32_t k = Firmware_TakeFeedbackSnapshot(snapshot);
    if (kind != nullptr) *kind = k;
    return snapshot;
  }
};

constexpr uint32_t kValid = kFeedbackPositionValid | kFeedbackVelocityValid;

TEST_F(FeedbackSnapshotTest, OwnSensorScaledByTheRatio) {
  SetRatio(10.0f);
  // The rotor sensor at ten rotations (40960), 10 rotations per second (5120
  // through the speed term) and 100 rotations per second squared (400).
  Firmware_SetRotorPosition(20480);
  fw().sensorInputs.rotor.velocity = kDrakmor ? 2048 : 5122;
  fw().sensorInputs.rotor.acceleration = kDrakmor ? 20480 : 400;
  fw().sensorInputs.inputTicks = 0x123456u << 5;
  uint32_t kind = 99;
  FeedbackSnapshot s = Take(&kind);
  EXPECT_EQ(kind, 0u);
  // The singles are exact; the integers go through the truncated scale
  // trunc(65536 / 10) = 6553 and so land just below.
  EXPECT_FLOAT_EQ(s.positionRotations, 1.0f);
  EXPECT_EQ(s.position, 4095);
  EXPECT_FLOAT_EQ(s.velocityRps, 1.0f);
  EXPECT_EQ(s.velocity, 511);
  EXPECT_FLOAT_EQ(s.accelerationRps2, 10.0f);
  EXPECT_EQ(s.acceleration, 39);
  SetRatio(0.5f);
  s = Take();
  EXPECT_EQ(s.position, 81920);
  EXPECT_FLOAT_EQ(s.positionRotations, 20.0f);
  EXPECT_EQ(s.sampleTime, 0x3456);
  EXPECT_EQ(s.flags, kValid | kFeedbackAccelerationValid);

  // A ratio of 0 counts as 1.
  SetRatio(0.0f);
  s = Take();
  EXPECT_FLOAT_EQ(s.positionRotations, 10.0f);
  EXPECT_EQ(s.position, 40960);
}

TEST_F(FeedbackSnapshotTest, SettingThePositionOfTheOwnSensor) {
  SetRatio(1.0f);
  Firmware_SetRotorPosition(500);  // the own sensor at 1000
  EXPECT_EQ(Firmware_SetPosition(2.5f, 2), 0);
  EXPECT_EQ(Firmware_FeedbackPosition(), 10240);
  EXPECT_FLOAT_EQ(Take().positionRotations, 2.5f);
  EXPECT_EQ(fw().feedbackSources.positionSetEvent, 2u);

  // Inverted, the offset counts the other way and the position still lands.
  SetInverted(true);  // the own sensor reads -1000
  Firmware_SetPosition(-1.0f, 1);
  EXPECT_EQ(Firmware_FeedbackPosition(), -4096);
  EXPECT_EQ(fw().feedbackSources.positionSetEvent, 1u);

  // Values beyond any count saturate.
  SetInverted(false);
  Firmware_SetRotorPosition(0);
  for (const float x : {1e30f, -1e30f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    SCOPED_TRACE(x);
    Firmware_SetPosition(x, 2);
    const int32_t p = Firmware_FeedbackPosition();
    if (x != x) {
      EXPECT_EQ(p, 0);
    } else {
      EXPECT_EQ(p, x > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min());
    }
  }
  // Inverted as well, where the saturated offset can be the lowest count,
  // whose negation does not fit 32 bits: the position lands at the end of the
  // range, short of it by at most the own sensor's reading (1000).
  SetInverted(true);
  Firmware_SetRotorPosition(500);
  for (const float x : {1e30f, -1e30f}) {
    SCOPED_TRACE(x);
    Firmware_SetPosition(x, 2);
    const int32_t p = Firmware_FeedbackPosition();
    if (x > 0) {
      EXPECT_GE(p, std::numeric_limits<int32_t>::max() - 1000);
    } else {
      EXPECT_LE(p, std::numeric_limits<int32_t>::min() + 1000);
    }
  }
}

TEST_F(FeedbackSnapshotTest, RemoteSourcesAreNeverSetAndGoInvalidWhenStale) {
  SetRatio(1.0f);
  SetSource(1);  // RemoteEncorix
  FeedbackSources& sources = fw().feedbackSources;
  sources.positionOffset = 7;
  Firmware_SetPosition(2.5f, 2);
  EXPECT_EQ(sources.positionOffset, 7);
  EXPECT_EQ(sources.positionSetEvent, 0u);

  RemoteSample& slot = fw().remoteFrames.feedbackEncorix;
  slot.sample = uint64_t{1} << 61;
  slot.stamp = 4321;
  slot.freshness = 100;
  FeedbackSnapshot s = Take();
  EXPECT_EQ(s.flags, kValid);
  EXPECT_EQ(s.sampleTime, 4321);
  slot.sample = 0;  // no valid bit
  EXPECT_EQ(Take().flags, 0u);
  slot.sample = uint64_t{1} << 61;
  slot.freshness = 0;  // the frames stopped
  EXPECT_EQ(Take().flags, 0u);

  SetSource(2);  // Auklin2 yaw: fresh is enough
  fw().remoteFrames.feedbackAuklin.freshness = 3;
  EXPECT_EQ(Take().flags, kValid);
  SetSource(13);  // folds to Pinnix PWM2
  uint32_t kind = 0;
  EXPECT_EQ(Take(&kind).flags, 0u);
  EXPECT_EQ(kind, 10u);
}

TEST_F(FeedbackSnapshotTest, ASourceThatDoesNotExistOnlyClearsTheValidFlags) {
  const uint32_t sources[] = {17, 31, kDrakmor ? 7u : 17u, kDrakmor ? 8u : 20u};
  for (const uint32_t source : sources) {
    SCOPED_TRACE(source);
    SetSource(source);
    FeedbackSnapshot s{};
    s.position = 55;
    s.flags = kValid | kFeedbackAccelerationValid;
    EXPECT_EQ(Firmware_TakeFeedbackSnapshot(s), source);
    EXPECT_EQ(s.flags, kFeedbackAccelerationValid);
    EXPECT_EQ(s.position, 55);
    EXPECT_EQ(Firmware_FeedbackPosition(), 0);
  }
}

TEST_F(FeedbackSnapshotTest, QuellisQuadratureAndPulseWidthPositions) {
  if constexpr (kDrakmor) GTEST_SKIP() << "no quadrature or pulse-width input";
  SetRatio(2.0f);
  SetSource(7);
  Apply(ConfigId::Config_QuadratureEdgesPerRotation, 1000);
  SensorInputBlock& inputs = fw().sensorInputs;
  Firmware_SetPosition(1.25f, 3);
  EXPECT_EQ(inputs.quadrature.rawPosition, 2500);  // cpr × 2.5 sensor rotations
  EXPECT_EQ(fw().feedbackSources.positionSetEvent, 3u);
  Apply(ConfigId::Config_SensorPhase, 1);
  Firmware_SetPosition(1.25f, 3);
  EXPECT_EQ(inputs.quadrature.rawPosition, -2500);
  Firmware_SetPosition(-3e38f, 3);
  EXPECT_EQ(inputs.quadrature.rawPosition, std::numeric_limits<int32_t>::max());

  SetSource(8);
  Apply(ConfigId::Config_SensorPhase, 0);
  inputs.pulseWidth.rawPosition = 100;
  Firmware_SetPosition(0.5f, 2);  // one sensor rotation: 16384
  EXPECT_EQ(inputs.pulseWidth.offset, 16384 - 100);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
