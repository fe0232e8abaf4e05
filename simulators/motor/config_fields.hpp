// The table of the configuration image's fields: where each setting lives and
// how it is encoded, by id, with the code range of each scaled field worked
// out at compile time. The firmware reads its settings on every pass, most of
// them several times; with the table known to the compiler a read by a
// constant id is one load, shift and mask. Included by config_image.hpp only.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace qorv::tarvane::simulators::config_fields {

using Id = ConfigId;
using Enc = ConfigEncoding;

// What a zero edges-per-rotation field reads.
inline constexpr int32_t kDefaultEdgesPerRotation = 4096;

inline constexpr ConfigField Float(Id id, uint8_t byte, double low = 0, double high = 0) {
  return {id, byte, 0, 32, Enc::kFloat, 0, low, high, 0, 0, kForBoth};
}
inline constexpr ConfigField Scaled(Id id, uint8_t byte, uint8_t shift, uint8_t width, double scale, double low, double high,
                             int32_t bias = 0, uint8_t variants = kForBoth) {
  return {id, byte, shift, width, Enc::kScaled, scale, low, high, bias, 0, variants};
}
inline constexpr ConfigField Bits(Id id, uint8_t byte, uint8_t shift, uint8_t width, Enc kind = Enc::kBits,
                           uint8_t variants = kForBoth) {
  return {id, byte, shift, width, kind, 0, 0, 0, 0, 0, variants};
}
inline constexpr ConfigField QuellisBits(Id id, uint8_t byte, uint8_t shift, uint8_t width, Enc kind = Enc::kBits) {
  return Bits(id, byte, shift, width, kind, kForQuellis);
}

