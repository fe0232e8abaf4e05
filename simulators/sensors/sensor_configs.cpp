/*
 * Reads and writes the current sensor's config values by id, singly or in blocks of records, and
 * runs the sub-commands that arrive as byte requests. Firmware_Command picks the action from the
 * second request byte; block reads, for configs and signals alike, go through
 * Firmware_GetConfigValue, and block writes through Firmware_SetConfigValue. Both ask the device
 * model first and fall back to the ids shared by the sensors. The values live in the instance's
 * config and fault records, in its LED and runtime state and in the status schedule; changes to
 * the two records are followed by a dirty mark on their storage.
 */
#include "simulators/sensors/sensor_configs.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include "simulators/firmware/frame_words.hpp"
#include "simulators/sensors/sensor_device.hpp"
#include "simulators/sensors/sensor_frames.hpp"
#include "simulators/sensors/sensor_runtime.hpp"

namespace qorv::tarvane::simulators {
namespace {

// Sub-commands.
enum : uint8_t {
  kClearStickyFaults = 0,
  kFactoryDefault = 1,
  kReadConfigs = 2,
  kResetAndApply = 3,
  kSetStatusPeriods = 4,
  kApply = 6,
  kReadSignals = 7,
};

// Status periods: [0xC5, 4, 4 bytes, then records of a 32-bit frame key and a
// 16-bit period], 12 to 120 bytes.
constexpr uint16_t kPeriodsFirstRecord = 6;
constexpr uint16_t kPeriodRecordBytes = 6;
constexpr uint16_t kPeriodsMinLength = 12;
// The limits allow 1 to 19 records: (12 - 6) / 6 = 1 and (120 - 6) / 6 = 19.
constexpr uint16_t kPeriodsMaxLength = 120;

constexpr uint16_t kReadoutMinRoom = 10;

// The config record: byte 4 bit 1 outlives a factory default; the two custom
// parameters are 32-bit integers at bytes 10 and 14.
constexpr size_t kKeptByte = 4;
constexpr uint8_t kKeptBit = 0x02;
constexpr size_t kCustomParamOffsets[2] = {10, 14};

// The fault record: the sticky word's 40 bits, and the bytes cleared with it.
constexpr uint64_t kStickyBits = 0xFF'FFFF'FFFFu;
constexpr size_t kFaultDetailFrom = 20;
constexpr size_t kFaultDetailTo = 80;

constexpr uint32_t kColourMask = 0x3;
constexpr uint32_t kOnColourShift = 2;
constexpr uint32_t kOffColourShift = 4;
constexpr uint16_t kLedTimeUnitMs = 16;

// The fault ids: live bit k is 10001 + 3k, sticky bit k 10002 + 3k (k 0 to 4);
// the clears of sticky bits 0, 3 and 4 are 10003, 10012 and 10015.
constexpr uint16_t kFaultIdFirst = 10001;
constexpr uint16_t kFaultIdLast = 10014;
constexpr uint16_t kFaultIdStride = 3;

uint8_t* StickyWord(FirmwareInstance& fw) { return fw.storage.faultRecord + kStickyFaultOffset; }
uint64_t Sticky(FirmwareInstance& fw) { return ReadLe64(StickyWord(fw)); }

// Each colour is two bits of the flags: 0x24 holds on colour 1 (bits 2-3) and off colour 2 (bits
// 4-5).
uint32_t Colour(const LedChannel& led, uint32_t shift) { return (led.flags >> shift) & kColourMask; }

void ClearStickyBit(FirmwareInstance& fw, int bit) {
  const uint64_t sticky = Sticky(fw);
  const uint64_t mask = uint64_t{1} << bit;
  // A bit that is already clear leaves the record unmarked, so repeated clears cause no needless
  // dirty mark.
  if ((sticky & mask) == 0) return;
  WriteLe64(StickyWord(fw), sticky & ~mask);
  Firmware_MarkDirty(fw.storage.fault);
}

// The word is read and written as 64 bits, so the 24 bits above the sticky ones must be carried
// over unchanged.
void ClearStickyWord(FirmwareInstance& fw) {
  WriteLe64(StickyWord(fw), Sticky(fw) & ~kStickyBits);
  Firmware_MarkDirty(fw.storage.fault);
}

// One 6-byte record per id while it fits, after the header.
uint16_t ReadRecords(std::span<const uint16_t> ids, uint8_t* buffer, uint16_t capacity) {
  if (capacity < kReadoutMinRoom) return 0;
  std::memset(buffer, 0, kConfigBlockHeaderBytes);
  buffer[0] = kConfigBlockFormat;
  uint16_t at = kConfigBlockHeaderBytes;
  for (const uint16_t id : ids) {
    // The list is cut at the first record that does not fit, without an error; the returned length
    // tells how many were written.
    if (at + kConfigRecordBytes > capacity) break;
    WriteLe16(buffer + at, id);
    WriteLe32(buffer + at + 2, Firmware_GetConfigValue(id));
    at = static_cast<uint16_t>(at + kConfigRecordBytes);
  }
  return at;
}

// Every key is checked before any period changes, so that a bad list changes nothing.
uint8_t SetStatusPeriods(const uint8_t* request, uint16_t length) {
  if (length < kPeriodsMinLength || length > kPeriodsMaxLength) return kCommandBadLength;
  // A length of 15 leaves 9 bytes after the header, which is not a whole number of records, so the
  // request is refused.
  if ((length - kPeriodsFirstRecord) % kPeriodRecordBytes != 0) return kCommandBadRecords;
  FirmwareInstance& fw = Sensor();
  for (uint16_t at = kPeriodsFirstRecord; at < length; at = static_cast<uint16_t>(at + kPeriodRecordBytes)) {
    const uint32_t key = ReadLe32(request + at);
    bool known = false;
    for (int32_t i = 0; i < fw.schedule.count && !known; ++i) known = fw.schedule.entries[i].frameIndex == key;
    if (!known) return kCommandBadRecords;
  }
  // Records are applied in list order, so a key given twice passes the check and is set twice.
  for (uint16_t at = kPeriodsFirstRecord; at < length; at = static_cast<uint16_t>(at + kPeriodRecordBytes)) {
    Firmware_SetStatusFramePeriod(fw.schedule, ReadLe32(request + at), ReadLe16(request, at + 4u),
                                  kSensorVersionFrame);
  }
  return 0;
}

}  // namespace

uint16_t Firmware_ReadConfigRecords(uint8_t* buffer, uint16_t capacity) {
  return ReadRecords(Firmware_ConfigReadoutIds(), buffer, capacity);
}

// The format is checked before the reset, so an empty or foreign block cannot wipe the configs.
// After that there is no rollback: a failing record does not stop the later ones, and the first
// nonzero code is returned. Trailing bytes too few for a record are ignored.
uint8_t Firmware_ApplyConfigRecords(const uint8_t* block, uint16_t length, bool reset) {
  if (length == 0 || block[0] != kConfigBlockFormat) return kConfigBlockNotFormat13;
  if (reset) Firmware_FactoryDefault();
  uint8_t result = 0;
  for (uint32_t at = kConfigBlockHeaderBytes; at + kConfigRecordBytes <= length; at += kConfigRecordBytes) {
    const uint8_t code = Firmware_SetConfigValue(ReadLe16(block, at), ReadLe32(block + at + 2));
    if (result == 0) result = code;
  }
  // Needed besides the mark in Firmware_SetConfigValue, which returns before reaching it for ids
  // the device model handles.
  Firmware_MarkDirty(Sensor().storage.config);
  return result;
}

uint8_t Firmware_Command(const uint8_t* request, uint16_t length, uint8_t* output, uint16_t& outputLength,
                         uint16_t capacity) {
  outputLength = 0;
  // The sub-command is read from byte 1, and the block commands subtract 2 from the length, which
  // would wrap for a shorter request.
  if (length < 2) return kCommandBadLength;
  FirmwareInstance& fw = Sensor();
  switch (request[1]) {
    case kClearStickyFaults:
      ClearStickyWord(fw);
      return 0;
    case kFactoryDefault:
      Firmware_FactoryDefault();
      return 0;
    case kReadConfigs:
      outputLength = Firmware_ReadConfigRecords(output, capacity);
      return 0;
    case kResetAndApply:
      // A request of just two bytes leaves an empty block, which is refused before anything is
      // reset.
      return Firmware_ApplyConfigRecords(request + 2, static_cast<uint16_t>(length - 2), true);
    case kSetStatusPeriods:
      return SetStatusPeriods(request, length);
    case kApply:
      return Firmware_ApplyConfigRecords(request + 2, static_cast<uint16_t>(length - 2), false);
    case kReadSignals:
      outputLength = ReadRecords(Firmware_SignalReadoutIds(), output, capacity);
      return 0;
    default:
      return kCommandUnknown;
  }
}

uint32_t Firmware_GetConfigValue(uint16_t id) {
  // The device model answers its own ids first, then the ids every sensor shares.
  if (uint32_t value = 0; Firmware_DeviceConfigValue(id, value)) return value;
  FirmwareInstance& fw = Sensor();
  const LedChannel* leds = fw.leds.leds;
  if (id >= kFaultIdFirst && id <= kFaultIdLast) {
    // For 10008 the offset is 7: remainder 1 selects the sticky word and quotient 2 its bit 2. For
    // 10007 the offset 6 selects live bit 2. The clear id 10015 lies past the range and reads as 0
    // through the default case.
    const int offset = id - kFaultIdFirst;
    if (offset % kFaultIdStride == 2) return 0;  // a clear, not a value
    const uint64_t word = offset % kFaultIdStride == 0 ? fw.runtime.liveFaults : Sticky(fw);
    return static_cast<uint32_t>((word >> (offset / kFaultIdStride)) & 1);
  }
  switch (id) {
    case 413:
      return Firmware_UptimeSeconds(fw.storage);
    case 822:
      return ReadLe32(fw.storage.configRecord + kCustomParamOffsets[0]);
    case 823:
      return ReadLe32(fw.storage.configRecord + kCustomParamOffsets[1]);
    case 830:
      return Firmware_RobotEnabled() ? 1 : 0;
    case 832:
      return Colour(leds[0], kOnColourShift);
    case 833:
      return Colour(leds[0], kOffColourShift);
    case 834:
      return Colour(leds[1], kOnColourShift);
    case 835:
      return Colour(leds[1], kOffColourShift);
    case 836:
      // LED times are read in whole units of 16 and rounded down: 100 passes read as 6, and fewer
      // than 16 as 0.
      return leds[0].onPasses / kLedTimeUnitMs;
    case 837:
      return leds[0].offPasses / kLedTimeUnitMs;
    case 838:
      return leds[1].onPasses / kLedTimeUnitMs;
    case 839:
      return leds[1].offPasses / kLedTimeUnitMs;
    case 841:
      return static_cast<uint32_t>(fw.runtime.liveFaults);
    case 842:
      // Config values are 32 bits wide, so of the 40 sticky bits the low 32 are returned.
      return static_cast<uint32_t>(Sticky(fw));
    default:
      return 0;  // 829 ZrcLock, 1049 DeviceEnable and every id nobody knows
  }
}

// The clear ids act on being written, whatever the value, so writing 0 clears too. An id that
// neither the device model nor this switch knows is accepted with result 0.
uint8_t Firmware_SetConfigValue(uint16_t id, uint32_t value) {
  if (uint8_t result = 0; Firmware_DeviceSetConfigValue(id, value, result)) return result;
  FirmwareInstance& fw = Sensor();
  switch (id) {
    case 822:
      WriteLe32(fw.storage.configRecord + kCustomParamOffsets[0], value);
      break;
    case 823:
      WriteLe32(fw.storage.configRecord + kCustomParamOffsets[1], value);
      break;
    case 10003:
      ClearStickyBit(fw, 0);
      break;
    case 10012:
      ClearStickyBit(fw, 3);
      break;
    case 10015:
      ClearStickyBit(fw, kSensorFaultBootDuringEnable);
      break;
    case 2216:
      ClearStickyWord(fw);
      // Zeroes bytes 20 to 79 as well, which the clear-sticky-faults sub-command leaves alone.
      std::memset(fw.storage.faultRecord + kFaultDetailFrom, 0, kFaultDetailTo - kFaultDetailFrom);
      break;
    default:
      break;
  }
  Firmware_MarkDirty(fw.storage.config);
  return 0;
}

void Firmware_FactoryDefault() {
  SensorStorage& storage = Sensor().storage;
#if defined(TARVANE_SIM_SENSOR_AUKLIN2)
  // The Auklin2 keeps its gyro calibration slots (bytes 4-147).
  constexpr size_t kClearFrom = 148;
  std::memset(storage.configRecord + kClearFrom, 0, kSensor.config.bytes - kClearFrom);
#else
  // The bit has to be saved before the memset and put back after it; a byte of 0x07 ends as 0x02.
  const uint8_t kept = storage.configRecord[kKeptByte] & kKeptBit;
  std::memset(storage.configRecord, 0, kSensor.config.bytes);
  storage.configRecord[kKeptByte] = kept;
#endif
  Firmware_MarkDirty(storage.config);
  // Called last, so the device model finds the record already cleared.
  Firmware_DeviceFactoryDefault();
}

uint8_t Firmware_SetStatusPeriodConfig(uint32_t value) {
  // The low half is the frame key and the high half the period: 0x000A0104 sets key 260 to 10.
  const int status = Firmware_SetStatusFramePeriod(Sensor().schedule, value & 0xFFFF, static_cast<uint16_t>(value >> 16),
                                                   kSensorVersionFrame);
  return status == 0 ? 0 : kConfigUnknownFrame;
}

}  // namespace qorv::tarvane::simulators
