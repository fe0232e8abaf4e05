// The Encorix's config and signal ids: their values read from the config
// record and the device model, the rules by which a write goes into the
// record, the two readout lists and the factory default. Values cross as 32
// bits: an integer, or a float's bits.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/convert.h"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/sensors/encorix/encorix_configs.hpp"
#include "simulators/sensors/encorix/encorix_device.hpp"
#include "simulators/sensors/encorix/encorix_frames.hpp"
#include "simulators/sensors/sensor_device.hpp"
#include "simulators/sensors/sensor_runtime.hpp"
#include "simulators/sensors/sensor_storage.hpp"

namespace qorv::tarvane::simulators {
namespace {

// The answer to a status-period write for a frame the device does not send.
constexpr uint8_t kUnknownFrame = 0xEE;
// Config values this small in magnitude count as 0 (2^-103).
constexpr float kSmallestValue = 0x1p-103f;
constexpr uint16_t kWordBits = 0x1FFF;
constexpr int32_t kHalfTurn = 2048;
constexpr float kRotationUnits = 4096.0f;

constexpr uint16_t kConfigReadout[] = {827, 1011, 2709, 822, 823};
constexpr uint16_t kSignalReadout[] = {878,   877,   732,   828,   826,   2211,  2210,  827,   2212,
                                       2709,  2213,  829,   830,   1049,  832,   833,   836,   837,
                                       840,   413,   841,   842,   10001, 10002, 10004, 10005, 10007,
                                       10008, 10010, 10011, 10013, 10014, 10046, 10047};
static_assert(std::size(kConfigReadout) <= kSensorConfigReadoutMaxIds);

uint8_t* Record() { return Encorix().storage.configRecord; }
uint64_t Sticky() { return ReadLe64(Encorix().storage.faultRecord + kStickyFaultOffset); }

uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }
uint32_t Int(int32_t value) { return static_cast<uint32_t>(value); }
uint32_t Bit(uint64_t word, int bit) { return static_cast<uint32_t>((word >> bit) & 1); }

// A config value as the device takes it: a float, with NaN, infinities and
// magnitudes below 2^-103 read as 0.
float ValueOf(uint32_t bits) {
  const float f = std::bit_cast<float>(bits);
  return std::isfinite(f) && std::fabs(f) >= kSmallestValue ? f : 0.0f;
}

// Bits 0-12 of a word in the record; bits 13-15 keep their value.
void SetLow13(uint32_t offset, int32_t value) {
  const uint16_t word = ReadLe16(Record(), offset);
  WriteLe16(Record() + offset,
            static_cast<uint16_t>((word & ~kWordBits) | (static_cast<uint32_t>(value) & kWordBits)));
}

// A discontinuity point in rotations, kept as ceil(point x 4096) - 2048
// modulo two rotations.
void SetDiscontinuity(double d) {
  // A product beyond the float range is clamped to it first (converting one
  // beyond it is undefined); the saturating truncation takes it further.
  const auto point = static_cast<float>(std::clamp<double>(d, -FLT_MAX, FLT_MAX));
  const int32_t n = SaturateTrunc<int32_t>(std::ceil(static_cast<double>(point))) & kWordBits;
  SetLow13(kEncorixDiscontinuity, n <= 4096 ? n - kHalfTurn : n - 6144);
}

// The position offset that makes the position read `target`.
void SetPosition(int32_t target) {
  EncorixState& s = Encorix().state;
  s.positionOffset = SaturateInt<int32_t>(int64_t{target} - int64_t{Encorix_Direction()} * s.positionSinceBoot -
                                          Encorix_Sext13(Encorix_MagnetOffsetWord()));
}

uint8_t SetStatusPeriod(uint32_t value) {
  const int status = Firmware_SetStatusFramePeriod(Encorix().schedule, value & 0xFFFF,
                                                   static_cast<uint16_t>(value >> 16), kSensorVersionFrame);
  return status == 0 ? 0 : kUnknownFrame;
}

void ClearStickyBit(int bit) {
  FirmwareInstance& fw = Encorix();
  uint8_t* word = fw.storage.faultRecord + kStickyFaultOffset;
  const uint64_t sticky = ReadLe64(word);
  const uint64_t mask = uint64_t{1} << bit;
  if ((sticky & mask) == 0) return;
  WriteLe64(word, sticky & ~mask);
  Firmware_MarkDirty(fw.storage.fault);
}

}  // namespace