// Every setting of the image, in image order. Two ranges end where their field
// ends, so that no value wraps around in it: Config_TorqueNeutralDB goes up to
// 2.55 A (what its byte holds), the absolute sensor offsets up to 2047/2048 of
// a rotation (1.0 would come back as -1.0).
inline constexpr ConfigField kFieldsInImageOrder[] = {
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

inline constexpr size_t kFieldCount = std::size(kFieldsInImageOrder);

inline constexpr uint8_t kThisVariant = kDrakmor ? kForDrakmor : kForQuellis;

// The table sorted by id, for the lookup.
inline constexpr std::array<ConfigField, kFieldCount> kFieldsById = [] {
  std::array<ConfigField, kFieldCount> fields{};
  std::copy(std::begin(kFieldsInImageOrder), std::end(kFieldsInImageOrder), fields.begin());
  std::sort(fields.begin(), fields.end(), [](const ConfigField& a, const ConfigField& b) { return a.id < b.id; });
  return fields;
}();

// The firmware reads its settings on every pass, most of them several times:
// a setting's field is found by indexing a table by id, and the code range of
// a scaled field is worked out once, here, with the rounding of std::round
// (half away from zero). The fraction x - trunc(x) is exact for every field's
// bounds (far below 2^52).
inline constexpr int64_t RoundHalfAway(double x) {
  const int64_t whole = static_cast<int64_t>(x);  // toward zero
  const double fraction = x - static_cast<double>(whole);
  if (fraction >= 0.5) return whole + 1;
  if (fraction <= -0.5) return whole - 1;
  return whole;
}
static_assert(RoundHalfAway(2.5) == 3 && RoundHalfAway(-2.5) == -3 && RoundHalfAway(254.99999999999997) == 255 &&
              RoundHalfAway(0.49999999999999994) == 0 && RoundHalfAway(-1.5) == -2);

inline constexpr uint16_t kFirstFieldId = static_cast<uint16_t>(kFieldsById.front().id);
inline constexpr uint16_t kLastFieldId = static_cast<uint16_t>(kFieldsById.back().id);
inline constexpr uint8_t kNoField = 0xFF;
static_assert(kFieldCount < kNoField);

// By id - kFirstFieldId: the index in kFieldsById of a field of this
// firmware, or kNoField.
inline constexpr std::array<uint8_t, kLastFieldId - kFirstFieldId + 1> kFieldIndexById = [] {
  std::array<uint8_t, kLastFieldId - kFirstFieldId + 1> index{};
  index.fill(kNoField);
  for (size_t i = 0; i < kFieldCount; ++i) {
    if ((kFieldsById[i].variants & kThisVariant) != 0) {
      index[static_cast<uint16_t>(kFieldsById[i].id) - kFirstFieldId] = static_cast<uint8_t>(i);
    }
  }
  return index;
}();

// The code range of each field of kFieldsById (scaled fields only).
struct CodeRange {
  int64_t low;
  int64_t high;
};
inline constexpr std::array<CodeRange, kFieldCount> kCodeRanges = [] {
  std::array<CodeRange, kFieldCount> ranges{};
  for (size_t i = 0; i < kFieldCount; ++i) {
    const ConfigField& f = kFieldsById[i];
    if (f.kind == Enc::kScaled) ranges[i] = {RoundHalfAway(f.low * f.scale), RoundHalfAway(f.high * f.scale)};
  }
  return ranges;
}();

// Each id once; each field within its word, and within the image of the
// firmware it belongs to; each scaled range no wider than its field, so that
// the readout finds the one value a field holds.
inline constexpr bool FieldTableIsSound() {
  for (size_t i = 1; i < kFieldCount; ++i) {
    if (!(kFieldsById[i - 1].id < kFieldsById[i].id)) return false;
  }
  for (const ConfigField& f : kFieldsById) {
    if (f.byte % 4 != 0 || f.width == 0 || f.shift + f.width > 32) return false;
    if ((f.variants & kThisVariant) != 0 && f.byte / 4 >= kConfigImageWords) return false;
    if (f.kind == Enc::kScaled) {
      const int64_t codes = RoundHalfAway(f.high * f.scale) - RoundHalfAway(f.low * f.scale) + 1;
      if (codes > (int64_t{1} << f.width)) return false;
    }
    if (f.kind == Enc::kEdgesPerRotation && f.high >= static_cast<double>(int64_t{1} << f.width)) return false;
  }
  return true;
}
static_assert(FieldTableIsSound());

inline constexpr uint32_t FieldMask(const ConfigField& f) {
  return f.width == 32 ? 0xFFFFFFFFu : ((uint32_t{1} << f.width) - 1);
}

// The field of a setting of this firmware, or null.
constexpr const ConfigField* FindField(uint16_t id) {
  if (id < kFirstFieldId || id > kLastFieldId) return nullptr;
  const uint8_t index = kFieldIndexById[id - kFirstFieldId];
  return index != kNoField ? &kFieldsById[index] : nullptr;
}

inline uint32_t ReadBits(const ConfigImage& image, const ConfigField& f) {
  return (image.words[f.byte / 4] >> f.shift) & FieldMask(f);
}

inline int32_t SignExtend(uint32_t bits, uint8_t width) {
  if (width >= 32) return static_cast<int32_t>(bits);
  const uint32_t sign = uint32_t{1} << (width - 1);
  return static_cast<int32_t>((bits ^ sign) - sign);
}

// The code range of a field of kFieldsById.
inline const CodeRange& RangeOf(const ConfigField& f) {
  return kCodeRanges[static_cast<size_t>(&f - kFieldsById.data())];
}

// The code a scaled field holds: the field read signed when the setting's
// codes plus bias reach below 0, the bias taken off; a code the decoder wrapped
// into the field is unwrapped into the setting's range, and a field that no
// value of the range gives reads the nearest end of the range.
inline int64_t ScaledCode(const ConfigImage& image, const ConfigField& f) {
  const uint32_t bits = ReadBits(image, f);
  const int64_t low = RangeOf(f).low;
  const int64_t high = RangeOf(f).high;
  int64_t code = (low + f.bias < 0) ? SignExtend(bits, f.width) : int64_t{bits};
  code -= f.bias;
  if (code >= low && code <= high) return code;
  const int64_t span = int64_t{1} << f.width;
  if (code + span >= low && code + span <= high) return code + span;
  if (code - span >= low && code - span <= high) return code - span;
  return std::clamp(code, low, high);
}

// Config_Int of a field (see config_image.hpp).
inline int32_t IntOf(const ConfigImage& image, const ConfigField& f) {
  const uint32_t bits = ReadBits(image, f);
  switch (f.kind) {
    case Enc::kFloat:
    case Enc::kRatio:
    case Enc::kExpoGain:
      return 0;
    case Enc::kScaled:
      return static_cast<int32_t>(ScaledCode(image, f));
    case Enc::kTimesyncFreq:
    case Enc::kVelocityFilter:
      return static_cast<int32_t>(bits);
    case Enc::kDiscontinuityPoint:
    case Enc::kTimes128:
    case Enc::kSignedBits:
      return SignExtend(bits, f.width);
    case Enc::kNotBool:
      return static_cast<int32_t>(bits ^ 1);
    case Enc::kEdgesPerRotation:
      return bits == 0 ? kDefaultEdgesPerRotation : static_cast<int32_t>(bits);
    case Enc::kBool:
    case Enc::kBits:
    case Enc::kRemoteId:
      return static_cast<int32_t>(bits);
  }
  return 0;
}

}  // namespace qorv::tarvane::simulators::config_fields
