// The motor controller's flash pages beside its device record (shared, in
// simulators/firmware/flash_records.hpp): the calibration record (page
// 0x2B000, with the supply reference and the phase-current zero offsets), read
// through the scratch area of the instance, and the choice of the offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simulators/firmware/flash_records.hpp"

namespace qorv::tarvane::simulators {

// The device record's page, the plug-in's settings page.
inline constexpr uint32_t kFlashDevicePage = 0x29800;
inline constexpr uint32_t kFlashSensorCalibrationPage = 0x2A800;
inline constexpr uint32_t kFlashCalibrationPage = 0x2B000;

// The calibration values of the calibration record (plug-in-wide).
struct CalibrationRecord {
  uint16_t reference;      // (reading 2 + reading 3) >> 1
  uint16_t readings[3];    // the reference readings, words 18, 20, 22
  uint16_t phaseOffsets[3];  // phase-current zero offsets, 12-bit scale, words 24, 26, 28
  uint8_t referenceValid;
  uint8_t offsetsValid;
};
extern CalibrationRecord g_calibrationRecord;
// The phase-current zero offsets in force (plug-in-wide), chosen by Firmware_SelectPhaseOffsets.
extern uint16_t g_phaseCurrentOffsets[3];

// Loads the calibration record into g_calibrationRecord (its defaults when the
// record is absent or not intact).
void Firmware_LoadCalibrationRecord(uint8_t scratch[kScratchBytes]);
// Chooses the phase-current zero offsets: 0 from the sensor calibration, 1 from
// the calibration record, 2 from store B's trim word.
int Firmware_SelectPhaseOffsets();

}  // namespace qorv::tarvane::simulators
