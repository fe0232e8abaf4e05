/*
 * Reads and sets the emulated controller's sensors: local, remote, emulated, and sums or
 * differences of two. A read picks the raw value by kind, negates it if asked and scales it by a
 * 16-bit coefficient; setting the selected position runs the same steps backwards. Remote values
 * are decoded from received frames into the sensor block and served from there. Velocities come
 * from averaged histories or, for the pulse width, a running median filter. Everything works on
 * CurrentDevice, and ResetSensors must run before the filter and the remote ids are used.
 */
#include "simulators/legacy/legacy_sensors.hpp"

#include <algorithm>
#include <cstring>

#include "simulators/legacy/legacy_config.hpp"
#include "simulators/legacy/legacy_firmware.hpp"
#include "simulators/legacy/legacy_state.hpp"
#include "simulators/legacy/legacy_variant.hpp"

namespace qorv::tarvane::simulators::legacy {
namespace {

constexpr int32_t kNoFilter = -1;
// Six bits, so device numbers run from 0 to 63.
constexpr uint32_t kNumberMask = 0x3F;
constexpr int kWindowLimitBase = 169;
constexpr int kLargestWindow = 64;
// Sixteen links from the head of the sorted list lead to the 17th of 33 values, the middle one.
constexpr int kMedianSteps = 16;
constexpr uint8_t kLastInsert = kMedianEntries - 1;
// The largest position that can still be multiplied by 16 in 32 bits: 134217727 * 16 = 2147483632.
constexpr int32_t kGlidaraPositionLimit = 0x7FFFFFF;
constexpr int kGlidaraUnitsPerSensorUnit = 16;
constexpr int32_t kEmulatedUnitsPerSensorUnit = 32;
constexpr uint16_t kParamVelocityPeriod = 325;
constexpr uint16_t kParamVelocityWindow = 326;
constexpr uint16_t kParamSelectedPosition = 331;
constexpr uint16_t kParamAnalogPosition = 400;
constexpr uint16_t kParamQuadPosition = 401;
constexpr uint16_t kParamPulsePosition = 402;
// A kind without a sensor.
constexpr uint8_t kNoSensor = 14;

// Two's complement arithmetic on 32 bits: sensor values wrap as the
// firmware's registers do, without signed overflow.
int32_t Add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t Sub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
int32_t Negate(int32_t v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); }

// The low `bits` bits of `raw` as a signed value.
int32_t SignExtend(uint32_t raw, int bits) {
  // Moves the field's top bit into bit 31, so that the shift back copies it downward. 0xFFF with
  // 12 bits gives -1, 0x7FF gives 2047. Bits above the field are dropped.
  const int unused = 32 - bits;
  return static_cast<int32_t>(raw << unused) >> unused;
}

// (k * v) >> 16 with a 64-bit product, rounding toward minus infinity.
int32_t Scale(uint16_t k, int32_t v) { return static_cast<int32_t>((int64_t{k} * v) >> 16); }

uint32_t ConfigFlags(const LegacyDeviceState& d) { return RecordU32(d.config, kRecordConfigFlags); }
uint32_t SensorWord(const LegacyDeviceState& d) { return RecordU32(d.config, kRecordSensorWord); }
bool NoWrap(const LegacyDeviceState& d) { return (ConfigFlags(d) & kFlagFeedbackNotContinuous) != 0; }
// The sensor phase differs from the output invert: the selected sensor reads negated.
bool SelectedInverted(const LegacyDeviceState& d) {
  const uint32_t flags = ConfigFlags(d);
  // With both flags set or both clear the sensor reads as it is; with exactly one set it is
  // negated.
  return ((flags & kFlagSensorPhase) != 0) != ((flags & kFlagInvertOutput) != 0);
}
uint16_t FeedbackCoefficient(const LegacyDeviceState& d) { return RecordU16(d.config, kRecordSensorCoefficients); }
uint16_t Loop1Coefficient(const LegacyDeviceState& d) { return RecordU16(d.config, kRecordSensorCoefficients + 2); }
// The kinds the sensor word's fields hold (the Ombrel stores kind + 2).
uint8_t AuxKind(const LegacyDeviceState& d) { return DecodeSensorKind(SensorWord(d) >> 28); }
// Four 4-bit fields from bit 8 upward: term 0 is bits 8 to 11, term 3 is bits 20 to 23. Terms 0
// and 1 form the sum, terms 2 and 3 the difference.
uint8_t TermKind(const LegacyDeviceState& d, int term) {
  return DecodeSensorKind((SensorWord(d) >> (8 + 4 * term)) & 0xF);
}
// Whether the build has the sensor of a kind: the Ombrel has no quadrature,
// analog, tachometer or pulse-width input, whose kinds read 0 there.
bool Present(uint8_t kind) {
  if constexpr (!kLegacyVariant.sensorInputs) {
    return kind != kSensorQuadrature && kind != kSensorAnalog && kind != kSensorTachometer &&
           kind != kSensorPulseWidth;
  }
  return true;
}

int32_t AnalogPosition(const LegacyDeviceState& d) {
  // In the not-continuous mode the position stays within 0..1023 and the offset is left out: 1030
  // reads 6, and -1 reads 1023.
  return NoWrap(d) ? d.analogPosition & 0x3FF : Add(d.analogPosition, d.sensors.analogOffset);
}
int32_t PulsePosition(const LegacyDeviceState& d) {
  // As for the analog sensor, but with 4096 counts to a turn: 4100 reads 4 when not continuous.
  return NoWrap(d) ? d.pulsePosition & 0xFFF : Add(d.pulsePosition, d.sensors.pulseOffset);
}

// A remote sensor's last value; an absent one marks the read invalid and
// restarts the remote-sensor-missing time.
int32_t RemoteValue(LegacyDeviceState& d, int sensor, bool position) {
  if (d.remoteSensorPresent[sensor] == 0) {
    d.sensors.invalid |= kSensorInvalid;
    d.remoteSensorMissing = 0;
  }
  // The last value is returned even for an absent sensor; the invalid mark is what tells the
  // caller that it is stale.
  return position ? d.sensors.remotePosition[sensor] : d.sensors.remoteVelocity[sensor];
}

// One sensor's position or velocity, neither negated nor scaled. The sum and
// difference kinds are read by their callers: as a term of a sum they read
// 0, so a sensor word whose terms name a sum again cannot recurse.
int32_t PlainPosition(LegacyDeviceState& d, uint8_t kind) {
  if (!Present(kind)) return 0;
  switch (kind) {
    case kSensorQuadrature: return d.quadPosition;
    case kSensorAnalog: return AnalogPosition(d);
    case kSensorPulseWidth: return PulsePosition(d);
    case kSensorRemote0: return RemoteValue(d, 0, true);
    case kSensorRemote1: return RemoteValue(d, 1, true);
    // The accumulator holds 32 steps per sensor unit. The division rounds toward zero, so 33 gives
    // 1 and -33 gives -1.
    case kSensorEmulated: return d.sensorAccumulator / kEmulatedUnitsPerSensorUnit;
    default: return 0;  // the tachometer has no position; other kinds no sensor
  }
}
int32_t PlainVelocity(LegacyDeviceState& d, uint8_t kind) {
  if (!Present(kind)) return 0;
  switch (kind) {
    // This call and the analog one are not plain reads: they also store the result in the sensor
    // block.
    case kSensorQuadrature: return QuadVelocityMeasurement();
    case kSensorAnalog: return AnalogVelocityMeasurement();
    case kSensorTachometer: return d.tachVelocity;
    case kSensorPulseWidth: return d.pulseVelocity;
    case kSensorRemote0: return RemoteValue(d, 0, false);
    case kSensorRemote1: return RemoteValue(d, 1, false);
    case kSensorEmulated: {
      // The difference is taken in 64 bits because two 32-bit accumulators can lie further apart
      // than 32 bits hold. A change of 64 gives 64 * 100 / 32 = 200.
      const int64_t change = int64_t{d.sensorAccumulator} - d.sensorAccumulatorPrevious;
      return static_cast<int32_t>((change * 100) >> 5);
    }
    default: return 0;
  }
}

int32_t TermPosition(LegacyDeviceState& d, uint8_t kind, bool invert) {
  const int32_t v = PlainPosition(d, kind);
  return invert ? Negate(v) : v;
}
int32_t TermVelocity(LegacyDeviceState& d, uint8_t kind, bool invert) {
  const int32_t v = PlainVelocity(d, kind);
  // The tachometer's velocity keeps its sign whatever the invert setting.
  return invert && kind != kSensorTachometer ? Negate(v) : v;
}

int32_t Position(LegacyDeviceState& d, uint8_t kind, bool invert, uint16_t k) {
  int32_t v = 0;
  if (kind == kSensorSum) {
    // The inversion applies to each term and the coefficient to the finished sum, so rounding
    // happens once. Terms of 100 and 50 with k = 32768 give 150 and then 75.
    v = Add(TermPosition(d, TermKind(d, 0), invert), TermPosition(d, TermKind(d, 1), invert));
  } else if (kind == kSensorDifference) {
    v = Sub(TermPosition(d, TermKind(d, 2), invert), TermPosition(d, TermKind(d, 3), invert));
  } else {
    v = TermPosition(d, kind, invert);
  }
  // A coefficient of 0 means unscaled, not a result of 0. Others are fractions of 65536, so even
  // the largest, 65535, gives slightly less than the full value.
  return k != 0 ? Scale(k, v) : v;
}
int32_t Velocity(LegacyDeviceState& d, uint8_t kind, bool invert, uint16_t k) {
  int32_t v = 0;
  if (kind == kSensorSum) {
    v = Add(TermVelocity(d, TermKind(d, 0), invert), TermVelocity(d, TermKind(d, 1), invert));
  } else if (kind == kSensorDifference) {
    v = Sub(TermVelocity(d, TermKind(d, 2), invert), TermVelocity(d, TermKind(d, 3), invert));
  } else {
    v = TermVelocity(d, kind, invert);
  }
  return k != 0 ? Scale(k, v) : v;
}

// A top-level read: the invalid mark cleared first, reported in `flags` after.
template <class Read>
int32_t Report(LegacyDeviceState& d, uint32_t* flags, Read read) {
  // The mark is cleared here and set deep inside RemoteValue, so after the read it speaks for this
  // read alone, including both terms of a sum. The caller's flags are only added to, never
  // cleared.
  d.sensors.invalid &= ~kSensorInvalid;
  const int32_t v = read();
  if (flags != nullptr && (d.sensors.invalid & kSensorInvalid) != 0) *flags |= kSensorInvalid;
  return v;
}

// The measurement over the newest samples of a 164-sample history whose next
// write goes to `index`.
int32_t Measure(const int32_t (&history)[kVelocityHistory], uint8_t index) {
  const int p = ConfigParamValue(kParamVelocityPeriod, 0);
  const int w = ConfigParamValue(kParamVelocityWindow, 0);
  // The window m becomes the largest power of two that is no more than c, from 1 to 64, and n = m
  // + p samples are averaged. With p = 100 and w = 50, c is min(69, 50) = 50, m is 32 and n is
  // 132. A window of 0 still gives m = 1.
  const int c = std::min(std::max(kWindowLimitBase - p, 1), w);
  int m = kLargestWindow;
  while (m > 1 && m > c) m /= 2;
  const int n = m + p;
  // The index names the next slot to be written, so the walk steps back before it reads: from
  // index 0 the first sample read is the last of the array.
  int i = index % kVelocityHistory;
  // Wide enough that summing many large 32-bit samples cannot overflow.
  int64_t sum = 0;
  for (int k = 0; k < n; ++k) {
    i = i == 0 ? kVelocityHistory - 1 : i - 1;
    sum += history[i];
  }
  return static_cast<int32_t>(sum / n);
}

void FilterSettings(const LegacyDeviceState& d, uint8_t (&source)[2], uint8_t (&device)[2]) {
  source[0] = RecordU8(d.config, kRecordFilter0Source);
  source[1] = RecordU8(d.config, kRecordFilter1Source);
  device[0] = RecordU8(d.config, kRecordFilter0Device);
  // The second filter's device has no record field of its own here: it is the low byte of the
  // sensor word.
  device[1] = static_cast<uint8_t>(SensorWord(d) & 0xFF);
}

// The filter ids from the cached settings. Only the device id's number bits
// are taken: a configured id above 63 would otherwise change the api bits of
// the id and make the sensor follow another frame of that device.
void TakeFilterSettings(LegacyDeviceState& d) {
  LegacySensorBlock& s = d.sensors;
  // The raw source and device bytes are kept in the block beside the ids, so that
  // RefreshRemoteFilters can later tell whether the settings changed.
  FilterSettings(d, s.remoteSource, s.remoteDevice);
  for (int i = 0; i < 2; ++i) {
    const int32_t base = RemoteSensorBaseId(s.remoteSource[i]);
    const uint32_t number = s.remoteDevice[i] & kNumberMask;
    // Source 1 with device 70 keeps 70 & 63 = 6 and gives 0x02041446. A source without a frame
    // gives -1.
    s.remoteFilterId[i] = base < 0 ? kNoFilter : static_cast<int32_t>(static_cast<uint32_t>(base) | number);
  }
}

void ResetMedian(LegacyMedianFilter& f) {
  std::memset(&f, 0, sizeof f);
  // Chains the entries in index order. All values are 0, so this list is already sorted, and entry
  // 16 is its middle. The zeros count as samples: with positive inputs the median stays 0 until
  // the 17th push.
  for (int i = 0; i < kMedianEntries; ++i) f.next[i] = static_cast<uint8_t>(i + 1);
  f.next[kMedianEntries - 1] = kMedianEnd;
  f.head = 0;
  f.insert = 0;
  f.median = kMedianSteps;
}

// The successor of a list entry; a link outside the filter ends the list.
uint8_t Next(const LegacyMedianFilter& f, uint8_t entry) {
  // The bound matters because the end mark itself is not a valid index into the links.
  return entry < kMedianEntries ? f.next[entry] : kMedianEnd;
}
bool Valid(uint8_t entry) { return entry < kMedianEntries; }

}  // namespace

