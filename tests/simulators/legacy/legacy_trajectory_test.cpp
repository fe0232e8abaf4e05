// The motion-profile buffer: points streamed in api 5 and api 9 frames, the
// buffer status in the api 88 frame, the advance and interpolation the
// trajectory executor calls, and the active point's report.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "legacy_harness.hpp"
#include "simulators/legacy/legacy_config.hpp"
#include "simulators/legacy/legacy_status.hpp"

namespace qorv::tarvane::simulators::legacy::testing {
namespace {

constexpr uint32_t kPoint0 = Own(0x0145);
constexpr uint32_t kPoint1 = Own(0x0245);
constexpr uint32_t kApi88 = Own(0x1605);
constexpr uint32_t kApi89 = Own(0x1645);
constexpr uint8_t kPairs = 0x04;
constexpr uint8_t kZeroPosition = 0x08;

struct PointSpec {
  uint8_t stream;  // 0 primary, 1 auxiliary
  uint8_t sequence;
  uint8_t options = 0;  // byte 0 bits 0-5
  int32_t position = 0;
  int16_t velocity = 0;
  uint8_t byte1 = 0;
  uint8_t byte2 = 0;
};

std::vector<uint8_t> PointBytes(const PointSpec& p) {
  const auto pos = static_cast<uint32_t>(p.position);
  const auto vel = static_cast<uint16_t>(p.velocity);
  return {static_cast<uint8_t>(p.sequence << 6 | p.options),
          p.byte1,
          p.byte2,
          static_cast<uint8_t>(vel >> 8),
          static_cast<uint8_t>(vel),
          static_cast<uint8_t>(pos >> 16),
          static_cast<uint8_t>(pos >> 8),
          static_cast<uint8_t>(pos)};
}

int32_t S24(const uint8_t* b) {
  return static_cast<int32_t>((uint32_t{b[0]} << 16 | uint32_t{b[1]} << 8 | b[2]) << 8) >> 8;
}

class TrajectoryTest : public LegacyFirmwareTest {
 protected:
  void SetUp() override {
    LegacyFirmwareTest::SetUp();
    d_ = &Boot(5);
  }

  // A point in its frame, and the tick that takes it.
  void Send(const PointSpec& p) {
    const std::vector<uint8_t> bytes = PointBytes(p);
    ASSERT_EQ(Api().FrameToDevice(static_cast<int>(p.stream == 0 ? kPoint0 : kPoint1), 8, bytes.data(), 5), 0);
    Step(*d_);
  }
  // `n` single points (or pairs) continuing the sequence from `next`.
  uint8_t SendMany(int n, uint8_t next, bool pairs) {
    for (int i = 0; i < n; ++i) {
      Send({0, next, static_cast<uint8_t>(pairs ? kPairs : 0), i});
      if (pairs) Send({1, next, 0, -i});
      next = static_cast<uint8_t>(next == 3 ? 1 : next + 1);
    }
    return next;
  }

  // The buffer status word as the api 88 frame carries it (4 bytes, little-endian).
  uint32_t Status(uint32_t word = 0) const {
    SetCurrentDevice(d_);
    uint8_t p[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
                    static_cast<uint8_t>(word >> 24)};
    LegacyHooks().buildTrajectoryStatus(p);
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }
  static uint32_t Count(uint32_t status) { return (status >> 16) & 0xFF; }
  static uint32_t LastSequence(uint32_t status) { return (status >> 13) & 3; }

  void Advance() const {
    SetCurrentDevice(d_);
    LegacyHooks().advanceTrajectoryPoint();
  }
  // As the executor does when the active point has run its duration.
  void AdvanceAfterTheActiveOne() const {
    d_->motionProfileFlags &= ~0x30u;
    Advance();
  }
  void Interpolate(uint8_t n) const {
    SetCurrentDevice(d_);
    LegacyHooks().interpolateTrajectory(n);
  }
  std::vector<uint8_t> Target(uint8_t index, std::vector<uint8_t> record = std::vector<uint8_t>(8)) const {
    SetCurrentDevice(d_);
    LegacyHooks().fillActivePointStatus(record.data(), index);
    return record;
  }
  void BasePeriod(uint8_t ms) { EXPECT_EQ(ReplyValue(ParameterFrame(*d_, true, 120, 0, ms)), ms); }

