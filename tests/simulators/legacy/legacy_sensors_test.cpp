// The feedback sensors, the remote sensors and the velocity measurement:
// inputs set by physics name, configuration written with parameter frames or
// into the record, positions read back with parameter 331 at the wire and
// from the status frames.
#include <cstdint>
#include <string>
#include <vector>

#include "legacy_harness.hpp"
#include "simulators/legacy/legacy_config.hpp"
#include "simulators/legacy/legacy_sensors.hpp"

namespace qorv::tarvane::simulators::legacy::testing {
namespace {

constexpr uint32_t kApi81 = Own(0x1445);
constexpr uint32_t kApi7 = Own(0x01C5);
constexpr uint32_t kApi82 = Own(0x1485);

class SensorTest : public LegacyFirmwareTest {
 protected:
  void SetUp() override {
    LegacyFirmwareTest::SetUp();
    d_ = &Boot(5);
    h_ = HandleOf(*d_);
  }

  int32_t Write(uint16_t number, uint8_t ordinal, int32_t value) {
    return ReplyValue(ParameterFrame(*d_, true, number, ordinal, value));
  }
  int32_t ReadParam(uint16_t number, uint8_t ordinal = 0) { return ReplyValue(ParameterFrame(*d_, false, number, ordinal)); }

  // The configuration as a stored record holds it; one tick lets the
  // supervisor take the selected sensor kind.
  void Configure(uint32_t sensorWord, uint32_t configFlags, uint16_t coefficient, uint16_t loop1Coefficient = 0) {
    SetRecordU32(d_->config, kRecordSensorWord, sensorWord);
    SetRecordU32(d_->config, kRecordConfigFlags, configFlags);
    SetRecordU16(d_->config, kRecordSensorCoefficients, coefficient);
    SetRecordU16(d_->config, kRecordSensorCoefficients + 2, loop1Coefficient);
    Step(*d_);
  }

