// The configuration image: where each setting lands and how it is encoded,
// what the value check does to a single, the command ids, the clearing of
// sticky faults, and the getters the control loops use.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "config_fixture.hpp"

namespace qorv::tarvane::simulators::testing {
namespace {

using ConfigImageTest = ConfigTest;

// A setting applied to a zeroed image: the one word it changes and that word's
// value; every other word stays 0.
struct Placement {
  ConfigId id;
  // Singles are passed as their bit pattern through F; integers, flags and ids are passed as plain
  // numbers.
  uint32_t raw;
  int word;
  // The whole word with the field already shifted into place, not the bare field, so a stray bit
  // elsewhere in the same word fails the comparison too.
  uint32_t expected;
};
// Many fields hold the scaled setting less its default, cut to the field's width, so a negative
// difference is masked. A stator limit of 40 A is 400 tenths, less 1200 is -800, kept in 13 bits.
// A forward duty cycle of 0.5 is 512 of 1024, less 1024 is -512, moved to bit 8 and masked with
// 0xFFF00; the shift binds tighter than the mask. Out-of-range inputs show the clamps: a ratio of
// 2000 stores 1000, and remote id 70 stores 62.
const Placement kPlacements[] = {
    {ConfigId::Slot0_kP, F(1.5f), 0, F(1.5f)},
    {ConfigId::Slot1_kS, F(0.5f), 15, 512u << 12},
    {ConfigId::Slot1_kG, F(-1.0f), 14, 0xFFC00},
    {ConfigId::Slot2_kG_Type, 1, 22, 1u << 20},
    {ConfigId::Slot2_kS_Sign, 1, 22, 1u << 22},
    {ConfigId::Slot2_kA, F(-2.0f), 20, F(-2.0f)},
    {ConfigId::Config_ForwardSoftLimitThreshold, F(100.0f), 24, F(100.0f)},
    {ConfigId::Config_ReverseLimitAutosetPosValue, F(-3.0f), 27, F(-3.0f)},
    {ConfigId::Config_SensorToMechanismRatio, F(2000.0f), 28, F(1000.0f)},
    {ConfigId::Config_RotorToSensorRatio, F(-2000.0f), 29, F(-1000.0f)},
    {ConfigId::Config_GlidaraAcceleration, F(-5.0f), 30, 0},
    {ConfigId::Config_GlidaraCruiseVelocity, F(20000.0f), 31, F(9999.0f)},
    {ConfigId::Config_Inverted, 1, 32, 1},
    {ConfigId::Config_NeutralMode, 1, 32, 1u << 3},
    {ConfigId::Config_ReverseLimitAutosetPosEnable, 1, 32, 1u << 7},
    {ConfigId::Config_PeakForwardDC, F(0.5f), 32, I(512 - 1024) << 8 & 0xFFF00},
    {ConfigId::Config_PeakReverseDC, F(-0.5f), 32, I(-512 + 1024) << 20},
    {ConfigId::Config_ForwardLimitSource, 9, 33, 9},
    {ConfigId::Config_ReverseLimitSource, 0x1F, 33, 0xFu << 4},
    {ConfigId::Config_ReverseLimitType, 1, 33, 1u << 9},
    {ConfigId::Config_ForwardLimitEnable, 0, 33, 1u << 10},
    {ConfigId::Config_ForwardLimitRemoteSensorID, 63, 33, 63u << 12},
    {ConfigId::Config_ReverseLimitRemoteSensorID, 5, 33, 5u << 18},
    {ConfigId::Config_BeepOnConfig, 0, 33, 1u << 24},
    {ConfigId::Config_AllowMusicDurDisable, 2, 33, 1u << 25},
    {ConfigId::Config_DifferentialRemoteSensorID, 70, 33, 62u << 26},
    {ConfigId::Config_FeedbackSensorSource, 7, 34, 7},
    {ConfigId::Config_FeedbackRemoteSensorID, 5, 34, 5u << 5},
    {ConfigId::Config_SupplyCurrentLowerLimit, F(100.0f), 34, 60u << 23},
    {ConfigId::Config_SupplyVLowpassTau, F(0.05f), 35, 50},
    {ConfigId::Config_TorqueNeutralDB, F(1.0f), 35, 100u << 8},
    {ConfigId::Config_DutyCycleNeutralDB, F(0.1f), 35, 102u << 16},
    {ConfigId::Config_SupplyCurrentLowerTime, F(1.5f), 35, 50u << 24},
    {ConfigId::Config_VoltageOpenLoopRampPeriod, F(0.5f), 36, 500},
    {ConfigId::Config_VoltageClosedLoopRampPeriod, F(2.0f), 36, 1010u << 10},
    {ConfigId::Config_DifferentialSensorSource, 3, 36, 3u << 22},
    {ConfigId::Config_DifferentialDrakmorSensorID, 9, 36, 9u << 26},
    {ConfigId::Config_StatorCurrentLimit, F(40.0f), 37, I(400 - 1200) & 0x1FFF},
    {ConfigId::Config_SupplyCurrentLimit, F(40.0f), 37, (I(400 - 700) & 0x1FFF) << 13},
    {ConfigId::Config_StatorCurrLimitEn, 0, 37, 1u << 26},
    {ConfigId::Config_SupplyCurrLimitEn, 0, 37, 1u << 27},
    {ConfigId::Config_ForwardSoftLimitEnable, 1, 37, 1u << 28},
    {ConfigId::Config_ReverseSoftLimitEnable, 1, 37, 1u << 29},
    {ConfigId::ContinuousWrap, 1, 37, 1u << 30},
    {ConfigId::Config_TorqueOpenLoopRampPeriod, F(5.0f), 38, 500},
    {ConfigId::Config_DutyCycleOpenLoopRampPeriod, F(1.01f), 38, 1010u << 10},
    {ConfigId::Config_PeakForwardV, F(12.0f), 38, (I(1200 - 1600) & 0xFFF) << 20},
    {ConfigId::Config_PeakReverseV, F(-12.0f), 39, 400},
    {ConfigId::Config_TorqueClosedLoopRampPeriod, F(1.0f), 39, 100u << 12},
    {ConfigId::Config_DutyCycleClosedLoopRampPeriod, F(0.25f), 39, 250u << 22},
    {ConfigId::Config_PeakForTorqCurr, F(100.0f), 40, I(1000 - 8000) & 0x3FFF},
    {ConfigId::Config_PeakRevTorqCurr, F(-100.0f), 40, 7000u << 14},
    {ConfigId::CustomParam0, I(-2), 41, 0xFFFE},
    {ConfigId::CustomParam1, 7, 41, 7u << 16},
    {ConfigId::Config_GlidaraJerk, F(50.0f), 42, F(50.0f)},
    {ConfigId::Config_PeakDiffDC, F(1.0f), 43, I(512 - 1024) & 0xFFF},
    {ConfigId::Config_PeakDiffV, F(16.0f), 43, (I(800 - 1600) & 0xFFF) << 12},
    {ConfigId::Config_VelocityFilterTimeConstant, F(0.05f), 43, 38u << 24},
    {ConfigId::Config_PeakDiffTorqCurr, F(800.0f), 44, I(4000 - 8000) & 0x3FFF},
    {ConfigId::Config_ControlTimesyncFreq, F(100.0f), 44, 10u << 27},
    {ConfigId::Config_GlidaraExpo_kV, F(200.0f), 45, F(100.0f)},
    {ConfigId::Config_GlidaraExpo_kA, F(0.0f), 46, F(0.00001f)},
};

// Applied only when kDrakmor is false. Several raw values are wider than their field and show that
// the excess bits are dropped, not clamped: 0x12345 leaves 0x2345 and 0x10000 leaves 0. The edge
// count is clamped instead, 2000000 to 1000000. Config2627 scales by 128, so -0.5 is -64, or 0xC0
// in 8 bits.
const Placement kQuellisPlacements[] = {
    {ConfigId::Config_ExternalFeedbackSensorSource, 0x21, 34, 1},
    {ConfigId::Config_AbsoluteSensorOffset, F(-0.5f), 34, (I(-1024) & 0xFFF) << 11},
    {ConfigId::Config2619, 0x12345, 47, 0x2345},
    {ConfigId::Config2620, 0x1FF, 47, 0xFFu << 16},
    {ConfigId::Config2621, 3, 47, 3u << 24},
    {ConfigId::Config2622, 0x10000, 47, 0},
    {ConfigId::Config2623, 0xBEEF, 48, 0xBEEF},
    {ConfigId::Config2624, 0x12, 48, 0x12u << 16},
    {ConfigId::Config2625, 2, 48, 2u << 24},
    {ConfigId::Config2626, 1, 48, 1u << 26},
    {ConfigId::Config_QuadratureEdgesPerRotation, 5000, 49, 5000},
    {ConfigId::Config_QuadratureEdgesPerRotation, 2000000, 49, 1000000},
    {ConfigId::Config_SensorPhase, 1, 49, 1u << 20},
    {ConfigId::Config_AbsoluteSensorDiscontinuityPoint, F(0.25f), 49, (I(256 - 512) & 0x7FF) << 21},
    {ConfigId::Config_MotorType, 5, 50, 5},
    {ConfigId::Config_BrushedMotorWiring, 2, 50, 2u << 5},
    {ConfigId::Config2627, F(-0.5f), 50, 0xC0u << 8},
    {ConfigId::Config2628, 7, 50, 7u << 16},
    {ConfigId::Config2633, 1, 50, 1u << 19},
    {ConfigId::Config_AdvancedHallSupport, 3, 50, 3u << 20},
    {ConfigId::Config2629, 1, 50, 1u << 22},
    {ConfigId::Config2630, 2, 50, 2u << 24},
    {ConfigId::Config2631, 3, 50, 3u << 26},
    {ConfigId::Config2632, 1, 50, 1u << 28},
    {ConfigId::Config2634, 2, 50, 2u << 30},
};

// This offset takes the same bits of word 34, from bit 11 up, as Config_AbsoluteSensorOffset does
// in the other build, which is why one getter can serve both.
const Placement kDrakmorPlacements[] = {
    {ConfigId::Config_FeedbackRotorOffset, F(-0.5f), 34, (I(-1024) & 0xFFF) << 11},
};

TEST_F(ConfigImageTest, EachSettingLandsInItsFieldAndNowhereElse) {
  std::vector<Placement> placements(std::begin(kPlacements), std::end(kPlacements));
  // The build decides which table joins the common one, because a firmware ignores the other's ids
  // and their entries would leave the image at 0.
  if constexpr (kDrakmor) {
    placements.insert(placements.end(), std::begin(kDrakmorPlacements), std::end(kDrakmorPlacements));
  } else {
    placements.insert(placements.end(), std::begin(kQuellisPlacements), std::end(kQuellisPlacements));
  }
  for (const Placement& p : placements) {
    SCOPED_TRACE(::testing::Message() << "id " << static_cast<int>(p.id) << " raw 0x" << std::hex << p.raw);
    // Entries share words, word 33 for instance holds ten of them, so bits left by the previous
    // entry would break the whole-word comparison.
    std::memset(Words(), 0, sizeof(ConfigImage));
    EXPECT_EQ(Apply(p.id, p.raw), 0);
    // Going through the full image, not just the expected word, catches a decoder that also writes
    // a neighbouring word.
    for (int w = 0; w < kConfigImageWords; ++w) EXPECT_EQ(Words()[w], w == p.word ? p.expected : 0u) << "word " << w;
  }
}

// The counterpart of the zeroed image: with all bits set, a decoder that clears too much becomes
// visible. The three checks build on one another, as the image is not refilled between them.
TEST_F(ConfigImageTest, ADecoderWritesOnlyItsOwnBits) {
  std::memset(Words(), 0xFF, sizeof(ConfigImage));
  ASSERT_EQ(ApplyFloat(ConfigId::Config_PeakForwardDC, 1.0f), 0);
  // A peak of 1.0 is 1024 less 1024, so the field becomes 0 and bits 8 to 19 are cleared.
  EXPECT_EQ(Words()[32], 0xFFF000FFu);
  ASSERT_EQ(Apply(ConfigId::Config_BeepOnBoot, 1), 0);
  // The flag is stored inverted, so turning it on clears bit 5 and the low byte goes from 0xFF to
  // 0xDF. The forward peak written before must stay as it is.
  EXPECT_EQ(Words()[32], 0xFFF000DFu);
  ASSERT_EQ(Apply(ConfigId::Config_FeedbackRemoteSensorID, 0), 0);
  // Id 0 clears the six bits 5 to 10, which is 0x7E0 taken out of the word.
  EXPECT_EQ(Words()[34], 0xFFFFF81Fu);
}

// The encodings of the telling values, as the field holds them.
TEST_F(ConfigImageTest, EncodingsOfTheTellingValues) {
  struct Case {
    ConfigId id;
    uint32_t raw;
    int word;
    int shift;
    int width;
    // The field after shifting down and masking. A negative value is therefore written as its bit
    // pattern in the field's width, such as 0x9C for -100 in 8 bits.
    uint32_t field;
  };
  // Some traces: a lower time of 2.5 s is 250 hundredths less 100, so 150; 9 s is clamped to the
  // same 150, and 0 s gives -100. A timesync of 250 Hz is a period of 4 ms, while 40 Hz would be
  // 25 ms and is held to 20. An infinite PeakForwardV shows the order of the steps: the value
  // check turns it into 0 V, which stores 0 - 1600; clamping first would have given 16 V and a
  // field of 0.
  const Case cases[] = {
      // Defaults are stored as 0.
      {ConfigId::Config_PeakForwardDC, F(1.0f), 32, 8, 12, 0},
      {ConfigId::Config_PeakReverseDC, F(-1.0f), 32, 20, 12, 0},
      {ConfigId::Config_StatorCurrentLimit, F(120.0f), 37, 0, 13, 0},
      {ConfigId::Config_SupplyCurrentLimit, F(70.0f), 37, 13, 13, 0},
      // Flags that default to on are stored inverted.
      {ConfigId::Config_BeepOnBoot, 1, 32, 5, 1, 0},
      {ConfigId::Config_BeepOnBoot, 0, 32, 5, 1, 1},
      // Remote ids are clamped to 0..62.
      {ConfigId::Config_FeedbackRemoteSensorID, 70, 34, 5, 6, 62},
      {ConfigId::Config_FeedbackRemoteSensorID, I(-3), 34, 5, 6, 0},
      // The timesync frequency becomes a period in ms.
      {ConfigId::Config_ControlTimesyncFreq, F(0.0f), 44, 27, 5, 0},
      {ConfigId::Config_ControlTimesyncFreq, F(40.0f), 44, 27, 5, 20},
      {ConfigId::Config_ControlTimesyncFreq, F(250.0f), 44, 27, 5, 4},
      {ConfigId::Config_ControlTimesyncFreq, F(600.0f), 44, 27, 5, 2},
      {ConfigId::Config_ControlTimesyncFreq, F(-10.0f), 44, 27, 5, 20},
      // Biased and clamped scales.
      {ConfigId::Config_SupplyCurrentLowerTime, F(1.0f), 35, 24, 8, 0},
      {ConfigId::Config_SupplyCurrentLowerTime, F(2.5f), 35, 24, 8, 150},
      {ConfigId::Config_SupplyCurrentLowerTime, F(0.0f), 35, 24, 8, 0x9C},
      {ConfigId::Config_SupplyCurrentLowerTime, F(9.0f), 35, 24, 8, 150},
      {ConfigId::Config_TorqueNeutralDB, F(3.0f), 35, 8, 8, 255},
      {ConfigId::Config_TorqueNeutralDB, F(2.555f), 35, 8, 8, 255},
      {ConfigId::Config_PeakForwardV, F(-20.0f), 38, 20, 12, I(-3200) & 0xFFF},
      {ConfigId::Slot0_kG, F(1000.0f), 6, 0, 20, 511u * 1024},
      {ConfigId::Slot0_kS, F(-0.0009765625f * 1.5f), 7, 12, 20, I(-2) & 0xFFFFF},  // -1.5/1024 rounds away from zero
      // A NaN kP stores 0.0; the value check runs before the clamp.
      {ConfigId::Slot0_kP, 0x7FC00000, 0, 0, 32, 0},
      {ConfigId::Slot0_kP, 0xFF800000, 0, 0, 32, 0},
      {ConfigId::Slot0_kP, F(9.8e-32f), 0, 0, 32, 0},  // below 2^-103
      {ConfigId::Slot0_kP, F(9.9e-32f), 0, 0, 32, F(9.9e-32f)},
      {ConfigId::Config_PeakForwardV, 0x7F800000, 38, 20, 12, I(-1600) & 0xFFF},
      {ConfigId::Config_SensorToMechanismRatio, F(-1e-35f), 28, 0, 32, 0},
      // Flags take the low 16 bits of the raw value, not the single.
      {ConfigId::Config_Inverted, 0x7FC00000, 32, 0, 1, 0},
      {ConfigId::Config_Inverted, 0x00000100, 32, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "id " << static_cast<int>(c.id) << " raw 0x" << std::hex << c.raw);
    std::memset(Words(), 0, sizeof(ConfigImage));
    EXPECT_EQ(Apply(c.id, c.raw), 0);
    // Shifting a 32-bit one by 32 is undefined in C++, so the full-width fields need their own
    // mask.
    const uint32_t mask = c.width == 32 ? 0xFFFFFFFFu : (1u << c.width) - 1;
    EXPECT_EQ((Words()[c.word] >> c.shift) & mask, c.field);
  }
}

// The flags use only the low 16 bits of the raw value; here that would turn 0x10000 into 0 and
// then into the minimum of 1. The value is also taken as signed: -5 gives 1, where an unsigned
// reading would be clamped to 1000000.
TEST_F(ConfigImageTest, QuadratureEdgesTakeAllThirtyTwoBitsOfTheRawValue) {
  if constexpr (kDrakmor) GTEST_SKIP() << "the Drakmor ignores the quadrature settings";
  const struct {
    uint32_t raw;
    uint32_t field;
  } cases[] = {{0, 1}, {4096, 4096}, {I(-5), 1}, {0x10000, 0x10000}, {1000001, 1000000}};
  for (const auto& c : cases) {
    ASSERT_EQ(Apply(ConfigId::Config_QuadratureEdgesPerRotation, c.raw), 0);
    // The count fills the low 20 bits, which reach 1048575 and so hold the maximum of 1000000. Bit
    // 20 above them belongs to the sensor phase.
    EXPECT_EQ(Words()[49] & 0xFFFFF, c.field) << c.raw;
  }
}

// These values are huge but finite, so the value check does not zero them as it does an infinity,
// and they reach the float-to-integer conversion. Converting a single outside the integer's range
// is undefined in C++ unless it is saturated first.
TEST_F(ConfigImageTest, HugeSinglesInTruncatingEncodingsStayDefined) {
  // The saturating conversion keeps these defined (the sanitizers watch).
  for (const float value : {1e38f, -1e38f, 3e38f, -3e38f}) {
    std::memset(Words(), 0, sizeof(ConfigImage));
    EXPECT_EQ(ApplyFloat(ConfigId::Config_AbsoluteSensorDiscontinuityPoint, value), 0);
    EXPECT_EQ(ApplyFloat(ConfigId::Config2627, value), 0);
    EXPECT_EQ(ApplyFloat(ConfigId::Config_VelocityFilterTimeConstant, value), 0);
    // This id is a command that moves the position offset, not a setting in the image, but it
    // converts its value to an integer as well.
    EXPECT_EQ(ApplyFloat(ConfigId::PositionOffset, value), 0);
  }
  if constexpr (!kDrakmor) {
    ApplyFloat(ConfigId::Config_AbsoluteSensorDiscontinuityPoint, 1e38f);
    // The bias is 512, so the result is 2047 - 1024 - 512 = 511. The field is the top 11 bits of
    // the word, so the shift alone isolates it.
    EXPECT_EQ(Words()[49] >> 21, 511u);  // 2147483647 & 2047 = 2047, less 1024, less the bias
    ApplyFloat(ConfigId::Config2627, 3e38f);
    EXPECT_EQ((Words()[50] >> 8) & 0xFF, 0xFFu);  // 2147483647, low 8 bits
  }
}

TEST_F(ConfigImageTest, IdsThisFirmwareDoesNotKnowAreIgnored) {
  // A mixed bit pattern shows stray writes that clear bits as well as those that set them; on a
  // zeroed image a stray 0 would go unnoticed.
  std::memset(Words(), 0xA5, sizeof(ConfigImage));
  const ConfigImage before = fw().stores.imageA.config;
  std::vector<uint16_t> ids = {0, 1234, 2130, 2206, 2700, 65535};
  // Each firmware ignores the other's settings.
  if constexpr (kDrakmor) {
    ids.insert(ids.end(), {2617, 2619, 2627, 2634, 2705, 2707, 2708, 2709, 2878});
  } else {
    ids.push_back(static_cast<uint16_t>(ConfigId::Config_FeedbackRotorOffset));
  }
  // An ignored id still answers 0, so the status does not tell a caller whether the setting was
  // stored.
  for (const uint16_t id : ids) EXPECT_EQ(Apply(id, 0x12345678), 0) << id;
  EXPECT_EQ(std::memcmp(&before, &fw().stores.imageA.config, sizeof before), 0);
}

TEST_F(ConfigImageTest, ClearStickyFaultClearsOneBitAndSavesStoreBOnlyWhenItWasSet) {
  StoreBImage& storeB = fw().stores.imageB;
  storeB.stickyFaults = 0xFFFFFFFFFFFFFFFFull;
  EXPECT_EQ(Apply(10105, 0), 0);  // ClearStickyFault_BridgeShort
  EXPECT_EQ(storeB.stickyFaults, ~(1ull << 24));
  // The sticky faults live in store B, so clearing one has to request a save of that store.
  EXPECT_EQ(fw().stores.b.saveRequest, kSaveRequestB);

  // The request from the first call is still pending and has to be dropped by hand, or the check
  // below could not tell whether the second call raised a new one.
  fw().stores.b.saveRequest = 0;
  EXPECT_EQ(Apply(10105, 0), 0);  // the bit is clear now
  EXPECT_EQ(storeB.stickyFaults, ~(1ull << 24));
  EXPECT_EQ(fw().stores.b.saveRequest, 0);

  // Every id of the table, and ids of the range that clear nothing.
  const struct {
    uint16_t id;
    // The bit does not follow the order of the ids: 10015 clears bit 4, 10102 bit 6 and 10096 bit
    // 8. The mapping has to be looked up and cannot be computed from the id.
    int bit;
  } clears[] = {{10003, 0}, {10015, 4}, {10102, 6}, {10096, 8}, {10063, 18}, {10066, 19}, {10051, 23}, {10123, 29}};
  for (const auto& c : clears) {
    // The faults are refilled for each id, so a single cleared bit can only come from the call
    // under test.
    storeB.stickyFaults = 0xFFFFFFFFFFull;
    Firmware_ClearStickyFault(c.id);
    EXPECT_EQ(storeB.stickyFaults, 0xFFFFFFFFFFull & ~(1ull << c.bit)) << c.id;
  }
  for (const uint16_t id : {10004, 10099, 10118, 10120, 10124}) {
    storeB.stickyFaults = 0xFFFFFFFFFFull;
    fw().stores.b.saveRequest = 0;
    EXPECT_EQ(Apply(id, 0), 0);
    EXPECT_EQ(storeB.stickyFaults, 0xFFFFFFFFFFull) << id;
    EXPECT_EQ(fw().stores.b.saveRequest, 0) << id;
  }
}

TEST_F(ConfigImageTest, ClearStickyFaultsClearsTheFortyBitsAndTheFaultHistory) {
  StoreBImage& storeB = fw().stores.imageB;
  // A nonzero fill separates what the command clears from what it leaves alone in the rest of the
  // store.
  std::memset(&storeB, 0xEE, sizeof storeB);
  EXPECT_EQ(Apply(ConfigId::ClearStickyFaults, 0), 0);
  EXPECT_EQ(storeB.stickyFaults, 0xEEEEEE0000000000ull);  // the upper 24 bits are kept
  // The history's length differs between the two builds, so code that clears it must go by the
  // array's size, not by a fixed count.
  EXPECT_EQ(sizeof storeB.faultHistory, kDrakmor ? 42u : 24u);
  for (const uint8_t byte : storeB.faultHistory) EXPECT_EQ(byte, 0);
  // The spare bytes, the uptime and the trim word must keep the fill; a clear that ran past the
  // history or wiped the whole store would show here.
  for (const uint8_t byte : storeB.spare) EXPECT_EQ(byte, 0xEE);
  EXPECT_EQ(storeB.uptimeSeconds, 0xEEEEEEEEu);
  EXPECT_EQ(storeB.trimWord, 0xEEEEEEEEu);
  EXPECT_EQ(fw().stores.b.saveRequest, kSaveRequestB);
}

TEST_F(ConfigImageTest, PositionCommands) {
  // 1016 sets the position with event 2.
  EXPECT_EQ(ApplyFloat(ConfigId::SetPosition, 2.5f), 0);
  // Positions count 4096 to the rotation: 2.5 × 4096 = 10240.
  EXPECT_EQ(Firmware_FeedbackPosition(), 10240);
  EXPECT_EQ(fw().feedbackSources.positionSetEvent, 2u);
  EXPECT_EQ(Apply(ConfigId::SetPosition, 0x7FC00000), 0);  // NaN is taken as 0
  EXPECT_EQ(Firmware_FeedbackPosition(), 0);

  // 1017 raises the rotor-sensor offset by mechanism rotations × the ratio the
  // main pass cached.
  FeedbackSources& sources = fw().feedbackSources;
  ApplyFloat(ConfigId::Config_SensorToMechanismRatio, 2.0f);
  // The offset command uses the cached ratio, so one pass has to run after the ratio is set; the
  // new value would not be in effect without it.
  Step(fw());
  EXPECT_EQ(ApplyFloat(ConfigId::PositionOffset, 0.25f), 0);
  // 0.25 mechanism rotations × ratio 2 × 4096 = 2048.
  EXPECT_EQ(sources.positionOffset, 2048);
  EXPECT_EQ(sources.positionSetEvent, 2u);
  SetInverted(true);
  ApplyFloat(ConfigId::PositionOffset, 0.125f);
  // Inversion flips the sign of the step, and the step adds to what is there: 2048 - 0.125 × 2 ×
  // 4096 = 1024.
  EXPECT_EQ(sources.positionOffset, 1024);
  ApplyFloat(ConfigId::PositionOffset, -3e38f);  // saturates
  // The inversion is still on, so a huge negative request moves the offset up and it stops at the
  // positive end instead of wrapping round.
  EXPECT_EQ(sources.positionOffset, std::numeric_limits<int32_t>::max());

  // Other sources: 7 and 8 only mark the event, the rest change nothing.
  const struct {
    uint32_t source;
    uint32_t event;
  } cases[] = {{7, 2}, {8, 2}, {1, 0}, {5, 0}, {6, 0}, {14, 0}};
  for (const auto& c : cases) {
    // The reference names the device's own structure, so this assignment clears the offset and
    // event that the previous case left behind.
    sources = FeedbackSources{};
    Apply(ConfigId::Config_FeedbackSensorSource, c.source);
    ApplyFloat(ConfigId::PositionOffset, 1.0f);
    EXPECT_EQ(sources.positionOffset, 0) << c.source;
    EXPECT_EQ(sources.positionSetEvent, c.event) << c.source;
  }
}

TEST_F(ConfigImageTest, StatusFramePeriodAnswers238ForAFrameNoEntryCarries) {
  StatusSchedule& schedule = fw().statusSchedule;
  schedule.count = 2;
  // The schedule is filled by hand; the command looks for an entry with the given frame index and
  // does not add one.
  schedule.entries[0].frameIndex = 223;
  schedule.entries[1].frameIndex = 261;
  // The raw value packs two halves: the period in ms in the upper 16 bits and the frame index in
  // the lower 16.
  EXPECT_EQ(Apply(ConfigId::StatusFramePeriod, 100u << 16 | 261), 0);
  EXPECT_EQ(schedule.entries[1].periodMs, 100);
  EXPECT_EQ(Apply(ConfigId::StatusFramePeriod, 100u << 16 | 9999), 238);
  // Entry 0 was never addressed and the unknown frame must not fall back to it, so its period is
  // still 0.
  EXPECT_EQ(schedule.entries[0].periodMs, 0);
  EXPECT_EQ(schedule.entries[1].periodMs, 100);
}

// The getters the control loops and inputs use.
TEST_F(ConfigImageTest, GettersOfAZeroedImage) {
  // The stored default is 800 A (8000 tenths), but this getter caps what it returns at 327.6 A,
  // and the reverse one at -327.6 A.
  EXPECT_FLOAT_EQ(Config_PeakForwardTorqueCurrent(), 327.6f);
  EXPECT_FLOAT_EQ(Config_PeakReverseTorqueCurrent(), -327.6f);
  EXPECT_FLOAT_EQ(Config_PeakDiffTorqueCurrent(), 655.2f);
  // The default of 2.0 is returned just below it, as 32767/16384.
  EXPECT_EQ(Config_PeakDiffDutyCycle(), 32767.0f / 16384.0f);
  EXPECT_EQ(Config_SensorToMechanismRatio(), 1.0f);
  EXPECT_EQ(Config_RotorToSensorRatio(), 1.0f);
  // Config_Int returns the setting in the field's units with the bias added back, here 1200 tenths
  // of an ampere; Config_Value returns the scaled single.
  EXPECT_EQ(Config_Int(ConfigId::Config_StatorCurrentLimit), 1200);
  EXPECT_EQ(Config_Int(ConfigId::Config_PeakForwardDC), 1024);
  EXPECT_EQ(Config_Int(ConfigId::Config_StatorCurrLimitEn), 1);
  EXPECT_EQ(Config_Value(ConfigId::Config_SupplyCurrLimitEn), 1.0f);
  EXPECT_EQ(Config_Value(ConfigId::Config_PeakReverseV), -16.0f);
  EXPECT_EQ(Config_QuadratureWord(), 0u);
  EXPECT_EQ(Config_AbsoluteSensorOffset(), 0);
}

TEST_F(ConfigImageTest, GettersFollowTheConfiguration) {
  ApplyFloat(ConfigId::Config_PeakForTorqCurr, 100.0f);
  EXPECT_FLOAT_EQ(Config_PeakForwardTorqueCurrent(), 100.0f);
  ApplyFloat(ConfigId::Config_PeakRevTorqCurr, -500.0f);
  EXPECT_FLOAT_EQ(Config_PeakReverseTorqueCurrent(), -327.6f);
  ApplyFloat(ConfigId::Config_PeakDiffTorqCurr, 300.0f);
  EXPECT_FLOAT_EQ(Config_PeakDiffTorqueCurrent(), 300.0f);
  ApplyFloat(ConfigId::Config_PeakDiffTorqCurr, 700.0f);
  EXPECT_FLOAT_EQ(Config_PeakDiffTorqueCurrent(), 655.2f);
  ApplyFloat(ConfigId::Config_PeakDiffDC, 0.5f);
  EXPECT_EQ(Config_PeakDiffDutyCycle(), 0.5f);
  // 2.0 × 512 = 1024, less the bias of 1024 is 0, the same field as in a zeroed image.
  ApplyFloat(ConfigId::Config_PeakDiffDC, 2.0f);  // the field is 0 again
  EXPECT_EQ(Config_PeakDiffDutyCycle(), 32767.0f / 16384.0f);
  ApplyFloat(ConfigId::Config_SensorToMechanismRatio, -12.5f);
  EXPECT_EQ(Config_SensorToMechanismRatio(), -12.5f);
  // Written straight into the word, because applying 1e-35 would already store 0: the value check
  // drops anything this small.
  Words()[29] = F(1e-35f);  // a near-zero ratio from flash reads 1
  EXPECT_EQ(Config_RotorToSensorRatio(), 1.0f);
  ApplyFloat(ConfigId::Config_ControlTimesyncFreq, 100.0f);
  EXPECT_EQ(Config_TimesyncPeriodMs(fw().stores.imageA.config), 10);
  // What is stored is the period, so this id reads back 10 ms and not the 100 Hz that was applied.
  EXPECT_EQ(Config_Int(ConfigId::Config_ControlTimesyncFreq), 10);

  const ConfigId offset = kDrakmor ? ConfigId::Config_FeedbackRotorOffset : ConfigId::Config_AbsoluteSensorOffset;
  ApplyFloat(offset, -0.5f);
  EXPECT_EQ(Config_AbsoluteSensorOffset(), -1024);
  ApplyFloat(offset, 1.0f);  // the largest offset the field holds
  // 1.0 × 2048 = 2048 is one more than a signed 12-bit field can hold, so it is clamped to 2047
  // instead of wrapping to -2048.
  EXPECT_EQ(Config_AbsoluteSensorOffset(), 2047);
  if constexpr (!kDrakmor) {
    Apply(ConfigId::Config_QuadratureEdgesPerRotation, 1000);
    Apply(ConfigId::Config_SensorPhase, 1);
    EXPECT_EQ(Config_QuadratureWord(), 1000u | 1u << 20);
  }
}

// Settings whose encoded range reaches beyond their field's signed range read
// back as the value that was set, not as the wrapped field.
TEST_F(ConfigImageTest, WrappedFieldsReadBackAsTheirSetting) {
  // For 600 A the stator field is 6000 - 1200 = 4800, above the 4095 a signed 13-bit field
  // reaches. Plain sign extension gives -3392 and so -219.2 A; the reader has to add back 8192 to
  // get 600 A. A lower time of 2.28 s is the first step that wraps in 8 bits: 228 - 100 = 128,
  // which reads as -128.
  const struct {
    ConfigId id;
    float value;
  } cases[] = {
      {ConfigId::Config_StatorCurrentLimit, 600.0f},
      {ConfigId::Config_StatorCurrentLimit, 800.0f},
      {ConfigId::Config_SupplyCurrentLimit, 500.0f},
      {ConfigId::Config_SupplyCurrentLowerLimit, 300.0f},
      {ConfigId::Config_SupplyCurrentLowerLimit, 500.0f},
      {ConfigId::Config_SupplyCurrentLowerTime, 2.5f},
      {ConfigId::Config_SupplyCurrentLowerTime, 2.28f},
      {ConfigId::Config_PeakForwardDC, -1.15f},
      {ConfigId::Config_PeakReverseDC, 1.0f},
      {ConfigId::Config_PeakReverseDC, 1.15f},
      {ConfigId::Config_PeakForwardV, -16.0f},
      {ConfigId::Config_PeakReverseV, 16.0f},
      {ConfigId::Config_PeakForTorqCurr, -800.0f},
      {ConfigId::Config_PeakRevTorqCurr, 800.0f},
  };
  for (const auto& c : cases) {
    ApplyFloat(c.id, c.value);
    // The tolerance covers the rounding to a field step: -1.15 × 1024 = -1177.6 is stored as
    // -1178, about 0.0004 off.
    EXPECT_NEAR(ReadFloat(c.id), c.value, 0.0005) << static_cast<int>(c.id);  // within 1/2048
    // The readout by id and the getter of the control loops must undo the wrap identically, so
    // they are compared for equality.
    EXPECT_EQ(Config_Value(c.id), ReadFloat(c.id)) << static_cast<int>(c.id);
  }
  // A field that no value of the range gives reads the nearest end of the range.
  Words()[37] = 8192 - 1300;  // stator limit field -1300: -10 A, or 809.2 A
  EXPECT_FLOAT_EQ(ReadFloat(ConfigId::Config_StatorCurrentLimit), 0.0f);
  Words()[37] = 0x1FFF;  // field -1: 119.9 A
  EXPECT_FLOAT_EQ(ReadFloat(ConfigId::Config_StatorCurrentLimit), 119.9f);
  Words()[35] = 0x000000FFu;  // SupplyVLowpassTau byte 255
  // The byte is 255 ms, beyond the range, so it reads as the upper end of 0.1 s.
  EXPECT_FLOAT_EQ(ReadFloat(ConfigId::Config_SupplyVLowpassTau), 0.1f);
  Words()[35] = 0x9B000000u;  // SupplyCurrentLowerTime byte -101: 2.55 s, beyond the range
  // Taken as signed, the byte gives -101 + 100 = -1 hundredth, or -0.01 s, so the result is the
  // lower end of the range.
  EXPECT_FLOAT_EQ(ReadFloat(ConfigId::Config_SupplyCurrentLowerTime), 0.0f);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
