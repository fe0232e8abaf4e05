/*
 * Loads the calibration page into a plug-in-wide record and then picks the phase-current offsets
 * from three sources. Loading must come before selecting, which tests offsetsValid, and the sensor
 * calibration must be filled by then too. The trim word belongs to the current instance but the
 * chosen offsets are shared, so the latest selection holds for the whole plug-in.
 */
#include "simulators/motor/flash_records.hpp"

#include <algorithm>
#include <cstring>

#include "simulators/firmware/frame_words.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/sensor_calibration.hpp"

namespace qorv::tarvane::simulators {

CalibrationRecord g_calibrationRecord{};
uint16_t g_phaseCurrentOffsets[3] = {};

namespace {

// The calibration record: its minimum payload, its kind (0), and the payload
// that carries the phase-current offsets too.
constexpr int kCalibrationMinLength = 24;
constexpr size_t kCalibrationKindOffset = 6;
constexpr size_t kCalibrationReadingOffsets[3] = {18, 20, 22};
constexpr size_t kCalibrationPhaseOffsets[3] = {24, 26, 28};
constexpr int kCalibrationOffsetsLength = 30;
// The calibration defaults.
constexpr uint16_t kDefaultReference = 1410;
// The default reference follows the rule used for a loaded record: (1428 + 1392) >> 1 = 1410.
constexpr uint16_t kDefaultReadings[3] = {1400, 1428, 1392};
// The sensor calibration's phase-current high readings (words 28, 30, 32).
constexpr size_t kSensorPhaseReadingOffsets[3] = {28, 30, 32};
// Store B's trim word: the trims are in force when its low nibble is 0xB; then
// offset = 8192 + the signed byte 1, 2 or 3.
constexpr uint32_t kTrimValid = 0xB;
constexpr int kTrimBase = 8192;

}  // namespace

void Firmware_LoadCalibrationRecord(uint8_t scratch[kScratchBytes]) {
  Firmware_ReadFlashPage(kFlashCalibrationPage, scratch);
  CalibrationRecord& record = g_calibrationRecord;
  // Cleared first, so that the defaults leave both valid flags at 0 and a short record leaves no
  // old phase offsets.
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

int Firmware_SelectPhaseOffsets() {
  int source = 0;
  for (int i = 0; i < 3; ++i) {
    // Times 4 brings a 12-bit reading to the trim's scale: 2048 becomes 8192, the trim base.
    g_phaseCurrentOffsets[i] = static_cast<uint16_t>(4 * g_sensorCalibration.Word(kSensorPhaseReadingOffsets[i]));
  }
  if (g_calibrationRecord.offsetsValid != 0) {
    for (int i = 0; i < 3; ++i) {
      g_phaseCurrentOffsets[i] = static_cast<uint16_t>(4 * g_calibrationRecord.phaseOffsets[i]);
    }
    source = 1;
  }
  const uint32_t trim = Fw().stores.imageB.trimWord;
  // Tested last, so a valid trim overrides both calibrations.
  if ((trim & 0xF) == kTrimValid) {
    for (int i = 0; i < 3; ++i) {
      // Byte 0 holds the validity nibble, so phase i uses byte i + 1. A trim of 0x10FF050B gives
      // 8197, 8191 and 8208.
      const auto signedByte = static_cast<int8_t>(trim >> (8 * (i + 1)));
      g_phaseCurrentOffsets[i] = static_cast<uint16_t>(kTrimBase + signedByte);
    }
    source = 2;
  }
  return source;
}

}  // namespace qorv::tarvane::simulators