void ResetSensors() {
  LegacyDeviceState& d = *CurrentDevice();
  std::memset(&d.sensors, 0, sizeof d.sensors);
  // Zeroes alone are not a usable list, since every link would point at entry 0; the chain has to
  // be rebuilt after the block is cleared.
  ResetMedian(d.sensors.median);
  d.sensorPositionHook = &SensorPositionHook;
  d.selectedSensorKind = 0;
  // Must follow the clearing of the block, which holds the ids this fills in. They are then copied
  // to the device's own filter fields.
  TakeFilterSettings(d);
  d.remoteFilter0Id = d.sensors.remoteFilterId[0];
  d.remoteFilter1Id = d.sensors.remoteFilterId[1];
}

void RefreshRemoteFilters() {
  LegacyDeviceState& d = *CurrentDevice();
  uint8_t source[2], device[2];
  FilterSettings(d, source, device);
  const LegacySensorBlock& s = d.sensors;
  // With unchanged settings the ids in the block are already right and are left alone.
  if (std::equal(source, source + 2, s.remoteSource) && std::equal(device, device + 2, s.remoteDevice)) return;
  TakeFilterSettings(d);
}

int32_t RemoteSensorBaseId(uint8_t source) {
  switch (source) {
    case 1: return 0x02041440;
    case 2:
    case 3:
    // Sources that share an id read different fields of one frame; DecodeRemoteSensor tells them
    // apart.
    case 4: return 0x15042200;
    case 5: return 0x03041440;
    case 6: return 0x03041480;
    case 7: return 0x030414C0;
    case 8: return 0x03041500;
    case 9: return 0x03041540;
    case 10:
    case 11:
    case 12: return 0x02042200;
    case 13:
    case 14: return 0x05041400;
    default: return kNoFilter;
  }
}

