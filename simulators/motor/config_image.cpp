#include "simulators/motor/config_image.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/convert.h"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/main_pass.hpp"
#include "simulators/motor/remote_frames.hpp"

namespace qorv::tarvane::simulators {
namespace {

using Id = ConfigId;
using Enc = ConfigEncoding;

constexpr ConfigField Float(Id id, uint8_t byte, double low = 0, double high = 0) {
  return {id, byte, 0, 32, Enc::kFloat, 0, low, high, 0, 0, kForBoth};
}
constexpr ConfigField Scaled(Id id, uint8_t byte, uint8_t shift, uint8_t width, double scale, double low, double high,
                             int32_t bias = 0, uint8_t variants = kForBoth) {
  return {id, byte, shift, width, Enc::kScaled, scale, low, high, bias, 0, variants};
}
constexpr ConfigField Bits(Id id, uint8_t byte, uint8_t shift, uint8_t width, Enc kind = Enc::kBits,
                           uint8_t variants = kForBoth) {
  return {id, byte, shift, width, kind, 0, 0, 0, 0, 0, variants};
}
constexpr ConfigField QuellisBits(Id id, uint8_t byte, uint8_t shift, uint8_t width, Enc kind = Enc::kBits) {
  return Bits(id, byte, shift, width, kind, kForQuellis);
}

// Every setting of the image, in image order. Two ranges end where their field
// ends, so that no value wraps around in it: Config_TorqueNeutralDB goes up to
// 2.55 A (what its byte holds), the absolute sensor offsets up to 2047/2048 of
// a rotation (1.0 would come back as -1.0).
constexpr ConfigField kFieldsInImageOrder[] = {
    // Closed-loop slot 0.
    Float(Id::Slot0_kP, 0),
    Float(Id::Slot0_kI, 4),
    Float(Id::Slot0_kD, 8),
    Float(Id::Slot0_kV, 12),
    Float(Id::Slot0_kA, 16),
    Scaled(Id::Slot0_kG, 24, 0, 20, 1024, -512, 511),
    Bits(Id::Slot0_kG_Type, 24, 20, 2),
    Bits(Id::Slot0_kS_Sign, 24, 22, 1),
    Scaled(Id::Slot0_kS, 28, 12, 20, 1024, -512, 511),
    // Closed-loop slot 1.
    Float(Id::Slot1_kP, 32),
    Float(Id::Slot1_kI, 36),
    Float(Id::Slot1_kD, 40),
    Float(Id::Slot1_kV, 44),
    Float(Id::Slot1_kA, 48),
    Scaled(Id::Slot1_kG, 56, 0, 20, 1024, -512, 511),
    Bits(Id::Slot1_kG_Type, 56, 20, 2),
    Bits(Id::Slot1_kS_Sign, 56, 22, 1),
    Scaled(Id::Slot1_kS, 60, 12, 20, 1024, -512, 511),
    // Closed-loop slot 2.
    Float(Id::Slot2_kP, 64),
    Float(Id::Slot2_kI, 68),
    Float(Id::Slot2_kD, 72),
    Float(Id::Slot2_kV, 76),
    Float(Id::Slot2_kA, 80),
    Scaled(Id::Slot2_kG, 88, 0, 20, 1024, -512, 511),
    Bits(Id::Slot2_kG_Type, 88, 20, 2),
    Bits(Id::Slot2_kS_Sign, 88, 22, 1),
    Scaled(Id::Slot2_kS, 92, 12, 20, 1024, -512, 511),
    // Words 24 to 51.
    Float(Id::Config_ForwardSoftLimitThreshold, 96),
    Float(Id::Config_ReverseSoftLimitThreshold, 100),
    Float(Id::Config_ForwardLimitAutosetPosValue, 104),
    Float(Id::Config_ReverseLimitAutosetPosValue, 108),
    {Id::Config_SensorToMechanismRatio, 112, 0, 32, Enc::kRatio, 0, -1000, 1000, 0, 1.0f, kForBoth},
    {Id::Config_RotorToSensorRatio, 116, 0, 32, Enc::kRatio, 0, -1000, 1000, 0, 1.0f, kForBoth},
    Float(Id::Config_GlidaraAcceleration, 120, 0, 9999),
    Float(Id::Config_GlidaraCruiseVelocity, 124, 0, 9999),
    Bits(Id::Config_Inverted, 128, 0, 1, Enc::kBool),
    Bits(Id::Config_NeutralMode, 128, 3, 1, Enc::kBool),
    Bits(Id::Config_BeepOnBoot, 128, 5, 1, Enc::kNotBool),
    Bits(Id::Config_ForwardLimitAutosetPosEnable, 128, 6, 1),
    Bits(Id::Config_ReverseLimitAutosetPosEnable, 128, 7, 1),
    Scaled(Id::Config_PeakForwardDC, 128, 8, 12, 1024, -1.15, 1.15, -1024),
    Scaled(Id::Config_PeakReverseDC, 128, 20, 12, 1024, -1.15, 1.15, 1024),
    Bits(Id::Config_ForwardLimitSource, 132, 0, 4),
    Bits(Id::Config_ReverseLimitSource, 132, 4, 4),
    Bits(Id::Config_ForwardLimitType, 132, 8, 1),
    Bits(Id::Config_ReverseLimitType, 132, 9, 1),
    Bits(Id::Config_ForwardLimitEnable, 132, 10, 1, Enc::kNotBool),
    Bits(Id::Config_ReverseLimitEnable, 132, 11, 1, Enc::kNotBool),
    Bits(Id::Config_ForwardLimitRemoteSensorID, 132, 12, 6),
    Bits(Id::Config_ReverseLimitRemoteSensorID, 132, 18, 6),
    Bits(Id::Config_BeepOnConfig, 132, 24, 1, Enc::kNotBool),
    Bits(Id::Config_AllowMusicDurDisable, 132, 25, 1, Enc::kBool),
    Bits(Id::Config_DifferentialRemoteSensorID, 132, 26, 6, Enc::kRemoteId),
    Bits(Id::Config_FeedbackSensorSource, 136, 0, 5),
    Bits(Id::Config_ExternalFeedbackSensorSource, 136, 0, 5),
    Bits(Id::Config_FeedbackRemoteSensorID, 136, 5, 6, Enc::kRemoteId),
    Scaled(Id::Config_AbsoluteSensorOffset, 136, 11, 12, 2048, -1, 2047.0 / 2048, 0, kForQuellis),
    Scaled(Id::Config_FeedbackRotorOffset, 136, 11, 12, 2048, -1, 2047.0 / 2048, 0, kForDrakmor),
    Scaled(Id::Config_SupplyCurrentLowerLimit, 136, 23, 9, 1, 0, 500, -40),
    Scaled(Id::Config_SupplyVLowpassTau, 140, 0, 8, 1000, 0, 0.1),
    Scaled(Id::Config_TorqueNeutralDB, 140, 8, 8, 100, 0, 2.55),
    Scaled(Id::Config_DutyCycleNeutralDB, 140, 16, 8, 1024, 0, 0.24902344),
    Scaled(Id::Config_SupplyCurrentLowerTime, 140, 24, 8, 100, 0, 2.5, -100),
    Scaled(Id::Config_VoltageOpenLoopRampPeriod, 144, 0, 10, 1000, 0, 1.01),
    Scaled(Id::Config_VoltageClosedLoopRampPeriod, 144, 10, 10, 1000, 0, 1.01),
    Bits(Id::Config_DifferentialSensorSource, 144, 22, 4),
    Bits(Id::Config_DifferentialDrakmorSensorID, 144, 26, 6, Enc::kRemoteId),
    Scaled(Id::Config_StatorCurrentLimit, 148, 0, 13, 10, 0, 800, -1200),
    Scaled(Id::Config_SupplyCurrentLimit, 148, 13, 13, 10, 0, 800, -700),
    Bits(Id::Config_StatorCurrLimitEn, 148, 26, 1, Enc::kNotBool),
    Bits(Id::Config_SupplyCurrLimitEn, 148, 27, 1, Enc::kNotBool),
    Bits(Id::Config_ForwardSoftLimitEnable, 148, 28, 1, Enc::kBool),
    Bits(Id::Config_ReverseSoftLimitEnable, 148, 29, 1, Enc::kBool),
    Bits(Id::ContinuousWrap, 148, 30, 1, Enc::kBool),
    Scaled(Id::Config_TorqueOpenLoopRampPeriod, 152, 0, 10, 100, 0, 10.2),
    Scaled(Id::Config_DutyCycleOpenLoopRampPeriod, 152, 10, 10, 1000, 0, 1.01),
    Scaled(Id::Config_PeakForwardV, 152, 20, 12, 100, -16, 16, -1600),
    Scaled(Id::Config_PeakReverseV, 156, 0, 12, 100, -16, 16, 1600),
    Scaled(Id::Config_TorqueClosedLoopRampPeriod, 156, 12, 10, 100, 0, 10.2),
    Scaled(Id::Config_DutyCycleClosedLoopRampPeriod, 156, 22, 10, 1000, 0, 1.01),
    Scaled(Id::Config_PeakForTorqCurr, 160, 0, 14, 10, -800, 800, -8000),
    Scaled(Id::Config_PeakRevTorqCurr, 160, 14, 14, 10, -800, 800, 8000),
    Bits(Id::CustomParam0, 164, 0, 16, Enc::kSignedBits),
    Bits(Id::CustomParam1, 164, 16, 16, Enc::kSignedBits),
    Float(Id::Config_GlidaraJerk, 168, 0, 9999),
    Scaled(Id::Config_PeakDiffDC, 172, 0, 12, 512, 0, 2, -1024),
    Scaled(Id::Config_PeakDiffV, 172, 12, 12, 50, 0, 32, -1600),
    {Id::Config_VelocityFilterTimeConstant, 172, 24, 7, Enc::kVelocityFilter, 0, 0, 1, 0, 0, kForBoth},
    Scaled(Id::Config_PeakDiffTorqCurr, 176, 0, 14, 5, 0, 1600, -8000),
    {Id::Config_ControlTimesyncFreq, 176, 27, 5, Enc::kTimesyncFreq, 0, 0, 0, 0, 0, kForBoth},
    {Id::Config_GlidaraExpo_kV, 180, 0, 32, Enc::kExpoGain, 0, 0.001, 100, 0, 0.12f, kForBoth},
    {Id::Config_GlidaraExpo_kA, 184, 0, 32, Enc::kExpoGain, 0, 0.00001, 100, 0, 0.1f, kForBoth},
    QuellisBits(Id::Config2619, 188, 0, 16),
    QuellisBits(Id::Config2620, 188, 16, 8),
    QuellisBits(Id::Config2621, 188, 24, 2),
    QuellisBits(Id::Config2622, 188, 26, 1, Enc::kBool),
    QuellisBits(Id::Config2623, 192, 0, 16),
    QuellisBits(Id::Config2624, 192, 16, 8),
    QuellisBits(Id::Config2625, 192, 24, 2),
    QuellisBits(Id::Config2626, 192, 26, 1, Enc::kBool),
    {Id::Config_QuadratureEdgesPerRotation, 196, 0, 20, Enc::kEdgesPerRotation, 0, 1, 1000000, 0, 0, kForQuellis},
    QuellisBits(Id::Config_SensorPhase, 196, 20, 1),
    {Id::Config_AbsoluteSensorDiscontinuityPoint, 196, 21, 11, Enc::kDiscontinuityPoint, 0, 0, 0, 0, 0, kForQuellis},
    QuellisBits(Id::Config_MotorType, 200, 0, 5),
    QuellisBits(Id::Config_BrushedMotorWiring, 200, 5, 2),
    {Id::Config2627, 200, 8, 8, Enc::kTimes128, 0, 0, 0, 0, 0, kForQuellis},
    QuellisBits(Id::Config2628, 200, 16, 3),
    QuellisBits(Id::Config2633, 200, 19, 1, Enc::kBool),
    QuellisBits(Id::Config_AdvancedHallSupport, 200, 20, 2),
    QuellisBits(Id::Config2629, 200, 22, 2),
    QuellisBits(Id::Config2630, 200, 24, 2),
    QuellisBits(Id::Config2631, 200, 26, 2),
    QuellisBits(Id::Config2632, 200, 28, 2),
    QuellisBits(Id::Config2634, 200, 30, 2),
};

constexpr size_t kFieldCount = std::size(kFieldsInImageOrder);

constexpr uint8_t kThisVariant = kDrakmor ? kForDrakmor : kForQuellis;

// The table sorted by id, for the lookup.
constexpr std::array<ConfigField, kFieldCount> kFieldsById = [] {
  std::array<ConfigField, kFieldCount> fields{};
  std::copy(std::begin(kFieldsInImageOrder), std::end(kFieldsInImageOrder), fields.begin());
  std::sort(fields.begin(), fields.end(), [](const ConfigField& a, const ConfigField& b) { return a.id < b.id; });
  return fields;
}();

constexpr int64_t RoundForCheck(double x) {
  return x >= 0 ? static_cast<int64_t>(x + 0.5) : -static_cast<int64_t>(-x + 0.5);
}

// Each id once; each field within its word, and within the image of the
// firmware it belongs to; each scaled range no wider than its field, so that
// the readout finds the one value a field holds.
constexpr bool FieldTableIsSound() {
  for (size_t i = 1; i < kFieldCount; ++i) {
    if (!(kFieldsById[i - 1].id < kFieldsById[i].id)) return false;
  }
  for (const ConfigField& f : kFieldsById) {
    if (f.byte % 4 != 0 || f.width == 0 || f.shift + f.width > 32) return false;
    if ((f.variants & kThisVariant) != 0 && f.byte / 4 >= kConfigImageWords) return false;
    if (f.kind == Enc::kScaled) {
      const int64_t codes = RoundForCheck(f.high * f.scale) - RoundForCheck(f.low * f.scale) + 1;
      if (codes > (int64_t{1} << f.width)) return false;
    }
    if (f.kind == Enc::kEdgesPerRotation && f.high >= static_cast<double>(int64_t{1} << f.width)) return false;
  }
  return true;
}
static_assert(FieldTableIsSound());

constexpr uint32_t FieldMask(const ConfigField& f) {
  return f.width == 32 ? 0xFFFFFFFFu : ((uint32_t{1} << f.width) - 1);
}

uint32_t& WordOf(const ConfigField& f) { return Fw().stores.imageA.config.words[f.byte / 4]; }

uint32_t ReadBits(const ConfigField& f) { return (WordOf(f) >> f.shift) & FieldMask(f); }

void WriteBits(const ConfigField& f, uint32_t bits) {
  uint32_t& word = WordOf(f);
  const uint32_t mask = FieldMask(f) << f.shift;
  word = (word & ~mask) | ((bits << f.shift) & mask);
}

int32_t SignExtend(uint32_t bits, uint8_t width) {
  if (width >= 32) return static_cast<int32_t>(bits);
  const uint32_t sign = uint32_t{1} << (width - 1);
  return static_cast<int32_t>((bits ^ sign) - sign);
}

// The raw value as a single, with infinity, NaN and magnitudes below 2^-103
// replaced by 0.
constexpr uint32_t kExponentBits = 0x7F800000;
constexpr uint32_t kMagnitudeBits = 0x7FFFFFFF;
constexpr uint32_t kTinyMagnitude = 0x0C000000;  // 2^-103
float CheckedSingle(uint32_t raw) {
  if ((raw & kExponentBits) == kExponentBits || (raw & kMagnitudeBits) < kTinyMagnitude) return 0.0f;
  return std::bit_cast<float>(raw);
}
bool NearZero(float value) { return (std::bit_cast<uint32_t>(value) & kMagnitudeBits) < kTinyMagnitude; }

// The code range of a scaled field.
int64_t CodeLow(const ConfigField& f) { return static_cast<int64_t>(std::round(f.low * f.scale)); }
int64_t CodeHigh(const ConfigField& f) { return static_cast<int64_t>(std::round(f.high * f.scale)); }

// The code a scaled field holds: the field read signed when the setting's
// codes plus bias reach below 0, the bias taken off; a code the decoder wrapped
// into the field is unwrapped into the setting's range, and a field that no
// value of the range gives reads the nearest end of the range.
int64_t ScaledCode(const ConfigField& f) {
  const uint32_t bits = ReadBits(f);
  const int64_t low = CodeLow(f);
  const int64_t high = CodeHigh(f);
  int64_t code = (low + f.bias < 0) ? SignExtend(bits, f.width) : int64_t{bits};
  code -= f.bias;
  if (code >= low && code <= high) return code;
  const int64_t span = int64_t{1} << f.width;
  if (code + span >= low && code + span <= high) return code + span;
  if (code - span >= low && code - span <= high) return code - span;
  return std::clamp(code, low, high);
}

float ScaledValue(const ConfigField& f) {
  return static_cast<float>(ScaledCode(f)) * static_cast<float>(1.0 / f.scale);
}

// Velocity filter time constant: code = trunc(144.5695 - 20 / (v + 0.1383418) + 0.5).
constexpr double kFilterCodeBase = 144.5695;
constexpr double kFilterNumerator = 20.0;
constexpr double kFilterOffset = 0.1383418;

float FilterTimeConstant(uint32_t code) {
  if (code == 0) return 0.0f;
  return static_cast<float>(-kFilterOffset - kFilterNumerator / (static_cast<double>(code) - kFilterCodeBase));
}

constexpr int32_t kDefaultEdgesPerRotation = 4096;
constexpr int32_t kDiscontinuityBias = 512;
constexpr int32_t kRemoteIdMax = 62;

// The stored bits of a setting for an element's raw value.
uint32_t Encode(const ConfigField& f, uint32_t raw) {
  const float single = CheckedSingle(raw);
  const uint16_t low16 = static_cast<uint16_t>(raw);
  switch (f.kind) {
    case Enc::kFloat: {
      float v = single;
      if (f.low < f.high) v = static_cast<float>(std::clamp(static_cast<double>(v), f.low, f.high));
      return std::bit_cast<uint32_t>(v);
    }
    case Enc::kRatio:
      return std::bit_cast<uint32_t>(static_cast<float>(std::clamp(static_cast<double>(single), f.low, f.high)));
    case Enc::kExpoGain:
      return std::bit_cast<uint32_t>(
          static_cast<float>(std::max(std::min(static_cast<double>(single), f.high), f.low)));
    case Enc::kScaled: {
      const double clamped = std::clamp(static_cast<double>(single), f.low, f.high);
      return static_cast<uint32_t>(static_cast<int64_t>(std::round(clamped * f.scale)) + f.bias);
    }
    case Enc::kBool:
      return low16 != 0 ? 1 : 0;
    case Enc::kNotBool:
      return low16 != 0 ? 0 : 1;
    case Enc::kBits:
    case Enc::kSignedBits:
      return raw;
    case Enc::kRemoteId:
      return static_cast<uint32_t>(std::clamp<int32_t>(static_cast<int16_t>(low16), 0, kRemoteIdMax));
    case Enc::kEdgesPerRotation:
      return static_cast<uint32_t>(
          std::clamp<int64_t>(static_cast<int32_t>(raw), static_cast<int64_t>(f.low), static_cast<int64_t>(f.high)));
    case Enc::kTimesyncFreq:
      // The period in ms: 0 for 0 Hz, 20 up to 50 Hz, 2 from 500 Hz.
      if (single == 0.0f) return 0;
      if (single <= 50.0f) return 20;
      if (single >= 500.0f) return 2;
      return static_cast<uint32_t>(1000.0f / single);
    case Enc::kVelocityFilter: {
      const double v = std::clamp(static_cast<double>(single), 0.0, 1.0);
      if (v == 0.0) return 0;
      return static_cast<uint32_t>(kFilterCodeBase - kFilterNumerator / (v + kFilterOffset) + 0.5);
    }
    case Enc::kDiscontinuityPoint: {
      // 1/1024 rotation within one rotation, modulo 2048 then folded to 0..1024.
      int32_t a = SaturateTrunc<int32_t>(std::ceil(static_cast<double>(single) * 1024.0)) & 0x7FF;
      if (a > 1024) a -= 1024;
      return static_cast<uint32_t>(a - kDiscontinuityBias);
    }
    case Enc::kTimes128:
      return static_cast<uint32_t>(SaturateTrunc<int32_t>(static_cast<double>(single) * 128.0));
  }
  return 0;
}

// A setting's value as the readout reports it: an integer, or a single's bits.
uint32_t ReadBack(const ConfigField& f) {
  const uint32_t bits = ReadBits(f);
  switch (f.kind) {
    case Enc::kFloat:
      return bits;
    case Enc::kRatio:
      return NearZero(std::bit_cast<float>(bits)) ? std::bit_cast<uint32_t>(f.zeroReads) : bits;
    case Enc::kExpoGain:
      return std::bit_cast<float>(bits) == 0.0f ? std::bit_cast<uint32_t>(f.zeroReads) : bits;
    case Enc::kScaled:
      return std::bit_cast<uint32_t>(ScaledValue(f));
    case Enc::kNotBool:
      return bits ^ 1;
    case Enc::kBool:
    case Enc::kBits:
    case Enc::kRemoteId:
      return bits;
    case Enc::kSignedBits:
      return static_cast<uint32_t>(SignExtend(bits, f.width));
    case Enc::kEdgesPerRotation:
      return bits == 0 ? kDefaultEdgesPerRotation : bits;
    case Enc::kTimesyncFreq:
      return std::bit_cast<uint32_t>(bits == 0 ? 0.0f : 1000.0f / static_cast<float>(bits));
    case Enc::kVelocityFilter:
      return std::bit_cast<uint32_t>(FilterTimeConstant(bits));
    case Enc::kDiscontinuityPoint:
      return std::bit_cast<uint32_t>(static_cast<float>((SignExtend(bits, f.width) + kDiscontinuityBias) * 4) /
                                     4096.0f);
    case Enc::kTimes128:
      return std::bit_cast<uint32_t>(static_cast<float>(SignExtend(bits, f.width)) / 128.0f);
  }
  return 0;
}

}  // namespace

bool Config_ReadsSingle(ConfigEncoding kind) {
  switch (kind) {
    case Enc::kFloat:
    case Enc::kRatio:
    case Enc::kExpoGain:
    case Enc::kScaled:
    case Enc::kTimesyncFreq:
    case Enc::kVelocityFilter:
    case Enc::kDiscontinuityPoint:
    case Enc::kTimes128:
      return true;
    default:
      return false;
  }
}

namespace {

// The bit of the sticky-fault word that each ClearStickyFault_ id clears.
struct StickyClear {
  uint16_t id;
  uint8_t bit;
};
constexpr StickyClear kStickyClears[] = {
    {10003, 0},  {10006, 1},  {10009, 2},  {10012, 3},  {10015, 4},  {10102, 6},  {10096, 8},
    {10093, 9},  {10090, 10}, {10087, 11}, {10084, 12}, {10081, 13}, {10078, 14}, {10075, 15},
    {10072, 16}, {10069, 17}, {10063, 18}, {10066, 19}, {10060, 20}, {10057, 21}, {10054, 22},
    {10051, 23}, {10105, 24}, {10108, 25}, {10111, 26}, {10114, 27}, {10117, 28}, {10123, 29},
};
constexpr uint16_t kFirstStickyClearId = 10003;
constexpr uint16_t kLastStickyClearId = 10123;
constexpr uint64_t kStickyBits = (uint64_t{1} << 40) - 1;

constexpr uint8_t kStatusNoScheduleEntry = 238;
// Position-set event of the configuration's position commands.
constexpr uint32_t kConfigPositionEvent = 2;

void ClearAllStickyFaults() {
  StoreBImage& store = Fw().stores.imageB;
  store.stickyFaults &= ~kStickyBits;
  std::memset(store.faultHistory, 0, sizeof store.faultHistory);
  Fw().stores.b.saveRequest = kSaveRequestB;
}

// Id 1017: moves the rotor-sensor position by a number of mechanism rotations.
void RaisePositionOffset(float rotations) {
  FeedbackSources& sources = Fw().feedbackSources;
  const uint32_t kind = Firmware_FeedbackSourceKind();
  if (kind == 0) {
    int32_t delta = SaturateTrunc<int32_t>(static_cast<double>(rotations) *
                                           static_cast<double>(Firmware_CachedMechanismRatio()) * 4096.0);
    if (Firmware_EffectiveInversion()) delta = SaturateInt<int32_t>(-int64_t{delta});
    sources.positionOffset = SaturateInt<int32_t>(int64_t{sources.positionOffset} + delta);
    sources.positionSetEvent = kConfigPositionEvent;
  } else if (kind == 7 || kind == 8) {
    sources.positionSetEvent = kConfigPositionEvent;
  }
}

}  // namespace

const ConfigField* Config_FindField(uint16_t id) {
  const auto it = std::lower_bound(kFieldsById.begin(), kFieldsById.end(), id, [](const ConfigField& f, uint16_t key) {
    return static_cast<uint16_t>(f.id) < key;
  });
  if (it == kFieldsById.end() || static_cast<uint16_t>(it->id) != id || (it->variants & kThisVariant) == 0) {
    return nullptr;
  }
  return &*it;
}

uint8_t Firmware_ApplyConfigElement(const ConfigElement& element) {
  const uint32_t raw = element.value;
  switch (static_cast<Id>(element.id)) {
    case Id::StatusFramePeriod:
      return Firmware_SetStatusFramePeriod(raw & 0xFFFF, static_cast<uint16_t>(raw >> 16)) == -1
                 ? kStatusNoScheduleEntry
                 : 0;
    case Id::SetPosition:
      Firmware_SetPosition(CheckedSingle(raw), kConfigPositionEvent);
      return 0;
    case Id::PositionOffset:
      RaisePositionOffset(CheckedSingle(raw));
      return 0;
    case Id::ClearStickyFaults:
      ClearAllStickyFaults();
      return 0;
    default:
      break;
  }
  if (element.id >= kFirstStickyClearId && element.id <= kLastStickyClearId) {
    Firmware_ClearStickyFault(element.id);
    return 0;
  }
  if (const ConfigField* f = Config_FindField(element.id)) WriteBits(*f, Encode(*f, raw));
  return 0;
}

void Firmware_ClearStickyFault(uint16_t id) {
  for (const StickyClear& clear : kStickyClears) {
    if (clear.id != id) continue;
    const uint64_t bit = uint64_t{1} << clear.bit;
    uint64_t& sticky = Fw().stores.imageB.stickyFaults;
    if ((sticky & bit) != 0) {
      sticky &= ~bit;
      Fw().stores.b.saveRequest = kSaveRequestB;
    }
    return;
  }
}

bool Firmware_ReadConfigValue(uint16_t id, uint32_t& value) {
  const ConfigField* f = Config_FindField(id);
  if (f == nullptr) return false;
  value = ReadBack(*f);
  return true;
}

float Config_Value(Id id) {
  const ConfigField* f = Config_FindField(static_cast<uint16_t>(id));
  if (f == nullptr) return 0.0f;
  const uint32_t value = ReadBack(*f);
  return Config_ReadsSingle(f->kind) ? std::bit_cast<float>(value) : static_cast<float>(static_cast<int32_t>(value));
}

int32_t Config_Int(Id id) {
  const ConfigField* f = Config_FindField(static_cast<uint16_t>(id));
  if (f == nullptr) return 0;
  switch (f->kind) {
    case Enc::kFloat:
    case Enc::kRatio:
    case Enc::kExpoGain:
      return 0;
    case Enc::kScaled:
      return static_cast<int32_t>(ScaledCode(*f));
    case Enc::kTimesyncFreq:
    case Enc::kVelocityFilter:
      return static_cast<int32_t>(ReadBits(*f));
    case Enc::kDiscontinuityPoint:
    case Enc::kTimes128:
      return SignExtend(ReadBits(*f), f->width);
    default:
      return static_cast<int32_t>(ReadBack(*f));
  }
}

uint32_t Config_Raw(Id id) {
  const ConfigField* f = Config_FindField(static_cast<uint16_t>(id));
  return f != nullptr ? ReadBits(*f) : 0;
}

float Config_SensorToMechanismRatio() { return Config_Value(Id::Config_SensorToMechanismRatio); }

float Config_RotorToSensorRatio() { return Config_Value(Id::Config_RotorToSensorRatio); }

float Config_PeakForwardTorqueCurrent() {
  return static_cast<float>(std::min(Config_Int(Id::Config_PeakForTorqCurr), 3276)) * 0.1f;
}

float Config_PeakReverseTorqueCurrent() {
  return static_cast<float>(std::max(Config_Int(Id::Config_PeakRevTorqCurr), -3276)) * 0.1f;
}

float Config_PeakDiffTorqueCurrent() {
  // The field counts 0.2 A.
  return static_cast<float>(std::min(2 * Config_Int(Id::Config_PeakDiffTorqCurr), 6552)) * 0.1f;
}

float Config_PeakDiffDutyCycle() {
  const uint32_t field = Config_Raw(Id::Config_PeakDiffDC);
  if ((field & 0x800) == 0) return 32767.0f / 16384.0f;
  return static_cast<float>(static_cast<int32_t>(field & 0x7FF) - 1024) / 512.0f;
}

uint32_t Config_MotorType() { return Config_Raw(Id::Config_MotorType); }

uint32_t Config_BrushedMotorWiring() { return Config_Raw(Id::Config_BrushedMotorWiring); }

uint32_t Config_SupplyVLowpassTau() { return Config_Raw(Id::Config_SupplyVLowpassTau); }

int32_t Config_AbsoluteSensorDiscontinuityPoint() { return Config_Int(Id::Config_AbsoluteSensorDiscontinuityPoint); }

uint32_t Config_QuadratureWord() {
  if constexpr (kDrakmor) return 0;
  return Config_Raw(Id::Config_QuadratureEdgesPerRotation) | Config_Raw(Id::Config_SensorPhase) << 20;
}

int32_t Config_AbsoluteSensorOffset() {
  constexpr uint8_t kOffsetBits = 12;
  return SignExtend(Config_Raw(kDrakmor ? Id::Config_FeedbackRotorOffset : Id::Config_AbsoluteSensorOffset),
                    kOffsetBits);
}

}  // namespace qorv::tarvane::simulators