  LegacyDeviceState* d_ = nullptr;
  uint64_t h_ = 0;
};

// Sensor-word fields holding kinds, as the build stores them.
constexpr uint32_t Field(uint32_t kind) { return EncodeSensorKind(kind); }
constexpr uint32_t Kind(uint32_t selected) { return Field(selected) << 24; }
constexpr uint32_t Aux(uint32_t kind) { return Field(kind) << 28; }
constexpr uint32_t Terms(uint32_t a, uint32_t b, uint32_t c, uint32_t e) {
  return Field(a) << 8 | Field(b) << 12 | Field(c) << 16 | Field(e) << 20;
}

// ---- Velocity measurement ----

TEST_F(SensorTest, VelocityIsTheMeanOfTheNewestPeriodPlusWindowSamples) {
  LEGACY_BRISANT_ONLY();
  struct Case {
    const char* what;
    uint8_t period, window;  // record bytes
    int ms;                  // of a step from 0 to 10 after a long 0
    int32_t expected;
  };
  const Case cases[] = {
      {"defaults: 164 samples, constant 10", 0, 0, 164, 10},
      {"P 100 W 64: n 164, step 10 * 82 / 164", 100, 64, 82, 5},
      {"P 100 W 64: step 10 * 41 / 164 truncated", 100, 64, 41, 2},
      {"P 100 W 100: m 64, n 164", 100, 100, 82, 5},
      {"P 1 W 3: m 2, n 3, after 1 ms", 1, 3, 1, 3},
      {"P 1 W 3: m 2, n 3, after 2 ms", 1, 3, 2, 6},
      {"P 1 W 3: constant over n", 1, 3, 3, 10},
      {"P 200: n 201 walks round and counts the newest 37 again", 200, 64, 50, 870 / 201},
      {"P 200: a constant 10 still measures 10", 200, 64, 164, 10},
  };
  for (const Case& c : cases) {
    for (const bool analog : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (analog ? " (analog)" : " (quadrature)"));
      SetUp();
      d_->config.bytes[kRecordVelocityPeriod] = c.period;
      d_->config.bytes[kRecordVelocityWindow] = c.window;
      for (int i = 0; i < 3; ++i) Step(*d_, 164);  // a long 0
      ASSERT_EQ(Set(h_, analog ? "AnalogVel" : "QuadEncVel", 10), 0);
      for (int i = 0; i < c.ms; ++i) Step(*d_);
      if (analog) {
        EXPECT_EQ(Read(h_, "AnalogVel"), c.expected);
      } else {
        SetCurrentDevice(d_);
        EXPECT_EQ(QuadVelocityMeasurement(), c.expected);
      }
    }
  }
}

TEST_F(SensorTest, TheMeasurementReachesTheStatusFramesAndNegativeMeansTruncateTowardZero) {
  LEGACY_BRISANT_ONLY();
  ASSERT_EQ(Set(h_, "QuadEncVel", -10), 0);
  for (int i = 0; i < 82; ++i) Step(*d_);
  SetCurrentDevice(d_);
  EXPECT_EQ(QuadVelocityMeasurement(), -5);
  Step(*d_, 164);
  for (int i = 0; i < 40; ++i) Step(*d_);
  // The api 81 frame of the selected quadrature sensor and the api 82 frame carry the measurement.
  for (const uint32_t id : {kApi81, kApi82}) {
    const std::vector<uint8_t> frame = LastSent(id);
    ASSERT_EQ(frame.size(), 8u);
    EXPECT_EQ(static_cast<int16_t>(frame[3] << 8 | frame[4]), -10);
  }
  ASSERT_EQ(Set(h_, "QuadEncVel", 0), 0);
  Step(*d_);
  SetCurrentDevice(d_);
  EXPECT_EQ(QuadVelocityMeasurement(), -9);  // -1630 / 164 truncated toward zero
}

// ---- The selected and the loop 1 sensor ----

TEST_F(SensorTest, TheSelectedSensorIsInvertedScaledAndSummed) {
  LEGACY_BRISANT_ONLY();
  constexpr uint32_t kPhase = kFlagSensorPhase;
  constexpr uint32_t kInvert = kFlagInvertOutput;
  constexpr uint32_t kNoWrap = kFlagFeedbackNotContinuous;
  struct Case {
    const char* what;
    uint32_t sensorWord, flags;
    uint16_t coefficient;
    int32_t expected;
  };
  // Quadrature 1000, analog 1300, pulse width 5000, emulated accumulator -3233.
  const Case cases[] = {
      {"quadrature", Kind(0), 0, 0, 1000},
      {"sensor phase negates", Kind(0), kPhase, 0, -1000},
      {"output invert negates", Kind(0), kInvert, 0, -1000},
      {"sensor phase and output invert: not negated", Kind(0), kPhase | kInvert, 0, 1000},
      {"coefficient 0x8000 halves", Kind(0), 0, 0x8000, 500},
      {"coefficient of a negated value rounds toward minus infinity", Kind(0), kPhase, 0x8001, -501},
      {"analog", Kind(2), 0, 0, 1300},
      {"analog without wrap: 10 bits", Kind(2), kNoWrap, 0, 1300 & 0x3FF},
      {"pulse width", Kind(8), 0, 0, 5000},
      {"pulse width without wrap: 12 bits", Kind(8), kNoWrap, 0, 5000 & 0xFFF},
      {"sum of terms 0 and 2, then scaled", Kind(9) | Terms(0, 2, 0, 0), 0, 0x4000, 575},
      {"sum negated term by term", Kind(9) | Terms(0, 2, 0, 0), kInvert, 0, -2300},
      {"difference of terms 0 and 2", Kind(10) | Terms(0, 0, 0, 2), 0, 0, -300},
      {"a sum as a term of a sum reads 0", Kind(9) | Terms(9, 0, 0, 0), 0, 0, 1000},
      {"emulated: accumulator / 32, truncating", Kind(15), 0, 0, -101},
      {"tachometer has no position", Kind(4), 0, 0, 0},
      {"kind without a sensor", Kind(3), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    ASSERT_EQ(Set(h_, "QuadEncPos", 1000), 0);
    ASSERT_EQ(Set(h_, "AnalogPos", 1300), 0);
    ASSERT_EQ(Set(h_, "PulseWidthPos", 5000), 0);
    d_->sensorAccumulator = -3233;
    Configure(c.sensorWord, c.flags, c.coefficient);
    EXPECT_EQ(ReadParam(331, 0), c.expected);
    SetCurrentDevice(d_);
    uint32_t flags = 0;
    EXPECT_EQ(SelectedSensorPosition(&flags), c.expected);
    EXPECT_EQ(flags, 0u);
  }
}

TEST_F(SensorTest, TheLoop1SensorIsNeverNegatedAndHasItsOwnCoefficient) {
  LEGACY_BRISANT_ONLY();
  ASSERT_EQ(Set(h_, "QuadEncPos", 1000), 0);
  ASSERT_EQ(Set(h_, "AnalogPos", 300), 0);
  Configure(Kind(0) | Aux(2), kFlagSensorPhase, 0x8000, 0xC000);
  EXPECT_EQ(ReadParam(331, 1), 225);
  EXPECT_EQ(ReadParam(331, 0), -500);
  EXPECT_EQ(ReadParam(331, 2), 0);  // no third sensor
  Configure(Kind(0) | Aux(10) | Terms(0, 0, 0, 2), kFlagSensorPhase | kFlagInvertOutput, 0, 0);
  EXPECT_EQ(ReadParam(331, 1), 700);
  for (int i = 0; i < 200; ++i) Step(*d_);
  const std::vector<uint8_t> api91 = LastSent(Own(0x16C5));
  ASSERT_EQ(api91.size(), 8u);
  EXPECT_EQ(api91[0] << 16 | api91[1] << 8 | api91[2], 700);
  EXPECT_EQ(api91[5] & 0xF, 10);
}

TEST_F(SensorTest, VelocitiesOfEachKind) {
  LEGACY_BRISANT_ONLY();
  struct Case {
    const char* what;
    uint32_t sensorWord, flags;
    uint16_t coefficient;
    int32_t expected;
  };
  // Quadrature and analog measurements 164 and -82 (constant over 164 ms),
  // tachometer 25600 forward, emulated change of 64.
  const Case cases[] = {
      {"quadrature measurement", Kind(0), 0, 0, 164},
      {"analog measurement, negated", Kind(2), kFlagSensorPhase, 0, 82},
      {"tachometer: scaled, never negated", Kind(4), kFlagSensorPhase, 0x8000, 12800},
      {"emulated: change * 100 >> 5", Kind(15), 0, 0, 200},
      {"difference with the tachometer not negated", Kind(10) | Terms(0, 0, 0, 4), kFlagInvertOutput, 0,
       -164 - 25600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Hooks().commandBridge = [](int16_t) {};  // the bridge keeps the direction the test sets
    d_->motorDirection = 1;
    ASSERT_EQ(Set(h_, "QuadEncVel", 164), 0);
    ASSERT_EQ(Set(h_, "AnalogVel", -82), 0);
    Step(*d_, 164);
    Configure(c.sensorWord, c.flags, c.coefficient);
    d_->sensorAccumulatorPrevious = 100;
    d_->sensorAccumulator = 164;
    SetCurrentDevice(d_);
    EXPECT_EQ(SelectedSensorVelocity(nullptr), c.expected);
  }
}

// ---- Setting the selected sensor's position ----

TEST_F(SensorTest, SettingThePositionStoresItThroughInversionAndCoefficient) {
  LEGACY_BRISANT_ONLY();
  struct Case {
    const char* what;
    uint32_t sensorWord, flags;
    uint16_t coefficient;
    bool pulseConnected;
    int32_t value;
    int32_t quad, analog, pulse, accumulator;  // the fields afterwards
    int32_t readBack;                          // parameter 331
  };
  // Before: quadrature 7, analog about 100, pulse width 0, accumulator 0.
  const Case cases[] = {
      {"quadrature, coefficient 0x8000 stores 2000", Kind(0), 0, 0x8000, true, 1000, 2000, -1, 0, 0, 1000},
      {"quadrature, sensor phase stores it negated", Kind(0), kFlagSensorPhase, 0, true, 1000, -1000, -1, 0, 0, 1000},
      {"quadrature, phase and invert", Kind(0), kFlagSensorPhase | kFlagInvertOutput, 0, true, 1000, 1000, -1, 0, 0,
       1000},
      {"through a coefficient only the low 16 bits are kept", Kind(0), 0, 0x8000, true, 20000, -25536, -1, 0, 0,
       -12768},
      {"negative through a coefficient", Kind(0), 0, 0x8000, true, -1000, -2000, -1, 0, 0, -1000},
      {"analog", Kind(2), 0, 0, true, 700, 7, 700, 0, 0, 700},
      {"pulse width", Kind(8), 0, 0, true, 9000, 7, -1, 9000, 0, 9000},
      {"pulse width disconnected: the offset carries it", Kind(8), 0, 0, false, 9000, 7, -1, 0, 0, 9000},
      {"emulated: accumulator = value << 5", Kind(15), 0, 0, true, -100, 7, -1, 0, -3200, -100},
      {"a remote sensor is not set", Kind(11), 0, 0, true, 100, 7, -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    ASSERT_EQ(Set(h_, "QuadEncPos", 7), 0);
    ASSERT_EQ(Set(h_, "PulseWidthConnected", c.pulseConnected ? 1 : 0), 0);
    Configure(c.sensorWord, c.flags, c.coefficient);
    EXPECT_EQ(Write(331, 0, c.value), c.readBack);
    EXPECT_EQ(d_->quadPosition, c.quad);
    if (c.analog >= 0) {
      EXPECT_EQ(d_->analogPosition, c.analog);
    }
    EXPECT_EQ(d_->pulsePosition, c.pulse);
    EXPECT_EQ(d_->sensorAccumulator, c.accumulator);
    EXPECT_EQ(ReadParam(331, 0), c.readBack);
  }
}

TEST_F(SensorTest, TheSetPositionMovesLoop0AndBothGlidaraPositions) {
  LEGACY_BRISANT_ONLY();
  struct Case {
    int32_t value;
    int32_t glidara;
  };
  const Case cases[] = {
      {1000, 16000},
      {-1000, -16000},
      {0x7FFFFFF, 0x7FFFFFF0},
      {0x7FFFFFFF, 0x7FFFFFF0},
      {INT32_MIN, -0x7FFFFFF0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    SetUp();
    EXPECT_EQ(Write(331, 0, c.value), c.value);
    EXPECT_EQ(d_->control.loops[0].lastMeasurement, c.value);
    EXPECT_EQ(d_->glidara.position, c.glidara);
    EXPECT_EQ(d_->glidara.smoothedPosition, c.glidara);
  }
  SetUp();
  EXPECT_EQ(Write(401, 0, 555), 555);
  EXPECT_EQ(ReadParam(331, 0), 555);
}

TEST_F(SensorTest, TheAnalogAndPulsePositionParameters) {
  LEGACY_BRISANT_ONLY();
  SetRecordU32(d_->config, kRecordConfigFlags, 0);
  EXPECT_EQ(Write(400, 0, 5000), 5000);
  EXPECT_EQ(Read(h_, "AnalogPos"), 5000);
  EXPECT_EQ(Write(402, 0, 0x3456), 0x3456);
  EXPECT_EQ(d_->pulseRotations, 3);
  EXPECT_EQ(Read(h_, "PulseWidthPos"), 0x3456);
  // Disconnected, the position stays where it was held and the offset makes up the rest.
  ASSERT_EQ(Set(h_, "PulseWidthConnected", 0), 0);
  EXPECT_EQ(Write(402, 0, -0x1000), -0x1000);
  EXPECT_EQ(d_->pulseRotations, -1);
  EXPECT_EQ(Read(h_, "PulseWidthPos"), 0x3456);
  // Without wrap, only the converter's bits are read.
  SetRecordU32(d_->config, kRecordConfigFlags, kFlagFeedbackNotContinuous);
  EXPECT_EQ(ReadParam(400), 5000 & 0x3FF);
  EXPECT_EQ(ReadParam(402), 0x3456 & 0xFFF);
}

// ---- The pulse-velocity median filter ----

TEST_F(SensorTest, PulseVelocityIsTheMedianOfTheLast33AndSmallMediansReadZero) {
  LEGACY_BRISANT_ONLY();
  struct Run {
    int count;
    double value;
  };
  struct Case {
    const char* what;
    std::vector<Run> pushes;
    double expected;
  };
  const Case cases[] = {
      {"30 zeros, then 5, 1, 9", {{30, 0}, {1, 5}, {1, 1}, {1, 9}}, 0},
      {"17 pushes of 7", {{17, 7}}, 7},
      {"16 pushes of 7: the 17th smallest is still 0", {{16, 7}}, 0},
      {"17 pushes of 2 read 0", {{17, 2}}, 0},
      {"17 pushes of -2 read 0", {{17, -2}}, 0},
      {"17 pushes of 3", {{17, 3}}, 3},
      {"17 pushes of -3", {{17, -3}}, -3},
      {"the ring wraps: 33 of 5, then 16 of -4", {{33, 5}, {16, -4}}, 5},
      {"the ring wraps: 33 of 5, then 17 of -4", {{33, 5}, {17, -4}}, -4},
      {"ascending 1..33: the middle", {{1, 1},  {1, 2},  {1, 3},  {1, 4},  {1, 5},  {1, 6},  {1, 7},
                                      {1, 8},  {1, 9},  {1, 10}, {1, 11}, {1, 12}, {1, 13}, {1, 14},
                                      {1, 15}, {1, 16}, {1, 17}, {1, 18}, {1, 19}, {1, 20}, {1, 21},
                                      {1, 22}, {1, 23}, {1, 24}, {1, 25}, {1, 26}, {1, 27}, {1, 28},
                                      {1, 29}, {1, 30}, {1, 31}, {1, 32}, {1, 33}},
       17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    for (const Run& r : c.pushes) {
      for (int i = 0; i < r.count; ++i) ASSERT_EQ(Set(h_, "PulseWidthVel", r.value), 0);
    }
    EXPECT_EQ(Read(h_, "PulseWidthVel"), c.expected);
  }
}

TEST_F(SensorTest, TheMedianFilterBeforeTheBootNeitherCrashesNorLoops) {
  LEGACY_BRISANT_ONLY();
  const uint64_t h = Create(7);  // zero-filled: every link points at entry 0
  for (int i = 0; i < 40; ++i) ASSERT_EQ(Set(h, "PulseWidthVel", i), 0);
  double value = 0;
  EXPECT_EQ(Get(h, "PulseWidthVel", value), 0);
}

// ---- Remote sensors ----

TEST_F(SensorTest, RemoteSensorFramesDecodeBySourceKind) {
  struct Case {
    const char* what;
    uint8_t source;
    std::vector<uint8_t> payload;
    int32_t position, velocity;
  };
  const Case cases[] = {
      {"1: 24-bit", 1, {0x00, 0x10, 0x00, 0x00, 0x05, 0, 0, 0x00}, 0x1000, 5},
      {"1: b7 bit 4 multiplies the position by 8", 1, {0x00, 0x10, 0x00, 0x00, 0x05, 0, 0, 0x10}, 0x8000, 5},
      {"1: b7 bit 3 the velocity, signed", 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0x08}, -1, -16},
      {"5: b5 bits 7 and 6", 5, {0x80, 0x00, 0x00, 0x01, 0x00, 0xC0, 0, 0}, -0x800000 * 8, 256 * 8},
      {"6: the velocity in b5, b6, b7", 6, {0, 0, 1, 0, 0, 0x1F, 0xFF, 0xE8}, 1, -8},
      {"9: the velocity's high bits", 9, {0, 0, 1, 0, 0, 0x10, 0x00, 0x00}, 1, -0x8000},
      {"2: 24-bit, no velocity", 2, {0x12, 0x34, 0x56, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}, 0x123456, 0},
      {"10: 24-bit", 10, {0xFF, 0x00, 0x00, 0, 0, 0, 0, 0}, -0x10000, 0},
      {"3: 12 bits from b3 and b4", 3, {0, 0, 0, 0x80, 0x1F, 0, 0, 0}, -2047, 0},
      {"11: 12 bits, positive", 11, {0, 0, 0, 0x7F, 0xF0, 0, 0, 0}, 2047, 0},
      {"4: 12 bits from b4 and b5", 4, {0, 0, 0, 0, 0xFF, 0xFF, 0, 0}, -1, 0},
      {"12: 12 bits, positive", 12, {0, 0, 0, 0, 0x07, 0x00, 0, 0}, 0x700, 0},
      {"13: 27 and 19 bits, sign-extended", 13, {0xFF, 0xFF, 0xFF, 0xF0, 0x00, 0x00, 0, 0}, -1, -0x40000},
      {"13: positive", 13, {0x00, 0x00, 0x01, 0x20, 0x01, 0x04, 0, 0}, 9, 0x41},
      {"13: largest", 13, {0x7F, 0xFF, 0xFF, 0xEF, 0xFF, 0xFC, 0, 0}, 0x3FFFFFF, 0x3FFFF},
      {"14: 12 bits from b6 and b7", 14, {0, 0, 0, 0x10, 0x00, 0x00, 0x80, 0x00}, -2048, -0x40000},
      {"0: nothing", 0, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0},
      {"15: nothing", 15, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t position = 12345, velocity = 12345;
    DecodeRemoteSensor(c.source, c.payload.data(), position, velocity);
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(velocity, c.velocity);
  }
}

TEST_F(SensorTest, RemoteSensorBaseIds) {
  const int32_t expected[16] = {-1,         0x02041440, 0x15042200, 0x15042200, 0x15042200, 0x03041440,
                                0x03041480, 0x030414C0, 0x03041500, 0x03041540, 0x02042200, 0x02042200,
                                0x02042200, 0x05041400, 0x05041400, -1};
  for (uint8_t source = 0; source < 16; ++source) {
    SCOPED_TRACE(int{source});
    EXPECT_EQ(RemoteSensorBaseId(source), expected[source]);
  }
  EXPECT_EQ(RemoteSensorBaseId(255), -1);
}

std::vector<int32_t> ListenIdsOf(const _SimApiInterface_t& api, uint64_t handle) {
  std::vector<int32_t> ids;
  EXPECT_EQ(api.GetListenIds(handle, &ids), 0);
  return ids;
}

TEST_F(SensorTest, ConfiguredRemoteSensorsListenToTheirSourcesFrames) {
  struct Case {
    uint8_t source0, device0, source1, device1;
    int32_t id0, id1;
  };
  const Case cases[] = {
      {1, 3, 13, 0x3F, 0x02041443, 0x0504143F},
      {2, 0x45, 0, 9, 0x15042205, -1},  // only the number bits of a device id
      {16, 1, 10, 62, -1, 0x0204223E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.source0});
    SetUp();
    Write(333, 0, c.source0);
    Write(334, 0, c.device0);
    Write(333, 1, c.source1);
    Write(334, 1, c.device1);
    Step(*d_);
    std::vector<int32_t> expected;
    for (const int32_t id : {c.id0, c.id1}) {
      if (id != -1) expected.push_back(id);
    }
    EXPECT_EQ(ListenIdsOf(Api(), h_), expected);
  }
}

TEST_F(SensorTest, AnAbsentRemoteSensorKeepsItsValueAndMarksItsReadsInvalid) {
  Write(333, 0, 1);
  Write(334, 0, 3);
  Write(330, 0, 11);  // the selected sensor is remote sensor 0
  Step(*d_);
  SetCurrentDevice(d_);
  uint32_t flags = 0;
  EXPECT_EQ(SelectedSensorPosition(&flags), 0);
  EXPECT_EQ(flags, 1u);  // no frame yet

  ToDevice(5, 0x02041443, {0x00, 0x10, 0x00, 0x00, 0x05, 0, 0, 0x10});
  Step(*d_);
  EXPECT_EQ(ReadParam(331, 0), 0x8000);
  for (int i = 0; i < 20; ++i) Step(*d_);
  const std::vector<uint8_t> api81 = LastSent(kApi81);
  ASSERT_EQ(api81.size(), 8u);
  EXPECT_EQ(std::vector<uint8_t>(api81.begin(), api81.begin() + 5), (std::vector<uint8_t>{0x00, 0x80, 0x00, 0x00, 0x05}));
  SetCurrentDevice(d_);
  flags = 0;
  EXPECT_EQ(SelectedSensorVelocity(&flags), 5);
  EXPECT_EQ(flags, 0u);

  // 120 ticks after the tick of its last frame the sensor is absent; its value stays.
  ToDevice(5, 0x02041443, {0x00, 0x20, 0x00, 0xFF, 0xFF, 0, 0, 0x00});
  Step(*d_);
  for (int i = 0; i < 119; ++i) Step(*d_);
  SetCurrentDevice(d_);
  flags = 0;
  EXPECT_EQ(SelectedSensorPosition(&flags), 0x2000);
  EXPECT_EQ(flags, 0u);
  Step(*d_);
  SetCurrentDevice(d_);
  flags = 0;
  d_->remoteSensorMissing = 500;
  EXPECT_EQ(SelectedSensorPosition(&flags), 0x2000);
  EXPECT_EQ(flags, 1u);
  EXPECT_EQ(d_->remoteSensorMissing, 0);
  EXPECT_EQ(SelectedSensorVelocity(nullptr), -1);
  // The next good read clears the mark.
  ToDevice(5, 0x02041443, {0x00, 0x30, 0x00, 0, 0, 0, 0, 0});
  Step(*d_);
  SetCurrentDevice(d_);
  flags = 0;
  EXPECT_EQ(SelectedSensorPosition(&flags), 0x3000);
  EXPECT_EQ(flags, 0u);
}

TEST_F(SensorTest, ReadingAnAbsentSelectedRemoteSensorRaisesTheMissingFault) {
  Write(333, 1, 10);
  Write(334, 1, 4);
  Write(330, 0, 12);
  // The api 81 frame reads the selected sensor every 20 ms: with the sensor
  // absent, the fault appears once the grace time after boot has passed.
  for (int i = 0; i < 300; ++i) Step(*d_);
  const std::vector<uint8_t> api7 = LastSent(kApi7);
  ASSERT_EQ(api7.size(), 8u);
  EXPECT_NE(api7[6] & 0x10, 0);  // one of faults 11 to 14
  EXPECT_NE(d_->faults & kFaultRemoteSensorMissing, 0);
  // Once it reports again, the fault clears 120 ticks later.
  for (int i = 0; i < 200; ++i) {
    ToDevice(5, 0x02042204, {0x00, 0x00, 0x2A, 0, 0, 0, 0, 0});
    Step(*d_);
  }
  EXPECT_EQ(d_->faults & kFaultRemoteSensorMissing, 0);
  EXPECT_EQ(ReadParam(331, 0), 0x2A);
}

// ---- The emulated sensor ----

TEST_F(SensorTest, TheEmulatedSensorIgnoresSmallOutputsAfterMoreThan100IdleTicks) {
  struct Case {
    const char* what;
    int idleTicks;
    std::vector<int16_t> outputs;  // one tick each
    int32_t accumulator;
    int32_t start = 0;
  };
  const Case cases[] = {
      {"after 100 idle ticks a small output still counts", 100, {50}, 50},
      {"after 101 idle ticks it does not", 101, {50, -79, 79}, 0},
      {"an output of 80 moves it and restarts the count", 101, {50, 80, 50}, 130},
      {"so does -80", 101, {-80, -30}, -110},
      {"a small non-zero output does not restart the count", 95, {10, 0, 0, 0, 0, 0, 0, 50}, 10},
      {"the accumulator wraps on 32 bits", 0, {80}, INT32_MIN + 69, INT32_MAX - 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Hooks().bridgeDriving = [] { return true; };
    Hooks().commandBridge = [](int16_t) {};  // the bridge keeps the output the test sets
    d_->sensorAccumulator = c.start;
    d_->sensorIdleCount = 0;
    d_->appliedOutput = 0;
    for (int i = 0; i < c.idleTicks; ++i) Step(*d_);
    for (const int16_t output : c.outputs) {
      d_->appliedOutput = output;
      Step(*d_);
    }
    EXPECT_EQ(d_->sensorAccumulator, c.accumulator);
    d_->appliedOutput = 0;
    Configure(Kind(15), 0, 0);
    EXPECT_EQ(ReadParam(331, 0), c.accumulator / 32);
  }
}

}  // namespace
}  // namespace qorv::tarvane::simulators::legacy::testing