bool Encorix_Inverted() { return (Record()[kEncorixDirectionByte] & kEncorixDirectionBit) != 0; }
uint16_t Encorix_MagnetOffsetWord() { return ReadLe16(Record(), kEncorixMagnetOffset); }
uint16_t Encorix_DiscontinuityWord() { return ReadLe16(Record(), kEncorixDiscontinuity); }

std::span<const uint16_t> Firmware_ConfigReadoutIds() { return kConfigReadout; }
std::span<const uint16_t> Firmware_SignalReadoutIds() { return kSignalReadout; }

bool Firmware_DeviceConfigValue(uint16_t id, uint32_t& value) {
  const EncorixInstance& fw = Encorix();
  const EncorixState& s = fw.state;
  const uint8_t* record = fw.storage.configRecord;
  const uint64_t live = fw.runtime.liveFaults;
  switch (id) {
    case 732: value = Int(Encorix_AbsolutePosition()); return true;
    case 821: value = ReadLe32(record + kEncorixConfig821); return true;
    case 822: value = ReadLe32(record + kEncorixCustomParam0); return true;
    case 823: value = ReadLe32(record + kEncorixCustomParam1); return true;
    case 826: value = Bits(4.0f); return true;
    case 827: value = Encorix_Inverted() ? 1 : 0; return true;
    case 828: value = Bits(static_cast<float>(Encorix_MagnetAngle()) / kRotationUnits); return true;
    case 840: value = 0; return true;
    case 877: value = Int(Encorix_LimitedVelocity()); return true;
    case 878: value = Int(Encorix_LimitedPosition()); return true;
    case 1011:
      value = Bits(static_cast<float>(Encorix_Sext13(Encorix_MagnetOffsetWord())) / kRotationUnits);
      return true;
    case 2210: value = Int(s.rawVelocity); return true;
    case 2211: value = Int(s.positionSinceBoot); return true;
    case 2212: value = Encorix_SupplyByte(); return true;
    case 2213: value = Int(s.health); return true;
    case 2709: {
      const auto limit = static_cast<uint16_t>(Encorix_Sext13(Encorix_DiscontinuityWord()) + kHalfTurn);
      value = Bits(static_cast<float>(limit) / kRotationUnits);
      return true;
    }
    case 10046: value = Bit(live, kEncorixFaultBadMagnet); return true;
    case 10047: value = Bit(Sticky(), kEncorixFaultBadMagnet); return true;
    // The second LED is not there: its colours and times read 0.
    case 834: case 835: case 838: case 839: value = 0; return true;
    default: return false;
  }
}

bool Firmware_DeviceSetConfigValue(uint16_t id, uint32_t value, uint8_t& result) {
  result = 0;
  const float f = ValueOf(value);
  const double d = static_cast<double>(f) * 4096.0;
  uint8_t* record = Record();
  switch (id) {
    case 821: WriteLe32(record + kEncorixConfig821, std::bit_cast<uint32_t>(f)); break;
    case 827: {
      uint8_t& byte = record[kEncorixDirectionByte];
      byte = static_cast<uint8_t>(value != 0 ? byte | kEncorixDirectionBit : byte & ~kEncorixDirectionBit);
      break;
    }
    case 1011: SetLow13(kEncorixMagnetOffset, SaturateTrunc<int32_t>(d)); break;
    case 1015: result = SetStatusPeriod(value); break;
    case 1018: SetPosition(SaturateTrunc<int32_t>(d)); break;
    case 1019: {
      EncorixState& s = Encorix().state;
      s.positionOffset = SaturateInt<int32_t>(int64_t{s.positionOffset} + SaturateTrunc<int32_t>(d));
      break;
    }
    case 2709: SetDiscontinuity(d); break;
    case 10048: ClearStickyBit(kEncorixFaultBadMagnet); break;
    default: return false;
  }
  Firmware_MarkDirty(Encorix().storage.config);
  return true;
}

// The whole record is cleared, the direction bit included.
void Firmware_DeviceFactoryDefault() {
  FirmwareInstance& fw = Encorix();
  std::memset(fw.storage.configRecord, 0, kSensor.config.bytes);
  Firmware_MarkDirty(fw.storage.config);
}

}  // namespace qorv::tarvane::simulators