  LegacyDeviceState* d_ = nullptr;
};

TEST_F(TrajectoryTest, PointsAreTakenInSequenceAndInPairs) {
  struct Case {
    const char* what;
    std::vector<PointSpec> points;
    uint32_t count, lastSequence;
    bool cleared, pairs;
  };
  const Case cases[] = {
      {"1, 2, 2, 3: the second 2 is dropped", {{0, 1}, {0, 2}, {0, 2}, {0, 3}}, 3, 3, false, false},
      {"a first 3 is dropped", {{0, 3}}, 0, 0, false, false},
      {"after 0, a 2 is dropped and a 1 taken", {{0, 1}, {0, 2}, {0, 0}, {0, 2}, {0, 1}}, 1, 1, true, false},
      {"3 is followed by 1", {{0, 1}, {0, 2}, {0, 3}, {0, 1}}, 4, 1, false, false},
      {"an auxiliary point without pairs", {{0, 1}, {1, 2}}, 1, 1, false, false},
      {"a pair waits for the auxiliary point of its sequence",
       {{0, 1, kPairs}, {1, 2}, {1, 1}},
       2,
       1,
       false,
       true},
      {"the auxiliary point may come first", {{1, 1}, {0, 1, kPairs}, {1, 2}, {0, 2, kPairs}}, 4, 2, false, true},
      {"a pair of an unexpected sequence is dropped", {{0, 2, kPairs}, {1, 2}}, 0, 0, false, true},
      {"sequence 0 on the auxiliary stream clears nothing", {{0, 1}, {0, 2}, {1, 0}}, 2, 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    for (const PointSpec& p : c.points) Send(p);
    Step(*d_);
    EXPECT_EQ(d_->trajectory.count, c.count);
    // The api 88 frame that the last point made leave.
    const std::vector<uint8_t> api88 = LastSent(kApi88);
    ASSERT_EQ(api88.size(), 4u);
    const uint32_t status = uint32_t{api88[0]} | uint32_t{api88[1]} << 8 | uint32_t{api88[2]} << 16 |
                            uint32_t{api88[3]} << 24;
    EXPECT_EQ(Count(status), c.count);
    EXPECT_EQ(LastSequence(status), c.lastSequence);
    EXPECT_EQ((status >> 10) & 1, c.pairs ? 1u : 0u);
    EXPECT_EQ((d_->motionProfileFlags & 1) != 0, c.cleared);
  }
}

TEST_F(TrajectoryTest, APointThatWouldOverflowTheRingIsDropped) {
  struct Case {
    int singles;
    bool pair;
    uint32_t count;
  };
  const Case cases[] = {
      {99, true, 99},   // 99 + 2 > 100
      {98, true, 100},  // full
      {99, false, 100},
      {100, false, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.singles) + (c.pair ? " and a pair" : " and one more"));
    SetUp();
    const uint8_t next = SendMany(c.singles, 1, false);
    SendMany(1, next, c.pair);
    const uint32_t status = Status();
    EXPECT_EQ(Count(status), c.count);
    EXPECT_EQ((status >> 15) & 1, c.count >= 100 ? 1u : 0u);
  }
}

TEST_F(TrajectoryTest, AReceivedPointIsReportedAtOnceAndTurnsItsStatusFramesOn) {
  struct Case {
    uint8_t api88, api89;  // periods before, 0 = off
    uint8_t expected88, expected89;
  };
  const Case cases[] = {{0, 0, 50, 160}, {20, 0, 20, 160}, {0, 30, 50, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.api88) + " " + std::to_string(c.api89));
    SetUp();
    if (c.api88 != 0) ParameterFrame(*d_, true, 300, 0, Own(0x1600), c.api88);
    if (c.api89 != 0) ParameterFrame(*d_, true, 300, 0, Own(0x1640), c.api89);
    for (int i = 0; i < 300; ++i) Step(*d_);  // any periodic api 88 frame has left
    Send({0, 1, 0, 1234, 0, 7});
    // Queued within the tick that took the point, it is the first frame the next tick sends.
    ASSERT_EQ(d_->tx.count, 1u);
    EXPECT_EQ(d_->tx.frames[d_->tx.read].arbId, kApi88);
    const size_t before = Sent().size();
    Step(*d_);
    ASSERT_GT(Sent().size(), before);
    EXPECT_EQ(Sent()[before].arbId, kApi88);
    EXPECT_EQ(Sent()[before].data, (std::vector<uint8_t>{0x00, 0x20, 0x01, 0x00}));  // sequence 1, one point
    SetCurrentDevice(d_);
    EXPECT_EQ(StatusFramePeriod(Own(0x1600)), c.expected88);
    EXPECT_EQ(StatusFramePeriod(Own(0x1640)), c.expected89);
  }
}

TEST_F(TrajectoryTest, AdvancingTakesTheNextPointWithItsDuration) {
  struct Case {
    uint8_t byte1, base;
    uint32_t reported;  // status bits 24-31
  };
  const Case cases[] = {{0x05, 10, 15}, {0x85, 10, 15}, {0x7F, 255, 255}, {0x00, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.byte1) + " " + std::to_string(c.base));
    SetUp();
    BasePeriod(c.base);
    Send({0, 1, 0x20, 100, 0, c.byte1});
    Send({0, 2, 0x10, 200});
    Advance();
    EXPECT_EQ(d_->trajectory.duration, (c.byte1 & 0x7F) + c.base);
    const uint32_t status = Status();
    EXPECT_EQ(status >> 24, c.reported);
    EXPECT_EQ(status & 1, 1u);               // a point is active
    EXPECT_EQ((status >> 1) & 3, 2u);        // its byte 0 bits 4-5
    EXPECT_EQ((status >> 3) & 1, static_cast<uint32_t>(c.byte1 >> 7));
    EXPECT_EQ(Count(status), 1u);
    // While a point is active, an advance does nothing.
    Advance();
    EXPECT_EQ(Count(Status()), 1u);
    EXPECT_EQ(S24(Target(0).data()), 100);
    AdvanceAfterTheActiveOne();
    EXPECT_EQ(S24(Target(0).data()), 200);
    EXPECT_EQ(Count(Status()), 0u);
  }
}

