#include "simulators/motor/sensor_calibration.hpp"

#include <cstring>

#include "simulators/firmware/frame_words.hpp"

namespace qorv::tarvane::simulators {

SensorCalibration g_sensorCalibration = kSensorCalibrationAtStart;

namespace {

// The record's minimum payload (more than this), its kind word (1) and the words read.
constexpr int kMinLengthExclusive = kDrakmor ? 81 : 115;
constexpr size_t kKindOffset = 6;
constexpr size_t kSupplyReadingOffset = 18;
constexpr size_t kSupplyMvOffset = 20;
constexpr size_t kSecondReadingOffset = 122;
constexpr size_t kSecondMvOffset = 124;
constexpr size_t kGainModeOffset = 42;
// Per phase: the high reading, the low reading and the span between them.
constexpr size_t kHighOffsets[kPhases] = {28, 30, 32};
constexpr size_t kLowOffsets[kPhases] = {44, 48, 52};
constexpr size_t kSpanOffsets[kPhases] = {46, 50, 54};
constexpr uint16_t kGainModeHigh = 5;  // the base gains are setting 0
constexpr uint16_t kGainModeLow = 40;  // the base gains are setting 3

struct DefaultWord {
  size_t offset;
  uint16_t value;
};
// The default record's words; the Drakmor has no second pair (words 122 and 124).
constexpr DefaultWord kDefaults[] = {
    {18, kDefaultSupplyReferenceReading}, {20, kDefaultSupplyReferenceMv}, {6, 1}, {8, 0}, {122, 559}, {124, 4900},
    {26, 5}, {28, 2029}, {30, 2030}, {32, 2036}, {34, 5}, {36, 2037}, {38, 2038}, {40, 2046}, {42, 5}, {44, 1990},
    {46, 5636}, {48, 1986}, {50, 5656}, {52, 1995}, {54, 5689},
};

bool Valid(const uint8_t* scratch) {
  const int length = Firmware_FlashRecordLength(scratch);
  if (length <= kMinLengthExclusive) return false;
  if (ReadLe16(scratch, kKindOffset) != 1 || ReadLe16(scratch, kGainModeOffset) == 0) return false;
  for (int p = 0; p < kPhases; ++p) {
    if (ReadLe16(scratch, kLowOffsets[p]) >= ReadLe16(scratch, kHighOffsets[p])) return false;
  }
  return true;
}

// Reading × 128 / millivolts, 0 for a reading of 0.
uint16_t Scale(uint16_t reading, uint16_t millivolts) {
  return reading == 0 ? 0 : static_cast<uint16_t>(uint32_t{millivolts} * 128 / reading);
}

}  // namespace

void Firmware_LoadSensorCalibration(uint8_t scratch[kScratchBytes]) {
  Firmware_ReadFlashPage(kFlashSensorCalibrationPage, scratch);
  SensorCalibration& cal = g_sensorCalibration;
  if (Valid(scratch)) {
    for (size_t i = 0; i < kSensorCalibrationWords; ++i) cal.words[i] = ReadLe16(scratch, 2 * i);
    cal.loadStatus = kCalibrationFromFlash;
  } else {
    std::memset(cal.words, 0, sizeof cal.words);
    for (const DefaultWord& word : kDefaults) {
      if (kDrakmor && (word.offset == kSecondReadingOffset || word.offset == kSecondMvOffset)) continue;
      cal.words[word.offset / 2] = word.value;
    }
    cal.loadStatus = kCalibrationDefaults;
  }

  cal.supplyScale = Scale(cal.Word(kSupplyReadingOffset), cal.Word(kSupplyMvOffset));
  if constexpr (!kDrakmor) cal.secondScale = Scale(cal.Word(kSecondReadingOffset), cal.Word(kSecondMvOffset));

  // Base gain per phase: span × 256 / (high - low). A valid record has every
  // low reading below its high reading, so the divisor is positive.
  const uint16_t mode = cal.Word(kGainModeOffset);
  if (mode != kGainModeHigh && mode != kGainModeLow) return;  // the gains keep their values
  for (int p = 0; p < kPhases; ++p) {
    const int32_t base = int32_t{cal.Word(kSpanOffsets[p])} * 256 /
                         (int32_t{cal.Word(kHighOffsets[p])} - int32_t{cal.Word(kLowOffsets[p])});
    for (int setting = 0; setting < kGainSettings; ++setting) {
      const int32_t gain = mode == kGainModeHigh ? base >> setting : base << (kGainSettings - 1 - setting);
      cal.gains[setting][p] = static_cast<uint16_t>(static_cast<uint16_t>(gain) * 51 >> 9);
    }
  }
}

}  // namespace qorv::tarvane::simulators
