#include "simulators/motor/flash_records.hpp"

#include <algorithm>
#include <cstring>

#include "simulators/host/sim_flash.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/sensor_calibration.hpp"

namespace qorv::tarvane::simulators {

CalibrationRecord g_calibrationRecord{};
uint16_t g_phaseCurrentOffsets[3] = {};

namespace {

constexpr size_t kRecordHeaderBytes = 6;
constexpr size_t kLengthOffset = 4;
// The device record's minimum payload, and the word that holds the device number.
constexpr int kDeviceRecordMinLength = 280;
constexpr size_t kDeviceNumberOffset = 6;
// The calibration record: its minimum payload, its kind (0), and the payload
// that carries the phase-current offsets too.
constexpr int kCalibrationMinLength = 24;
constexpr size_t kCalibrationKindOffset = 6;
constexpr size_t kCalibrationReadingOffsets[3] = {18, 20, 22};
constexpr size_t kCalibrationPhaseOffsets[3] = {24, 26, 28};
constexpr int kCalibrationOffsetsLength = 30;
// The calibration defaults.
constexpr uint16_t kDefaultReference = 1410;
constexpr uint16_t kDefaultReadings[3] = {1400, 1428, 1392};
// The sensor calibration's phase-current high readings (words 28, 30, 32).
constexpr size_t kSensorPhaseReadingOffsets[3] = {28, 30, 32};
// Store B's trim word: the trims are in force when its low nibble is 0xB; then
// offset = 8192 + the signed byte 1, 2 or 3.
constexpr uint32_t kTrimValid = 0xB;
constexpr int kTrimBase = 8192;

void WriteLe16(uint8_t* bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

uint16_t Firmware_Checksum16(const uint8_t* image, size_t bytes) {
  uint16_t sum = 0;
  for (size_t i = 0; i + 1 < bytes; i += 2) sum = static_cast<uint16_t>(sum + ReadLe16(image, i));
  return static_cast<uint16_t>(-sum);
}

int Firmware_FlashRecordLength(const uint8_t scratch[kScratchBytes]) {
  if (ReadLe16(scratch, 0) != kFlashRecordMagic) return -1;
  const uint16_t length = ReadLe16(scratch, kLengthOffset);
  if (length % 2 != 0 || length > kFlashRecordMaxLength) return -1;
  // A longer record than the bytes read counts as absent: its checksum would
  // take bytes beyond the scratch area.
  if (length + kRecordHeaderBytes > kScratchBytes) return -1;
  if (Firmware_Checksum16(scratch, length + kRecordHeaderBytes) != 0) return -1;
  return length;
}

void Firmware_ReadFlashPage(uint32_t address, uint8_t scratch[kScratchBytes]) {
  uint8_t page[kFlashPageBytes];
  static_cast<void>(SimFlash_ReadPage(address, page));  // a page that is not read is all zero
  std::memcpy(scratch, page, kScratchBytes);
}

void Firmware_LoadCalibrationRecord(uint8_t scratch[kScratchBytes]) {
  Firmware_ReadFlashPage(kFlashCalibrationPage, scratch);
  CalibrationRecord& record = g_calibrationRecord;
  record = CalibrationRecord{};
  const int length = Firmware_FlashRecordLength(scratch);
  if (length < kCalibrationMinLength || ReadLe16(scratch, kCalibrationKindOffset) != 0) {
    record.reference = kDefaultReference;
    std::copy(std::begin(kDefaultReadings), std::end(kDefaultReadings), record.readings);
    return;
  }
  for (int i = 0; i < 3; ++i) record.readings[i] = ReadLe16(scratch, kCalibrationReadingOffsets[i]);
  record.reference = static_cast<uint16_t>((record.readings[1] + record.readings[2]) >> 1);
  record.referenceValid = 1;
  if (length >= kCalibrationOffsetsLength) {
    for (int i = 0; i < 3; ++i) record.phaseOffsets[i] = ReadLe16(scratch, kCalibrationPhaseOffsets[i]);
    record.offsetsValid = 1;
  }
}

void Firmware_LoadDeviceRecord() {
  FirmwareInstance& fw = Fw();
  uint8_t* const scratch = fw.flash.scratch;
  uint8_t* const record = fw.flash.deviceRecord;
  Firmware_ReadFlashPage(kFlashDevicePage, scratch);
  std::memset(record, 0, kDeviceRecordBytes);
  const int length = Firmware_FlashRecordLength(scratch);
  if (length >= kDeviceRecordMinLength) {
    std::memcpy(record, scratch, std::min<size_t>(static_cast<size_t>(length) + 6, kDeviceRecordBytes));
  }
  uint16_t number = ReadLe16(record, kDeviceNumberOffset);
  if (number >= kDeviceNumberLimit) {
    number = 0;
    WriteLe16(record, kDeviceNumberOffset, number);
  }
  fw.deviceNumber = number;
}

int Firmware_SelectPhaseOffsets() {
  int source = 0;
  for (int i = 0; i < 3; ++i) {
    g_phaseCurrentOffsets[i] = static_cast<uint16_t>(4 * g_sensorCalibration.Word(kSensorPhaseReadingOffsets[i]));
  }
  if (g_calibrationRecord.offsetsValid != 0) {
    for (int i = 0; i < 3; ++i) {
      g_phaseCurrentOffsets[i] = static_cast<uint16_t>(4 * g_calibrationRecord.phaseOffsets[i]);
    }
    source = 1;
  }
  const uint32_t trim = Fw().stores.imageB.trimWord;
  if ((trim & 0xF) == kTrimValid) {
    for (int i = 0; i < 3; ++i) {
      const auto signedByte = static_cast<int8_t>(trim >> (8 * (i + 1)));
      g_phaseCurrentOffsets[i] = static_cast<uint16_t>(kTrimBase + signedByte);
    }
    source = 2;
  }
  return source;
}

int Firmware_WriteDevicePage(const uint8_t* source) {
  if (source == nullptr) return SimFlash_ClearPage();
  // The new page replaces the old one at once: erasing it first would lose the
  // old record when the write then fails.
  uint8_t page[kFlashPageBytes] = {};
  std::memcpy(page, source, kScratchBytes);
  return SimFlash_WritePage(page);
}

}  // namespace qorv::tarvane::simulators