void DecodeRemoteSensor(uint8_t source, const uint8_t* b, int32_t& position, int32_t& velocity) {
  // The first three bytes, high byte first, as a signed 24-bit value: FF FF FE gives -2. Several
  // sources use it; the others ignore it.
  const int32_t p24 = SignExtend(uint32_t{b[0]} << 16 | uint32_t{b[1]} << 8 | b[2], 24);
  // A flag bit in the frame says that the value was sent in units of 8. Even a 24-bit value times
  // 8 fits in 32 bits.
  const auto times8 = [](int32_t v, bool on) { return on ? v * 8 : v; };
  const auto bit = [b](int byte, int n) { return ((b[byte] >> n) & 1) != 0; };
  // Nineteen bits over three bytes: the low 5 of byte 3, all 8 of byte 4 and the top 6 of byte 5.
  const auto s19 = [b] { return SignExtend(uint32_t{b[3] & 0x1Fu} << 14 | uint32_t{b[4]} << 6 | b[5] >> 2, 19); };
  // Cleared first, so sources that carry no velocity report 0 and an unknown source gives 0 for
  // both.
  position = 0;
  velocity = 0;
  switch (source) {
    case 1:
      position = times8(p24, bit(7, 4));
      velocity = times8(SignExtend(uint32_t{b[3]} << 8 | b[4], 16), bit(7, 3));
      return;
    case 5:
      position = times8(p24, bit(5, 7));
      velocity = times8(SignExtend(uint32_t{b[3]} << 8 | b[4], 16), bit(5, 6));
      return;
    case 6:
    case 7:
    case 8:
    case 9:
      position = times8(p24, bit(7, 4));
      // Sixteen bits that straddle byte borders: 5 from byte 5, 8 from byte 6 and 3 from byte 7.
      velocity = times8(SignExtend(uint32_t{b[5] & 0x1Fu} << 11 | uint32_t{b[6]} << 3 | b[7] >> 5, 16), bit(7, 3));
      return;
    case 2:
    case 10: position = p24; return;
    case 3:
    // Two 12-bit values are packed into bytes 3 to 5, and byte 4 is split between them. Bytes 12
    // 34 56 give 0x123 here and 0x456 for sources 4 and 12.
    case 11: position = SignExtend(uint32_t{b[3]} << 4 | b[4] >> 4, 12); return;
    case 4:
    case 12: position = SignExtend(uint32_t{b[4] & 0xFu} << 8 | b[5], 12); return;
    case 13:
      // The position takes 24 bits and the top 3 bits of byte 3; the remaining 5 bits of that byte
      // begin the velocity.
      position = SignExtend(uint32_t{b[0]} << 19 | uint32_t{b[1]} << 11 | uint32_t{b[2]} << 3 | b[3] >> 5, 27);
      velocity = s19();
      return;
    case 14:
      position = SignExtend(uint32_t{b[6]} << 4 | b[7] >> 4, 12);
      velocity = s19();
      return;
    default: return;
  }
}

