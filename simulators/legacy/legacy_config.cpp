/*
 * Translates parameter numbers into fields of the current device's configuration record, for
 * reading and for writing. ConfigParamGet and ConfigParamSet decode an 8-byte request and pass it
 * to Get or Set, which try the plain on/off flags first and then a switch over the other numbers.
 * The two switches mirror each other: a field stored with an offset, or with 0 for its default, is
 * encoded in Set and undone in Get, so a change to one needs the same change in the other. The
 * selected gain slots live outside the record, in the device state.
 */
#include "simulators/legacy/legacy_config.hpp"

#include <algorithm>
#include <cstring>

#include "simulators/firmware/frame_words.hpp"
#include "simulators/legacy/legacy_state.hpp"
#include "simulators/legacy/legacy_variant.hpp"

namespace qorv::tarvane::simulators::legacy {
namespace {

// Defaults of the fields that store 0 for them.
constexpr int32_t kDefaultDeadband = 41;
constexpr int32_t kFullOutput = 1023;
constexpr uint8_t kDefaultVelocityPeriod = 100;
constexpr uint8_t kDefaultVelocityWindow = 64;
constexpr int32_t kDefaultVoltageFilter = 32;
constexpr int32_t kUnitCoefficient = 65536;
// The window limit is this minus the period: a period of 100 leaves 69, which still admits the
// largest window of 64.
constexpr int kWindowLimitBase = 169;
constexpr uint32_t kMaxVoltageFilter = 128;
constexpr int32_t kMaxCurveStrength = 8;
constexpr uint32_t kMaxLoopPeriod = 64;

// A decoded parameter request. The narrowing accessors keep the low bits of the value without
// clamping, so a byte field given 300 stores 44; fields that need a limit apply it to `v` or to
// the narrowed value themselves.
struct Request {
  uint16_t number;
  uint8_t ordinal;
  uint32_t v;  // the value as sent
  uint8_t b5() const { return static_cast<uint8_t>(v); }
  uint16_t v16() const { return static_cast<uint16_t>(v); }
  bool flag() const { return v != 0; }
  // The slot of a gain parameter: the ordinal, 3 above 3.
  int slot() const { return std::min<int>(ordinal, kSlotCount - 1); }
};

// The number spans 12 bits over two bytes: 0x13, 0x61 gives number 0x136, which is 310, with
// ordinal 1. The last two bytes of the request are not used.
Request Decode(const uint8_t request[kParamRequestBytes]) {
  return Request{static_cast<uint16_t>(request[0] << 4 | request[1] >> 4), static_cast<uint8_t>(request[1] & 0xF),
                 uint32_t{request[2]} << 24 | uint32_t{request[3]} << 16 | uint32_t{request[4]} << 8 | request[5]};
}

// A bit field of a record word: its bits first..first+width-1.
uint32_t Field(const LegacyConfigRecord& r, size_t offset, int first, int width) {
  // The mask is built by shifting 1 by the width, so the width must stay below 32.
  return (RecordU32(r, offset) >> first) & ((1u << width) - 1);
}
// Rewrites only the field's own bits and leaves its neighbours in the word as they were. Value
// bits beyond the width are dropped, which the peak output of parameter 317 relies on.
void SetField(LegacyConfigRecord& r, size_t offset, int first, int width, uint32_t value) {
  const uint32_t mask = ((1u << width) - 1) << first;
  SetRecordU32(r, offset, (RecordU32(r, offset) & ~mask) | ((value << first) & mask));
}
// Flipping the sign bit and then subtracting its weight extends the sign: for 12 bits, 0xFFF
// becomes 0x7FF, and 2047 - 2048 is -1, while 5 becomes 2053 and returns to 5.
int32_t SignedField(const LegacyConfigRecord& r, size_t offset, int first, int width) {
  const uint32_t field = Field(r, offset, first, width);
  const uint32_t sign = 1u << (width - 1);
  return static_cast<int32_t>(field ^ sign) - static_cast<int32_t>(sign);
}

bool Flag(const LegacyConfigRecord& r, uint32_t bit) { return (RecordU32(r, kRecordConfigFlags) & bit) != 0; }
void SetFlag(LegacyConfigRecord& r, uint32_t bit, bool on) {
  const uint32_t flags = RecordU32(r, kRecordConfigFlags);
  SetRecordU32(r, kRecordConfigFlags, on ? flags | bit : flags & ~bit);
}
bool Option(const LegacyConfigRecord& r, uint8_t bit) { return (r.bytes[kRecordLoopOptions] & bit) != 0; }
void SetOption(LegacyConfigRecord& r, uint8_t bit, bool on) {
  uint8_t& options = r.bytes[kRecordLoopOptions];
  options = static_cast<uint8_t>(on ? options | bit : options & ~bit);
}

int16_t RecordS16(const LegacyConfigRecord& r, size_t offset) { return static_cast<int16_t>(RecordU16(r, offset)); }

// The configFlags bit of a plain on/off parameter; 0 for any other number.
uint32_t FlagOf(uint16_t number) {
  switch (number) {
    case 100: return kFlagClearOnQuadIndex;
    case 320: return kFlagClearOnForwardLimit;
    case 321: return kFlagClearOnReverseLimit;
    case 322: return kFlagClearOnQuadIndex;
    case 332: return kFlagFeedbackNotContinuous;
    case 336: return kFlagKeepLoopWithoutRemoteSensor;
    case 342: return kFlagForwardSoftLimit;
    case 343: return kFlagReverseSoftLimit;
    case 423: return kFlagLostRemoteLimitReleased;
    case 425: return kFlagSoftLimitsWithoutSensor;
    case 440: return kFlagVelocityDividedBy8;
    default: return 0;
  }
}

// The largest of 64, 32, 16, 8, 4 and 2 that is at most w, else 1.
uint8_t WindowOf(int w) {
  for (uint8_t window = kDefaultVelocityWindow; window > 1; window = static_cast<uint8_t>(window / 2)) {
    if (w >= window) return window;
  }
  return 1;
}
// Never below 1, as long periods would make the difference negative: 255 gives 169 - 255 = -86,
// hence 1.
int WindowLimit(uint8_t period) { return std::max(kWindowLimitBase - period, 1); }

// The highest power of two not above min(v, 128); 0 and 1 give 1.
uint8_t VoltageFilterOf(uint16_t v) {
  // The cap ends the doubling at 128, well inside the byte: 100 gives 64, and 5000 is capped and
  // gives 128.
  const uint32_t capped = std::min<uint32_t>(v, kMaxVoltageFilter);
  uint8_t filter = 1;
  while (filter * 2u <= capped) filter = static_cast<uint8_t>(filter * 2);
  return filter;
}

// For counts stored minus one. Zero must not be decremented, as it would wrap to 255; so 0 and 1
// both store 0, and both read back as 1.
uint8_t MinusOneUnlessZero(const Request& q) { return q.v == 0 ? 0 : static_cast<uint8_t>(q.b5() - 1); }

LegacyConfigRecord& Record() { return CurrentDevice()->config; }

// Zeroing is enough to restore the defaults, because a stored 0 reads as the default. The one
// surviving option is read before the wipe and written back after it. The pending bit is raised in
// the device state, outside the record.
void FactoryDefault(LegacyDeviceState& d) {
  const bool kept = Option(d.config, kOptionKeptByFactoryDefault);
  std::memset(d.config.bytes, 0, sizeof d.config.bytes);
  d.configStatus |= kConfigFactoryDefaultPending;
  SetOption(d.config, kOptionKeptByFactoryDefault, kept);
}

// Whether `out` was written.
bool Get(const Request& q, int32_t& out) {
  const LegacyDeviceState& d = *CurrentDevice();
  const LegacyConfigRecord& r = d.config;
  // A flag bit is never 0, so 0 from FlagOf means the number is not a flag and goes on to the
  // switch.
  if (const uint32_t bit = FlagOf(q.number); bit != 0) {
    out = Flag(r, bit) ? 1 : 0;
    return true;
  }
  const int s = q.slot();
  const uint8_t o = q.ordinal;
  switch (q.number) {
    case 120: out = r.bytes[kRecordTrajectoryPeriod]; return true;
    case 121: out = Option(r, kOptionInterpolationOff) ? 1 : 0; return true;
    // Reads both mode bits as 0 to 3, though Set stores only 0 or 1 in them.
    case 122: out = (r.bytes[kRecordLoopOptions] & kOptionDerivativeMode) >> 4; return true;
    case 301: out = RecordU16(r, kRecordOpenLoopRamp); return true;
    case 302: out = RecordU16(r, kRecordClosedLoopRamp); return true;
    case 303: {
      const int32_t stored = r.bytes[kRecordOutputWord];
      // Stored plus one, so that 0 can mean the default: a deadband of 0 is stored as 1 and reads
      // 0, while a zeroed record reads 41. A sent 255 wraps to 0 in the byte and so also selects
      // 41.
      out = stored == 0 ? kDefaultDeadband : stored - 1;
      return true;
    }
    case 305: out = GetPeakForwardOutput(); return true;
    // The nominal forward output occupies the top 12 bits as a signed number; a negative one reads
    // as 0.
    case 306: out = std::max(SignedField(r, kRecordOutputWord, 20, 12), 0); return true;
    case 307: {
      const int32_t stored = RecordS16(r, kRecordPeakReverse);
      // Stored minus one: -1023 is held as -1024 and 0 as -1, which leaves a stored 0 for the
      // default of -1023. A positive stored number reads as 0.
      out = stored == 0 ? -kFullOutput : (stored + 1 <= 0 ? stored + 1 : 0);
      return true;
    }
    case 308: out = std::min<int32_t>(RecordS16(r, kRecordNominalReverse), 0); return true;
    case 310: out = static_cast<int32_t>(RecordU32(r, SlotField(s, kSlotKP))); return true;
    case 311: out = static_cast<int32_t>(RecordU32(r, SlotField(s, kSlotKI))); return true;
    case 312: out = static_cast<int32_t>(RecordU32(r, SlotField(s, kSlotKD))); return true;
    case 313: out = static_cast<int32_t>(RecordU32(r, SlotField(s, kSlotKF))); return true;
    case 314: out = RecordU16(r, SlotField(s, kSlotIZone)); return true;
    case 315: out = RecordU16(r, SlotField(s, kSlotAllowableError)); return true;
    case 316: out = static_cast<int32_t>(RecordU32(r, SlotField(s, kSlotMaxIntegral))); return true;
    case 317: {
      const uint32_t stored = Field(r, SlotField(s, kSlotLoopWord), 22, 10);
      // Stored plus one in 10 bits: 500 is held as 501. For 1023 the sum 1024 does not fit and
      // leaves 0, which reads as 1023 again, so full output and the default share one code.
      out = stored == 0 ? kFullOutput : static_cast<int32_t>((stored - 1) & 0x3FF);
      return true;
    }
    case 325: {
      const uint8_t period = r.bytes[kRecordVelocityPeriod];
      out = period == 0 ? kDefaultVelocityPeriod : period;
      return true;
    }
    case 326: {
      const uint8_t window = r.bytes[kRecordVelocityWindow];
      out = window == 0 ? kDefaultVelocityWindow : window;
      return true;
    }
    case 330:
      // Only ordinals 0 and 1 exist; each has a 4-bit sensor kind, at bits 24 and 28. Returning
      // false leaves the caller's value alone.
      if (o > 1) return false;
      out = DecodeSensorKind(Field(r, kRecordSensorWord, o == 0 ? 24 : 28, 4));
      return true;
    case 333:
      if (o > 1) return false;
      out = r.bytes[o == 0 ? kRecordFilter0Source : kRecordFilter1Source];
      return true;
    case 334:
      if (o > 1) return false;
      // The two filters keep their device in different places: filter 0 in a byte of its own,
      // filter 1 in the low 8 bits of the sensor word.
      out = o == 0 ? r.bytes[kRecordFilter0Device] : static_cast<int32_t>(Field(r, kRecordSensorWord, 0, 8));
      return true;
    case 335:
      if (o > 3) return false;
      // Ordinals 0 to 3 take the four nibbles at bits 8, 12, 16 and 20, between filter 1's device
      // and the sensors of parameter 330.
      out = DecodeSensorKind(Field(r, kRecordSensorWord, 8 + 4 * o, 4));
      return true;
    case 337:
      if (o != 1) return false;
      out = Option(r, kOptionAuxPolarity) ? 1 : 0;
      return true;
    // Stored minus one in 6 bits, so a zeroed record reads 1 and the largest stored 63 reads 64.
    case 338: out = static_cast<int32_t>(Field(r, SlotField(s, kSlotLoopWord), 16, 6)) + 1; return true;
    case 339: {
      if (o > 1) return false;
      const uint16_t stored = RecordU16(r, kRecordSensorCoefficients + 2 * o);
      // A 16-bit fraction of 65536: a stored 32768 is 0.5. The unit itself does not fit in 16 bits
      // and is held as 0.
      out = stored == 0 ? kUnitCoefficient : stored;
      return true;
    }
    case 340: out = static_cast<int32_t>(RecordU32(r, kRecordSoftLimitForward)); return true;
    case 341: out = static_cast<int32_t>(RecordU32(r, kRecordSoftLimitReverse)); return true;
    case 350: out = RecordU16(r, kRecordVoltageCompSaturation); return true;
    case 351: {
      const uint8_t filter = r.bytes[kRecordVoltageFilter];
      out = filter == 0 ? kDefaultVoltageFilter : filter;
      return true;
    }
    // A stored 0 reads as 1 in these three current-limit fields; Set stores the 0 unchanged.
    case 360: out = std::max<int32_t>(r.bytes[kRecordContinuousCurrent], 1); return true;
    case 361: out = std::max<int32_t>(RecordU16(r, kRecordPeakCurrentDuration), 1); return true;
    case 362: out = std::max<int32_t>(r.bytes[kRecordPeakCurrent], 1); return true;
    case 380:
      // Ordinal 0 has its own word; all other ordinals share the second one.
      out = static_cast<int32_t>(RecordU32(r, o == 0 ? kRecordFreeValue0 : kRecordFreeValueOther));
      return true;
    case 410: out = static_cast<int32_t>(RecordU32(r, kRecordAcceleration)); return true;
    case 411: out = static_cast<int32_t>(RecordU32(r, kRecordCruiseVelocity)); return true;
    case 412: out = r.bytes[kRecordCurveStrength]; return true;
    case 421: out = static_cast<int32_t>(Field(r, kRecordLimitWord, o == 0 ? 0 : 4, 4)); return true;
    case 422:
      if (o > 1) return false;
      out = static_cast<int32_t>(Field(r, kRecordLimitWord, o == 0 ? 8 : 12, 4));
      return true;
    case 424:
      if (o > 1) return false;
      out = r.bytes[o == 0 ? kRecordForwardLimitDevice : kRecordReverseLimitDevice];
      return true;
    case 430: out = r.bytes[kRecordPulseEdges] + 1; return true;
    case 431: out = r.bytes[kRecordPulseFilter] + 1; return true;
    // These two counters come from the device state, not from the record. Set has no case for
    // them, so they are read-only.
    case 501: out = d.savesSinceBoot; return true;
    case 502: out = d.saveCount; return true;
    default: return false;
  }
}

void Set(const Request& q) {
  LegacyDeviceState& d = *CurrentDevice();
  LegacyConfigRecord& r = d.config;
  if (const uint32_t bit = FlagOf(q.number); bit != 0) {
    SetFlag(r, bit, q.flag());
    return;
  }
  const int s = q.slot();
  const uint8_t o = q.ordinal;
  switch (q.number) {
    case 120: r.bytes[kRecordTrajectoryPeriod] = q.b5(); return;
    case 121: SetOption(r, kOptionInterpolationOff, q.flag()); return;
    case 122:
      // Written as two single bits: any nonzero value sets the low bit of the mode, and the high
      // bit is cleared, so an earlier mode of 2 or 3 does not survive.
      SetOption(r, 1u << 4, q.flag());
      SetOption(r, 1u << 5, false);
      return;
    case 301: SetRecordU16(r, kRecordOpenLoopRamp, q.v16()); return;
    case 302: SetRecordU16(r, kRecordClosedLoopRamp, q.v16()); return;
    case 303: r.bytes[kRecordOutputWord] = static_cast<uint8_t>(q.b5() + 1); return;
    case 305: SetField(r, kRecordOutputWord, 8, 12, q.v + 1); return;
    case 306: SetField(r, kRecordOutputWord, 20, 12, q.v16()); return;
    case 307: SetRecordU16(r, kRecordPeakReverse, static_cast<uint16_t>(q.v16() - 1)); return;
    case 308: SetRecordU16(r, kRecordNominalReverse, q.v16()); return;
    case 310: SetRecordU32(r, SlotField(s, kSlotKP), q.v); return;
    case 311: SetRecordU32(r, SlotField(s, kSlotKI), q.v); return;
    case 312: SetRecordU32(r, SlotField(s, kSlotKD), q.v); return;
    case 313: SetRecordU32(r, SlotField(s, kSlotKF), q.v); return;
    case 314: SetRecordU16(r, SlotField(s, kSlotIZone), q.v16()); return;
    case 315: SetRecordU16(r, SlotField(s, kSlotAllowableError), q.v16()); return;
    case 316: SetRecordU32(r, SlotField(s, kSlotMaxIntegral), q.v); return;
    case 317: SetField(r, SlotField(s, kSlotLoopWord), 22, 10, q.v16() + 1u); return;
    // The period and the window limit each other, so both go through setters that keep the pair
    // consistent instead of writing the byte directly.
    case 325: SetVelocityMeasPeriod(q.v); return;
    case 326: SetVelocityMeasWindow(q.v); return;
    case 330:
      if (o <= 1) SetField(r, kRecordSensorWord, o == 0 ? 24 : 28, 4, EncodeSensorKind(q.b5()));
      return;
    case 333:
      if (o <= 1) r.bytes[o == 0 ? kRecordFilter0Source : kRecordFilter1Source] = q.b5();
      return;
    case 334:
      if (o == 0) r.bytes[kRecordFilter0Device] = q.b5();
      if (o == 1) SetField(r, kRecordSensorWord, 0, 8, q.b5());
      return;
    case 335:
      if (o <= 3) SetField(r, kRecordSensorWord, 8 + 4 * o, 4, EncodeSensorKind(q.b5()));
      return;
    case 337:
      if (o == 1) SetOption(r, kOptionAuxPolarity, (q.b5() & 1) != 0);
      return;
    // The limit applies before the offset: 100 becomes 64 and is held as 63. Zero is stored as 0
    // and reads back as a period of 1, since 0 - 1 would wrap.
    case 338: SetField(r, SlotField(s, kSlotLoopWord), 16, 6, q.v == 0 ? 0 : std::min(q.v, kMaxLoopPeriod) - 1); return;
    case 339:
      // 65536 and above is stored as 0, the code for 1.0; without this test 65537 would be cut to
      // 1, almost zero.
      if (o <= 1) SetRecordU16(r, kRecordSensorCoefficients + 2 * o, q.v >= 65536 ? 0 : q.v16());
      return;
    case 340: SetRecordU32(r, kRecordSoftLimitForward, q.v); return;
    case 341: SetRecordU32(r, kRecordSoftLimitReverse, q.v); return;
    case 350: SetRecordU16(r, kRecordVoltageCompSaturation, q.v16()); return;
    case 351: r.bytes[kRecordVoltageFilter] = VoltageFilterOf(q.v16()); return;
    case 360: r.bytes[kRecordContinuousCurrent] = q.b5(); return;
    case 361: SetRecordU16(r, kRecordPeakCurrentDuration, q.v16()); return;
    case 362: r.bytes[kRecordPeakCurrent] = q.b5(); return;
    case 380: SetRecordU32(r, o == 0 ? kRecordFreeValue0 : kRecordFreeValueOther, q.v); return;
    case 410: SetRecordU32(r, kRecordAcceleration, q.v); return;
    case 411: SetRecordU32(r, kRecordCruiseVelocity, q.v); return;
    case 412:
      // Clamped as a signed number, so a sent -1 gives 0 and not the maximum of 8.
      r.bytes[kRecordCurveStrength] = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(q.v), 0, kMaxCurveStrength));
      return;
    case 421:
      if (o <= 1) SetField(r, kRecordLimitWord, o == 0 ? 0 : 4, 4, q.b5());
      return;
    case 422:
      if (o <= 1) SetField(r, kRecordLimitWord, o == 0 ? 8 : 12, 4, q.b5());
      return;
    case 424:
      if (o <= 1) r.bytes[o == 0 ? kRecordForwardLimitDevice : kRecordReverseLimitDevice] = q.b5();
      return;
    case 430: r.bytes[kRecordPulseEdges] = MinusOneUnlessZero(q); return;
    case 431: r.bytes[kRecordPulseFilter] = MinusOneUnlessZero(q); return;
    case kParamFactoryDefault:
      // The wipe needs the exact key as its value; any other value changes nothing.
      if (q.v == static_cast<uint32_t>(kFactoryDefaultKey)) FactoryDefault(d);
      return;
    default: return;  // read-only and unknown numbers
  }
}

}  // namespace