TEST_F(TrajectoryTest, AnAdvanceWithTooFewPointsStarvesAndMarksTheUnderrun) {
  Advance();
  uint32_t status = Status();
  EXPECT_EQ((status >> 6) & 3, 3u);  // underrun happened, starved
  EXPECT_EQ(status & 1, 0u);
  EXPECT_EQ(ReplyValue(ParameterFrame(*d_, false, 119, 0)), 1);
  Send({0, 1});
  Advance();
  status = Status();
  EXPECT_EQ(status & 1, 1u);
  EXPECT_EQ((status >> 7) & 1, 0u);  // no longer starved
  EXPECT_EQ((status >> 6) & 1, 1u);  // the underrun stays
  EXPECT_EQ(ReplyValue(ParameterFrame(*d_, true, 119, 0, 0)), 0);
  EXPECT_EQ((Status() >> 6) & 1, 0u);
  // In pair mode one buffered point is too few.
  Send({0, 2});
  Send({0, 3, kPairs});  // waits for its auxiliary point
  EXPECT_EQ(Count(Status()), 1u);
  AdvanceAfterTheActiveOne();
  status = Status();
  EXPECT_EQ((status >> 6) & 3, 3u);
  EXPECT_EQ(status & 1, 0u);
  EXPECT_EQ(Count(status), 1u);
}

TEST_F(TrajectoryTest, APointMayZeroTheSensorPositionWhenItBecomesActive) {
  LEGACY_BRISANT_ONLY();  // a quadrature position
  ASSERT_EQ(Set(HandleOf(*d_), "QuadEncPos", 500), 0);
  Send({0, 1, kZeroPosition, 100});
  Advance();
  EXPECT_EQ(d_->quadPosition, 0);
  EXPECT_EQ(d_->trajectory.active[0][0] & kZeroPosition, 0);
  ASSERT_EQ(Set(HandleOf(*d_), "QuadEncPos", 500), 0);
  Send({0, 2, 0, 100});
  AdvanceAfterTheActiveOne();
  EXPECT_EQ(d_->quadPosition, 500);
}