void RemoteSensorFrame(uint8_t sensor, const uint8_t* payload) {
  // There are two remote sensors, 0 and 1. The payload must have 8 readable bytes whatever the
  // frame's length, since some sources read up to byte 7.
  if (sensor > 1) return;
  LegacySensorBlock& s = CurrentDevice()->sensors;
  DecodeRemoteSensor(s.remoteSource[sensor], payload, s.remotePosition[sensor], s.remoteVelocity[sensor]);
}

int32_t SensorPosition(uint8_t kind, bool invert, uint16_t coefficient) {
  // Unlike the selected and auxiliary reads, this does not clear the invalid mark first, so a mark
  // left by an earlier read stays.
  return Position(*CurrentDevice(), kind, invert, coefficient);
}
int32_t SensorVelocity(uint8_t kind, bool invert, uint16_t coefficient) {
  return Velocity(*CurrentDevice(), kind, invert, coefficient);
}

int32_t SelectedSensorPosition(uint32_t* flags) {
  LegacyDeviceState& d = *CurrentDevice();
  return Report(d, flags, [&] { return Position(d, d.selectedSensorKind, SelectedInverted(d), FeedbackCoefficient(d)); });
}
int32_t SelectedSensorVelocity(uint32_t* flags) {
  LegacyDeviceState& d = *CurrentDevice();
  return Report(d, flags, [&] { return Velocity(d, d.selectedSensorKind, SelectedInverted(d), FeedbackCoefficient(d)); });
}
int32_t AuxSensorPosition(uint32_t* flags) {
  LegacyDeviceState& d = *CurrentDevice();
  // The auxiliary sensor is never negated and takes the second coefficient, that of loop 1.
  return Report(d, flags, [&] { return Position(d, AuxKind(d), false, Loop1Coefficient(d)); });
}
int32_t AuxSensorVelocity(uint32_t* flags) {
  LegacyDeviceState& d = *CurrentDevice();
  return Report(d, flags, [&] { return Velocity(d, AuxKind(d), false, Loop1Coefficient(d)); });
}