uint8_t RecordU8(const LegacyConfigRecord& record, size_t offset) { return record.bytes[offset]; }
uint16_t RecordU16(const LegacyConfigRecord& record, size_t offset) { return ReadLe16(record.bytes, offset); }
uint32_t RecordU32(const LegacyConfigRecord& record, size_t offset) { return ReadLe32(record.bytes + offset); }
void SetRecordU8(LegacyConfigRecord& record, size_t offset, uint8_t value) { record.bytes[offset] = value; }
void SetRecordU16(LegacyConfigRecord& record, size_t offset, uint16_t value) {
  WriteLe16(record.bytes + offset, value);
}
void SetRecordU32(LegacyConfigRecord& record, size_t offset, uint32_t value) {
  WriteLe32(record.bytes + offset, value);
}

// Get works on a copy that starts as the caller's value, so `out` changes only when the parameter
// has a setting.
void ConfigParamGet(const uint8_t request[kParamRequestBytes], int32_t& out) {
  int32_t value = out;
  if (Get(Decode(request), value)) out = value;
}

void ConfigParamSet(const uint8_t request[kParamRequestBytes]) { Set(Decode(request)); }

// Builds the same bytes that Decode takes apart, so internal changes obey the same limits as
// requests from the bus. Only the low 12 bits of the number and the low 4 of the ordinal survive
// the packing.
void ConfigParamSetValue(int32_t value, uint16_t number, uint8_t ordinal) {
  const auto v = static_cast<uint32_t>(value);
  const uint8_t request[kParamRequestBytes] = {
      static_cast<uint8_t>(number >> 4), static_cast<uint8_t>((number & 0xF) << 4 | (ordinal & 0xF)),
      static_cast<uint8_t>(v >> 24),     static_cast<uint8_t>(v >> 16),
      static_cast<uint8_t>(v >> 8),      static_cast<uint8_t>(v),
      0,                                 0};
  ConfigParamSet(request);
}