TEST_F(TrajectoryTest, TheActivePointIsInterpolatedTowardTheNext) {
  struct Case {
    const char* what;
    int32_t p0, p1;
    int16_t v0, v1;
    uint16_t elapsed, duration;
    int32_t position, velocity;
  };
  const Case cases[] = {
      {"halfway from 100 to 301", 100, 301, 0, 0, 5, 10, 200, 0},
      {"halfway from 100 to -101", 100, -101, 0, 0, 5, 10, 0, 0},
      {"velocities, truncated toward zero", 0, 0, 10, -11, 5, 10, 0, 0},
      {"three tenths", -100, 100, -100, 100, 3, 10, -40, -40},
      {"not before the point has run", 100, 301, 7, 9, 0, 10, 100, 7},
      {"at its end", 100, 301, 7, 9, 10, 10, 301, 9},
      {"far apart", -8000000, 8000000, -32768, 32767, 255, 382, 2680628, 10979},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const uint8_t base = c.duration > 127 ? static_cast<uint8_t>(c.duration - 127) : 0;
    BasePeriod(base);
    Send({0, 1, 0, c.p0, c.v0, static_cast<uint8_t>(c.duration - base), 0x5A});
    Send({0, 2, 0, c.p1, c.v1});
    Advance();
    ASSERT_EQ(d_->trajectory.duration, c.duration);
    d_->trajectory.elapsed = c.elapsed;  // the executor's point timer
    Interpolate(1);
    const std::vector<uint8_t> t = Target(0);
    EXPECT_EQ(S24(t.data()), c.position);
    EXPECT_EQ(static_cast<int16_t>(t[3] << 8 | t[4]), c.velocity);
    EXPECT_EQ(t[5], 0x5A);
    EXPECT_EQ(t[7], 0x04);  // valid
  }
}

TEST_F(TrajectoryTest, APairInterpolatesBothStreamsAndWrapsRoundTheRing) {
  BasePeriod(10);
  Send({1, 1, 0, 1000});
  Send({0, 1, kPairs, 100});
  Send({1, 2, 0, 3000});
  Send({0, 2, kPairs, 301});
  Advance();
  d_->trajectory.elapsed = 5;
  Interpolate(1);
  EXPECT_EQ(S24(Target(0).data()), 200);
  EXPECT_EQ(S24(Target(1).data()), 1000);  // only the primary point
  Interpolate(2);
  EXPECT_EQ(S24(Target(1).data()), 2000);
  // The next pair at the ring's last index and its first.
  LegacyTrajectoryBuffer& t = d_->trajectory;
  t.readIndex = 99;
  std::memcpy(t.ring[99], PointBytes({0, 3, 0, 400}).data(), 8);
  std::memcpy(t.ring[0], PointBytes({1, 3, 0, 5000}).data(), 8);
  Interpolate(2);
  EXPECT_EQ(S24(Target(0).data()), 250);
  EXPECT_EQ(S24(Target(1).data()), 3000);
}

TEST_F(TrajectoryTest, TheReportsChangeOnlyTheirOwnBits) {
  // No active point: zeros, not valid; byte 6 and bits 3-5 of byte 7 stay.
  EXPECT_EQ(Target(0, {1, 2, 3, 4, 5, 6, 0x66, 0xFF}), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0x66, 0x38}));
  EXPECT_EQ(Target(1, {1, 2, 3, 4, 5, 6, 0x66, 0x00}), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0x66, 0x00}));
  EXPECT_EQ(Status(0xFFFFFFFFu), 0x00000300u);  // only bits 8 and 9 are not the buffer's
  Send({0, 1, 0, -2, -3, 0, 0x81});
  Send({0, 2, 0, 9});
  Advance();
  EXPECT_EQ(Target(0, {1, 2, 3, 4, 5, 6, 0x66, 0xFF}),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFE, 0xFF, 0xFD, 0x81, 0x66, 0x3C}));
  EXPECT_EQ(Status(0x00000300u) & 0x00FF0301u, 0x00010301u);
}

TEST_F(TrajectoryTest, TheProfileCommandOfTheControlFramesIsReportedAndStopEndsTheActivePoint) {
  constexpr uint32_t kEnable = 0x401BF, kFrameA = Own(0x0085);
  // The first point outlasts the test and is not interpolated, so that the
  // trajectory executor of mode 6 keeps it as it is.
  BasePeriod(250);
  ParameterFrame(*d_, true, 121, 0, 1);
  Send({0, 1, 0, 4321, 12});
  Send({0, 2, 0, 5000});
  Advance();
  const auto control = [&](uint8_t command) {
    ToAll(kEnable, {1, 0, 0, 0, 0, 0, 0, 0});
    ToDevice(5, kFrameA, {0, 0, command, 0, 0, 0x06, 0, 0});  // mode 6
  };
  for (int i = 0; i < 200; ++i) {
    if (i % 40 == 0) control(1);
    Step(*d_);
  }
  const std::vector<uint8_t> api88 = LastSent(kApi88);
  ASSERT_EQ(api88.size(), 4u);
  EXPECT_EQ(api88[0] & 0x31, 0x11);  // profile mode 1, a point active
  const std::vector<uint8_t> api89 = LastSent(kApi89);
  ASSERT_EQ(api89.size(), 8u);
  EXPECT_EQ(S24(api89.data()), 4321);
  EXPECT_EQ(api89[4], 12);
  EXPECT_EQ(api89[7] & 0x04, 0x04);
  control(0);
  Step(*d_);
  EXPECT_EQ(Status() & 0x31, 0u);
  EXPECT_EQ(Target(0)[7] & 0x04, 0);
}