void SetSelectedSensorPosition(int32_t value) {
  LegacyDeviceState& d = *CurrentDevice();
  // Undoes the read's steps: the value is negated under the same condition and then divided by the
  // coefficient.
  int32_t v = SelectedInverted(d) ? Negate(value) : value;
  // Through the coefficient: (v << 16) / k in 32 bits (the magnitude divided,
  // the sign restored), of which the low 16 bits are kept.
  if (const uint16_t k = FeedbackCoefficient(d); k != 0) {
    // With k = 32768 a value of 100 becomes 6553600 / 32768 = 200, which reads back as 100.
    // Working on the unsigned magnitude makes negative values round toward zero and avoids signed
    // overflow.
    const uint32_t shifted = static_cast<uint32_t>(v) << 16;
    const bool negative = static_cast<int32_t>(shifted) < 0;
    const uint32_t quotient = (negative ? 0u - shifted : shifted) / k;
    v = static_cast<int16_t>(static_cast<uint16_t>(negative ? 0u - quotient : quotient));
  }
  // Without the sensor inputs only the emulated sensor takes a position.
  switch (Present(d.selectedSensorKind) ? d.selectedSensorKind : kNoSensor) {
    case kSensorQuadrature: d.quadPosition = v; break;
    case kSensorAnalog:
      SetAnalogSample(v);
      // Taken after the sample is set, because it bridges whatever position resulted: a continuous
      // read adds the two and gives v again. The other mode does not use the offset.
      if (!NoWrap(d)) d.sensors.analogOffset = Sub(v, d.analogPosition);
      break;
    case kSensorPulseWidth:
      SetPulsePosition(v);
      // With the sensor disconnected SetPulsePosition falls back to the held position, and the
      // offset makes up the rest: held 500 and v = 2000 give an offset of 1500.
      if (!NoWrap(d)) d.sensors.pulseOffset = Sub(v, d.pulsePosition);
      break;
    // The reverse of the division by 32 in PlainPosition, shifted as unsigned so that large values
    // wrap.
    case kSensorEmulated: d.sensorAccumulator = static_cast<int32_t>(static_cast<uint32_t>(v) << 5); break;
    default: break;
  }
  // The hook gets the position as it now reads, not the value passed in: after scaling and
  // rounding the two can differ.
  if (d.sensorPositionHook != nullptr) d.sensorPositionHook(SelectedSensorPosition(nullptr));
}

