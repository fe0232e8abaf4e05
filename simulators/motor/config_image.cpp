/*
 * Applies configuration elements to the current instance's packed image and turns the stored
 * fields back into values. An element first goes past the command ids; a setting is then looked up
 * in the field table, encoded and merged into its word. Readers take the reverse path through the
 * same table, either to the reported value or to an integer or raw form for the control loops.
 * Encode and ReadBack are two halves of one format, so a change to one encoding has to be made in
 * both. Writing a setting touches only the image words, while clearing sticky faults also asks
 * store B to save.
 */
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

using namespace config_fields;

uint32_t& WordOf(const ConfigField& f) { return Fw().stores.imageA.config.words[f.byte / 4]; }

uint32_t ReadBits(const ConfigField& f) { return config_fields::ReadBits(Fw().stores.imageA.config, f); }

// Callers may pass more bits than the field holds: the mask drops the excess, so negative codes
// arrive as two's complement and cannot spill into neighbouring settings of the word.
void WriteBits(const ConfigField& f, uint32_t bits) {
  uint32_t& word = WordOf(f);
  const uint32_t mask = FieldMask(f) << f.shift;
  word = (word & ~mask) | ((bits << f.shift) & mask);
}

// The raw value as a single, with infinity, NaN and magnitudes below 2^-103
// replaced by 0.
constexpr uint32_t kExponentBits = 0x7F800000;
constexpr uint32_t kMagnitudeBits = 0x7FFFFFFF;
constexpr uint32_t kTinyMagnitude = 0x0C000000;  // 2^-103
// Has to run before any clamp, because a NaN compares false with both limits and would pass
// through to the integer conversion. Infinity also becomes 0, not the nearest limit.
float CheckedSingle(uint32_t raw) {
  if ((raw & kExponentBits) == kExponentBits || (raw & kMagnitudeBits) < kTinyMagnitude) return 0.0f;
  return std::bit_cast<float>(raw);
}
bool NearZero(float value) { return (std::bit_cast<uint32_t>(value) & kMagnitudeBits) < kTinyMagnitude; }

int64_t ScaledCode(const ConfigField& f) { return config_fields::ScaledCode(Fw().stores.imageA.config, f); }

// ScaledCode has already taken the bias off. For Config_StatorCurrentLimit (scale 10, bias -1200)
// an all-zero field gives code 1200, which reads as 120 A.
float ScaledValue(const ConfigField& f) {
  return static_cast<float>(ScaledCode(f)) * static_cast<float>(1.0 / f.scale);
}

// Velocity filter time constant: code = trunc(144.5695 - 20 / (v + 0.1383418) + 0.5).
constexpr double kFilterCodeBase = 144.5695;
constexpr double kFilterNumerator = 20.0;
constexpr double kFilterOffset = 0.1383418;

// Inverse of the formula above. 0.1 s encodes to trunc(61.16) = 61, which reads back as about
// 0.101 s. The largest 7-bit code, 127, stays below 144.5695, so the divisor is never zero. Code 0
// is kept for exactly 0 s.
float FilterTimeConstant(uint32_t code) {
  if (code == 0) return 0.0f;
  return static_cast<float>(-kFilterOffset - kFilterNumerator / (static_cast<double>(code) - kFilterCodeBase));
}

// Makes an all-zero field mean 512/1024, half a rotation.
constexpr int32_t kDiscontinuityBias = 512;
constexpr int32_t kRemoteIdMax = 62;

// The stored bits of a setting for an element's raw value.
uint32_t Encode(const ConfigField& f, uint32_t raw) {
  // Both views of the raw value are prepared up front, and each encoding uses the one it needs.
  // The flags test only the low 16 bits, so a raw value of 0x00010000 counts as off.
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
    // An element value of 0 is raised to the lower limit, so it is not stored as 0. The zeroReads
    // default therefore shows only while the field itself is still zero.
    case Enc::kExpoGain:
      return std::bit_cast<uint32_t>(
          static_cast<float>(std::max(std::min(static_cast<double>(single), f.high), f.low)));
    // The sum is taken in 64 bits and may be negative; WriteBits cuts it to the field.
    // Config_PeakForwardDC at 0.5 gives 512 - 1024 = -512, held as 0xE00 in 12 bits, and
    // ScaledCode recovers 512 from it.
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
    // The raw value is taken as signed, so 0 and negative values become 1. No element can store 0
    // here, and the 4096 default comes only from a field that was never written.
    case Enc::kEdgesPerRotation:
      return static_cast<uint32_t>(
          std::clamp<int64_t>(static_cast<int32_t>(raw), static_cast<int64_t>(f.low), static_cast<int64_t>(f.high)));
    case Enc::kTimesyncFreq:
      // The period in ms: 0 for 0 Hz, 20 up to 50 Hz, 2 from 500 Hz.
      if (single == 0.0f) return 0;
      // Negative frequencies land here as well. Between the two limits the period is truncated:
      // 300 Hz stores 3 ms and reads back as about 333.3 Hz.
      if (single <= 50.0f) return 20;
      if (single >= 500.0f) return 2;
      return static_cast<uint32_t>(1000.0f / single);
    case Enc::kVelocityFilter: {
      const double v = std::clamp(static_cast<double>(single), 0.0, 1.0);
      if (v == 0.0) return 0;
      return static_cast<uint32_t>(kFilterCodeBase - kFilterNumerator / (v + kFilterOffset) + 0.5);
    }
    // The ceiling rounds up to the next 1/1024 and the mask also wraps negatives: -0.25 gives
    // -256, then 1792, folded to 768 and stored as 256, which reads back as 0.75. A full rotation
    // stays 1024 and is stored as 512.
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
      // Uses the magnitude threshold of CheckedSingle, so a ratio set to 0 reads as 1.0, and so
      // does a stored negative zero.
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

// Must agree with ReadBack, since Config_Value uses the answer to choose between reinterpreting
// the bits and converting an integer. A new encoding that reads back as a single has to be listed
// here, or it falls into the integer default.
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

// Unlike clearing a single fault, this also wipes the fault history and requests a save even when
// nothing was set. Bits 40 and above of the word are kept.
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
  // Kind 0 shifts the offset in 1/4096 rotation counts: 0.5 rotations at a ratio of 2 add 4096.
  // Kinds 7 and 8 only raise the event, and other kinds ignore the command.
  if (kind == 0) {
    int32_t delta = SaturateTrunc<int32_t>(static_cast<double>(rotations) *
                                           static_cast<double>(Firmware_CachedMechanismRatio()) * 4096.0);
    // Negated in 64 bits because the most negative 32-bit value has no positive counterpart; the
    // sum below is widened for the same reason.
    if (Firmware_EffectiveInversion()) delta = SaturateInt<int32_t>(-int64_t{delta});
    sources.positionOffset = SaturateInt<int32_t>(int64_t{sources.positionOffset} + delta);
    sources.positionSetEvent = kConfigPositionEvent;
  } else if (kind == 7 || kind == 8) {
    sources.positionSetEvent = kConfigPositionEvent;
  }
}

}  // namespace

