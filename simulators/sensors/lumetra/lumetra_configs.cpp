// The Lumetra's config and signal ids: their values read from the config
// record and the device model, the rules by which a write goes into the
// record (clamped to what each field holds), the two readout lists and the
// factory default. Values cross as 32 bits: an integer, or a float's bits.
#include <algorithm>
#include <bit>
#include <cmath>

#include "core/convert.h"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/sensors/lumetra/lumetra_device.hpp"
#include "simulators/sensors/lumetra/lumetra_frames.hpp"
#include "simulators/sensors/sensor_configs.hpp"
#include "simulators/sensors/sensor_device.hpp"
#include "simulators/sensors/sensor_storage.hpp"
#include "simulators/sensors/sensor_supply.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr float kMinUpdateHz = 5.0f;
constexpr float kMaxUpdateHz = 50.0f;
constexpr float kMaxThresholdM = 4.0f;
constexpr float kMaxHysteresisM = 1.0f;
constexpr float kMaxCentre = 11.8f;
constexpr float kMinRange = 6.75f;
constexpr float kMaxRange = 27.0f;

constexpr uint16_t kConfigReadout[] = {822, 823, 2409, 2410, 2412, 2413, 2414, 2415, 2416, 2417, 2418};
constexpr uint16_t kSignalReadout[] = {830,   413,   1049,  829,   830,   1049,  832,   833,   836,   837,
                                       840,   841,   842,   10001, 10002, 10004, 10005, 10007, 10008, 10010,
                                       10011, 10013, 10014, 2398,  2396,  2392,  2393,  2399,  2394,  2400,
                                       2401,  2395,  2402,  2403,  2404,  2405,  2391,  2409,  2410};
static_assert(std::size(kConfigReadout) <= kSensorConfigReadoutMaxIds);

uint8_t* Record() { return Lumetra().storage.configRecord; }

float ReadFloat(uint32_t offset) { return std::bit_cast<float>(ReadLe32(Record() + offset)); }
void WriteFloat(uint32_t offset, float value) { WriteLe32(Record() + offset, std::bit_cast<uint32_t>(value)); }

uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }
float AsFloat(uint32_t value) { return std::bit_cast<float>(value); }

// The config ids whose value is a float.
bool IsFloatConfig(uint16_t id) { return id == 2410 || (id >= 2412 && id <= 2418); }

// A distance in metres, clamped, kept in whole millimetres.
void SetMillimetres(uint32_t offset, uint32_t value, float maxMetres) {
  const float metres = std::clamp(AsFloat(value), 0.0f, maxMetres);
  WriteLe16(Record() + offset, SaturateRound<uint16_t>(static_cast<double>(metres * 1000.0f)));
}
float Metres(uint16_t mm) { return static_cast<float>(mm) / 1000.0f; }

float RangeValue(uint32_t offset) {
  const float range = ReadFloat(offset);
  return range == 0.0f ? kLumetraDefaultRange : range;
}

// Byte i of the field-of-view segment.
uint32_t FieldOfViewByte(int i) {
  uint8_t segment[8];
  Lumetra_FieldOfViewSegment(segment);
  return segment[i];
}

}  // namespace

std::span<const uint16_t> Firmware_ConfigReadoutIds() { return kConfigReadout; }
std::span<const uint16_t> Firmware_SignalReadoutIds() { return kSignalReadout; }