void SetPulsePosition(int32_t value) {
  LegacyDeviceState& d = *CurrentDevice();
  // The count of whole turns of 4096, rounded toward minus infinity: 4096 gives 1 and -1 gives -1.
  d.pulseRotations = value >> 12;
  if (d.pulseWidthConnected != 0) {
    d.pulsePositionHeld = d.pulsePosition = value;
  } else {
    // A disconnected sensor keeps the position it last held; the new value does not reach it.
    d.pulsePosition = d.pulsePositionHeld;
  }
}

void SensorPositionHook(int32_t position) {
  LegacyDeviceState& d = *CurrentDevice();
  // The loop's last measurement and both glidara positions move along with the sensor, so that
  // they continue from the new position instead of the old one.
  d.control.loops[0].lastMeasurement = position;
  // Clamped before the multiplication, which would otherwise overflow for large positions.
  const int32_t glidara =
      std::clamp(position, -kGlidaraPositionLimit, kGlidaraPositionLimit) * kGlidaraUnitsPerSensorUnit;
  d.glidara.position = d.glidara.smoothedPosition = glidara;
}

int32_t QuadVelocityMeasurement() {
  LegacyDeviceState& d = *CurrentDevice();
  // The result is stored in the sensor block as well as returned.
  return d.sensors.quadVelocityMeasurement = Measure(d.quadVelocityHistory, d.quadHistoryIndex);
}