int32_t ConfigParamValue(uint16_t number, uint8_t ordinal, int32_t fallback) {
  int32_t value = fallback;
  // The result can be ignored because `value` keeps the fallback when Get writes nothing.
  Get(Request{number, ordinal, 0}, value);
  return value;
}

void SelectPrimarySlot(int slot) {
  LegacyDeviceState& d = *CurrentDevice();
  const auto s = static_cast<uint16_t>(std::clamp(slot, 0, kSlotCount - 1));
  // Compared after clamping and before the assignment: selecting slot 7 while slot 3 is active is
  // no change and requests no reload.
  if (s != d.primarySlot) d.configStatus |= kConfigSlotsChanged;
  d.primarySlot = s;
}

void SelectAuxSlot(int slot) {
  LegacyDeviceState& d = *CurrentDevice();
  const auto s = static_cast<uint16_t>(std::clamp(slot, 0, kSlotCount - 1));
  if (s != d.auxSlot) d.configStatus |= kConfigSlotsChanged;
  d.auxSlot = s;
}

void SetVelocityMeasPeriod(uint32_t value) {
  LegacyConfigRecord& r = Record();
  uint8_t period = static_cast<uint8_t>(std::min<uint32_t>(value, 255));
  if (period == 0) period = kDefaultVelocityPeriod;
  r.bytes[kRecordVelocityPeriod] = period;
  // A longer period can shrink a window already set: with a window of 64, a period of 150 leaves a
  // limit of 19, so the window drops to 16.
  const int w = std::min<int>(r.bytes[kRecordVelocityWindow], WindowLimit(period));
  r.bytes[kRecordVelocityWindow] = WindowOf(w);
}

void SetVelocityMeasWindow(uint32_t value) {
  LegacyConfigRecord& r = Record();
  int w = static_cast<int>(std::min<uint32_t>(value, 255));
  if (w == 0) w = kDefaultVelocityWindow;
  // A period still stored as 0 gives a limit of 169 here, and its default of 100 would give 69;
  // both admit the full 64.
  w = std::min(w, WindowLimit(r.bytes[kRecordVelocityPeriod]));
  r.bytes[kRecordVelocityWindow] = WindowOf(w);
}

int32_t GetPeakForwardOutput() {
  // The field holds the output plus one: 1023 is stored as 1024, and an output of 0 as 1, which
  // keeps it apart from the default code 0. A negative field gives 0.
  const int32_t n = SignedField(Record(), kRecordOutputWord, 8, 12);
  if (n == 0) return kFullOutput;
  return std::max(n - 1, 0);
}

}  // namespace qorv::tarvane::simulators::legacy