bool Firmware_DeviceConfigValue(uint16_t id, uint32_t& value) {
  const LumetraInstance& fw = Lumetra();
  const LumetraModel& m = fw.model;
  const uint8_t* record = fw.storage.configRecord;
  switch (id) {
    case 822: value = ReadLe32(record + kLumetraCustomParam0); return true;
    case 823: value = ReadLe32(record + kLumetraCustomParam1); return true;
    case 2409: value = record[kLumetraUpdateMode]; return true;
    case 2411: value = record[kLumetraByte2411]; return true;
    case 2410: value = Bits(static_cast<float>(Lumetra_UpdateHz())); return true;
    case 2412: value = Bits(Metres(Lumetra_ThresholdMm())); return true;
    case 2413: value = Bits(Metres(Lumetra_HysteresisMm())); return true;
    case 2414: value = Bits(static_cast<float>(Lumetra_MinSignal())); return true;
    case 2415: value = Bits(ReadFloat(kLumetraCentreX)); return true;
    case 2416: value = Bits(ReadFloat(kLumetraCentreY)); return true;
    case 2417: value = Bits(RangeValue(kLumetraRangeX)); return true;
    case 2418: value = Bits(RangeValue(kLumetraRangeY)); return true;
    case 2391: value = Firmware_SupplyVoltageCode(m.filteredSupply); return true;
    case 2392: case 2393: value = m.distanceMm; return true;
    case 2394: value = m.measuredAtMs; return true;
    case 2395: {
      const LumetraFieldOfView fov = Lumetra_FieldOfView();
      value = (kLumetraSignalStrength * fov.spadX * fov.spadY) >> 8;
      return true;
    }
    case 2396: value = Firmware_ProximityTest() ? 1 : 0; return true;
    case 2398: value = 0; return true;
    case 2399: value = Lumetra_DeviationCode(); return true;
    case 2400: case 2401: case 2402: case 2403: case 2404: case 2405:
      value = FieldOfViewByte(id - 2400);
      return true;
    default: return false;
  }
}

bool Firmware_DeviceSetConfigValue(uint16_t id, uint32_t value, uint8_t& result) {
  result = 0;
  uint8_t* record = Record();
  // A NaN is no value for a float config: its field keeps what it holds, and
  // the write still succeeds.
  const bool noValue = IsFloatConfig(id) && std::isnan(AsFloat(value));
  switch (noValue ? 0 : id) {
    case 0: break;
    case 822: WriteLe32(record + kLumetraCustomParam0, value); break;
    case 823: WriteLe32(record + kLumetraCustomParam1, value); break;
    case 2409: record[kLumetraUpdateMode] = static_cast<uint8_t>(value); break;
    case 2411: record[kLumetraByte2411] = static_cast<uint8_t>(value); break;
    case 2410:
      record[kLumetraUpdateFreq] =
          SaturateRound<uint8_t>(static_cast<double>(std::clamp(AsFloat(value), kMinUpdateHz, kMaxUpdateHz)));
      break;
    case 2412: SetMillimetres(kLumetraThreshold, value, kMaxThresholdM); break;
    case 2413: SetMillimetres(kLumetraHysteresis, value, kMaxHysteresisM); break;
    case 2414: WriteLe32(record + kLumetraMinSignal, SaturateTrunc<uint32_t>(static_cast<double>(AsFloat(value)))); break;
    // The field of view follows the record (Lumetra_FieldOfView), so a
    // stored centre or range applies at once.
    case 2415: WriteFloat(kLumetraCentreX, std::clamp(AsFloat(value), -kMaxCentre, kMaxCentre)); break;
    case 2416: WriteFloat(kLumetraCentreY, std::clamp(AsFloat(value), -kMaxCentre, kMaxCentre)); break;
    case 2417: WriteFloat(kLumetraRangeX, std::clamp(AsFloat(value), kMinRange, kMaxRange)); break;
    case 2418: WriteFloat(kLumetraRangeY, std::clamp(AsFloat(value), kMinRange, kMaxRange)); break;
    case 1015: result = Firmware_SetStatusPeriodConfig(value); break;
    default: return false;
  }
  Firmware_MarkDirty(Lumetra().storage.config);
  return true;
}

// The common factory default has cleared the record but for bit 1 of byte 4;
// the Lumetra adds nothing, since its field of view follows the record.
void Firmware_DeviceFactoryDefault() {}

}  // namespace qorv::tarvane::simulators