int32_t AnalogVelocityMeasurement() {
  LegacyDeviceState& d = *CurrentDevice();
  return d.sensors.analogVelocityMeasurement = Measure(d.analogVelocityHistory, d.analogHistoryIndex);
}

int32_t PushPulseVelocity(int32_t value) {
  LegacyMedianFilter& f = CurrentDevice()->sensors.median;
  // Entries are overwritten in turn, so the one at insert is the oldest of the 33.
  const uint8_t e = f.insert < kMedianEntries ? f.insert : 0;
  // 1. Unlink the entry the push overwrites. Every walk is bounded by the
  // filter's size, and a link outside it ends the list.
  if (f.head == e) {
    f.head = Next(f, e);
  } else {
    uint8_t p = f.head;
    // Walks to the entry whose link leads to e, since the list is linked in one direction and e
    // cannot name its predecessor.
    for (int steps = 0; Valid(p) && f.next[p] != e && steps < kMedianEntries; ++steps) p = f.next[p];
    if (Valid(p) && f.next[p] == e) f.next[p] = f.next[e];
  }
  // 2. Link it back before the first value that is not smaller.
  f.values[e] = value;
  // The end mark here means that no smaller value was found, so the entry becomes the new head.
  uint8_t before = kMedianEnd;
  uint8_t at = f.head;
  // With e unlinked at most 32 entries remain to be passed. A value equal to others goes in front
  // of them, which does not alter the median.
  for (int steps = 0; Valid(at) && f.values[at] < value && steps < kMedianEntries - 1; ++steps) {
    before = at;
    at = f.next[at];
  }
  f.next[e] = at;
  if (before == kMedianEnd) {
    f.head = e;
  } else {
    f.next[before] = e;
  }
  // 3. The 17th smallest of 33.
  uint8_t m = f.head;
  // Stops early if the list should end sooner, so m stays on an existing entry.
  for (int steps = 0; steps < kMedianSteps && Valid(Next(f, m)); ++steps) m = f.next[m];
  f.median = Valid(m) ? m : e;
  // 4.
  f.insert = f.insert >= kLastInsert ? 0 : static_cast<uint8_t>(f.insert + 1);
  return f.values[f.median];
}

int32_t SensorParameter(uint16_t number, uint8_t ordinal) {
  LegacyDeviceState& d = *CurrentDevice();
  switch (number) {
    case kParamSelectedPosition:
      // Ordinal 0 is the selected sensor and 1 the auxiliary one, both inverted and scaled as
      // configured. The other parameters below ignore the ordinal and give the sensor's own
      // position.
      if (ordinal == 0) return SelectedSensorPosition(nullptr);
      if (ordinal == 1) return AuxSensorPosition(nullptr);
      return 0;
    case kParamAnalogPosition: return AnalogPosition(d);
    case kParamQuadPosition: return d.quadPosition;
    case kParamPulsePosition: return PulsePosition(d);
    default: return 0;
  }
}

void SetSensorParameter(uint16_t number, uint8_t ordinal, int32_t value) {
  LegacyDeviceState& d = *CurrentDevice();
  switch (number) {
    case kParamSelectedPosition:
      // The auxiliary position can be read but not set: a write with ordinal 1 does nothing.
      if (ordinal == 0) SetSelectedSensorPosition(value);
      return;
    case kParamAnalogPosition:
      SetAnalogSample(value);
      // Stored in either mode, so it takes effect if the feedback is made continuous later.
      d.sensors.analogOffset = Sub(value, d.analogPosition);
      return;
    case kParamQuadPosition: d.quadPosition = value; return;
    case kParamPulsePosition:
      d.pulseRotations = value >> 12;
      // Connected, the held position becomes the value and the offset 0. Disconnected, the held
      // position stays and the offset carries the difference: held 500 and value 2000 give 1500,
      // so a continuous read returns 2000.
      if (d.pulseWidthConnected != 0) d.pulsePositionHeld = value;
      d.sensors.pulseOffset = Sub(value, d.pulsePositionHeld);
      d.pulsePosition = d.pulsePositionHeld;
      return;
    default: return;
  }
}

}  // namespace qorv::tarvane::simulators::legacy