// The trajectory executor of modes 6 and 10: each point becomes loop 0's
// target for its duration, the next follows when it has run out, and an
// empty buffer keeps the last one and marks the underrun.
TEST_F(TrajectoryTest, TheExecutorRunsThePointsThroughTheClosedLoop) {
  constexpr uint32_t kEnable = 0x401BF, kFrameA = Own(0x0085);
  BasePeriod(10);
  ParameterFrame(*d_, true, 121, 0, 1);        // no interpolation
  ParameterFrame(*d_, true, 310, 1, 4194304);  // kP 1.0 in slot 1
  HoldSensorAtZero(*d_);
  Send({0, 1, 0x10, 100, 0, 0, 2});  // slot 1, feed-forward byte 2: 8 * 2 + 7
  Send({0, 2, 0x10, 200});
  Send({0, 3, 0x10, 300});
  const auto control = [&](uint8_t mode, uint8_t command) {
    ToAll(kEnable, {1, 0, 0, 0, 0, 0, 0, 0});
    ToDevice(5, kFrameA, {0, 0, command, 0, 0, mode, 0, 0});
  };
  std::vector<int32_t> targets, outputs;
  for (int ms = 0; ms < 40; ++ms) {
    if (ms % 10 == 0) control(6, 1);
    Step(*d_);
    targets.push_back(d_->control.loops[0].target);
    outputs.push_back(d_->appliedOutput);
  }
  EXPECT_EQ(d_->primarySlot, 1);
  for (int ms = 0; ms < 10; ++ms) EXPECT_EQ(targets[ms], 100) << ms;
  for (int ms = 10; ms < 20; ++ms) EXPECT_EQ(targets[ms], 200) << ms;
  for (int ms = 20; ms < 40; ++ms) EXPECT_EQ(targets[ms], 300) << ms;
  EXPECT_EQ(d_->appliedOutput, 300);
  EXPECT_EQ(outputs[5], 100 + 8 * 2 + 7);  // the first point's feed-forward term
  EXPECT_EQ(outputs[15], 200);
  EXPECT_EQ(Status() & 0xC1, 0xC1u);  // starved, underrun, a point still active

  // Holding (command 2) with a point active keeps driving; stopping (command 0) forces 0.
  d_->motionProfileFlags &= ~0x6u;
  for (int ms = 0; ms < 10; ++ms) {
    if (ms % 10 == 0) control(6, 2);
    Step(*d_);
  }
  EXPECT_EQ(d_->appliedOutput, 300);
  EXPECT_EQ(Status() & 0xC0, 0u);
  control(6, 0);
  Step(*d_);
  EXPECT_EQ(d_->appliedOutput, 0);
  // Mode 10 needs a pair: single points force 0.
  Send({0, 1, 0x10, 100});
  for (int ms = 0; ms < 10; ++ms) {
    if (ms % 10 == 0) control(10, 1);
    Step(*d_);
  }
  EXPECT_EQ(Status() & 0x01, 0x01u);
  EXPECT_EQ(d_->appliedOutput, 0);
}

// The point timer stops at 255 ms, so a point of 200 + 127 ms runs out at
// 255 ms instead of staying active for ever.
TEST_F(TrajectoryTest, APointLongerThanTheTimerRunsOutAt255Ms) {
  constexpr uint32_t kEnable = 0x401BF, kFrameA = Own(0x0085);
  BasePeriod(200);
  ParameterFrame(*d_, true, 121, 0, 1);
  Send({0, 1, 0, 100, 0, 0x7F});
  Send({0, 2, 0, 200, 0, 0x7F});
  std::vector<int32_t> targets;
  for (int ms = 0; ms < 300; ++ms) {
    if (ms % 10 == 0) {
      ToAll(kEnable, {1, 0, 0, 0, 0, 0, 0, 0});
      ToDevice(5, kFrameA, {0, 0, 1, 0, 0, 0x06, 0, 0});
    }
    Step(*d_);
    targets.push_back(d_->control.loops[0].target);
  }
  EXPECT_EQ(d_->trajectory.duration, 327);
  EXPECT_EQ(targets[254], 100);
  EXPECT_EQ(targets[255], 200);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::legacy::testing