const ConfigField* Config_FindField(uint16_t id) { return config_fields::FindField(id); }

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
  // Every id in this span ends here, including those without a table entry. No setting is
  // shadowed, as the highest field id is 2878.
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
    // A save is requested only when the bit really changes, so repeated clears of an inactive
    // fault cause no further save requests.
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

// The integer goes through int32_t so that sign-extended values such as CustomParam0 stay
// negative. An id without a field in this firmware gives 0, the same as a setting that is really
// 0.
float Config_Value(Id id) {
  const ConfigField* f = Config_FindField(static_cast<uint16_t>(id));
  if (f == nullptr) return 0.0f;
  const uint32_t value = ReadBack(*f);
  return Config_ReadsSingle(f->kind) ? std::bit_cast<float>(value) : static_cast<float>(static_cast<int32_t>(value));
}

float Config_SensorToMechanismRatio() { return Config_Value(Id::Config_SensorToMechanismRatio); }

float Config_RotorToSensorRatio() { return Config_Value(Id::Config_RotorToSensorRatio); }

// The field accepts up to 800 A, but this getter stops at 327.6 A. An all-zero field means code
// 8000 and so also gives 327.6.
float Config_PeakForwardTorqueCurrent() {
  return static_cast<float>(std::min(Config_Int(Id::Config_PeakForTorqCurr), 3276)) * 0.1f;
}

float Config_PeakReverseTorqueCurrent() {
  return static_cast<float>(std::max(Config_Int(Id::Config_PeakRevTorqCurr), -3276)) * 0.1f;
}

// Doubling converts to 0.1 A before the limit is applied: an all-zero field is code 8000, doubled
// to 16000 and capped to 655.2 A.
float Config_PeakDiffTorqueCurrent() {
  // The field counts 0.2 A.
  return static_cast<float>(std::min(2 * Config_Int(Id::Config_PeakDiffTorqCurr), 6552)) * 0.1f;
}

// Works on the stored bits, where the bias makes every limit below 2 negative and so sets bit 11.
// A limit of 0.5 is stored as 0xD00; its low 11 bits are 1280, giving 256 / 512 = 0.5. A limit of
// 2 is stored as 0 and takes the first return.
float Config_PeakDiffDutyCycle() {
  const uint32_t field = Config_Raw(Id::Config_PeakDiffDC);
  if ((field & 0x800) == 0) return 32767.0f / 16384.0f;
  return static_cast<float>(static_cast<int32_t>(field & 0x7FF) - 1024) / 512.0f;
}

uint32_t Config_MotorType() { return Config_Raw(Id::Config_MotorType); }

uint32_t Config_BrushedMotorWiring() { return Config_Raw(Id::Config_BrushedMotorWiring); }

uint32_t Config_SupplyVLowpassTau() { return Config_Raw(Id::Config_SupplyVLowpassTau); }

int32_t Config_AbsoluteSensorDiscontinuityPoint() { return Config_Int(Id::Config_AbsoluteSensorDiscontinuityPoint); }

// Built from raw bits, so an unset edge count stays 0 here where Config_Int would give 4096. With
// 2048 edges and the phase bit set the word is 0x100800.
uint32_t Config_QuadratureWord() {
  if constexpr (kDrakmor) return 0;
  return Config_Raw(Id::Config_QuadratureEdgesPerRotation) | Config_Raw(Id::Config_SensorPhase) << 20;
}

// The field has no bias, so sign extension alone gives the offset: -0.25 rotation is stored as
// 0xE00 and returns -512.
int32_t Config_AbsoluteSensorOffset() {
  constexpr uint8_t kOffsetBits = 12;
  return SignExtend(Config_Raw(kDrakmor ? Id::Config_FeedbackRotorOffset : Id::Config_AbsoluteSensorOffset),
                    kOffsetBits);
}

}  // namespace qorv::tarvane::simulators
