// The records the firmware reads from its flash pages at initialisation: the
// device record (page 0x29800, with the device number) and the calibration
// record (page 0x2B000, with the supply reference and the phase-current zero
// offsets), both read through the scratch area of the instance. A record starts
// with the magic 0x1603 (bytes 0-1) and its payload length L (bytes 4-5), its
// payload follows from byte 6, and its first L + 6 bytes sum to 0 in 16-bit
// little-endian words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simulators/motor/frame_words.hpp"

namespace qorv::tarvane::simulators {

// Flash records are read into the first 1536 bytes of a 2048-byte page.
inline constexpr size_t kScratchBytes = 1536;
inline constexpr size_t kDeviceRecordBytes = 286;
// The device record's page, the plug-in's settings page.
inline constexpr uint32_t kFlashDevicePage = 0x29800;
inline constexpr uint32_t kFlashSensorCalibrationPage = 0x2A800;
inline constexpr uint32_t kFlashCalibrationPage = 0x2B000;
inline constexpr uint16_t kFlashRecordMagic = 0x1603;
inline constexpr uint16_t kFlashRecordMaxLength = 3066;
// Device numbers run from 0 to 62.
inline constexpr uint16_t kDeviceNumberLimit = 63;

struct FlashRecordArea {
  uint8_t deviceRecord[kDeviceRecordBytes];  // the device number is its word at byte 6
  uint8_t scratch[kScratchBytes];
};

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

// The two's complement of the sum of the image's 16-bit little-endian words
// (bytes / 2 of them), modulo 65536: 0 for an intact record.
uint16_t Firmware_Checksum16(const uint8_t* image, size_t bytes);
// The payload length of an intact record in the scratch area: the magic
// matches, L is even and at most 3066, the record lies within the scratch area
// (L + 6 <= 1536), and its words sum to 0; otherwise -1.
int Firmware_FlashRecordLength(const uint8_t scratch[kScratchBytes]);
// Reads a page of the current instance and keeps its first 1536 bytes in the
// scratch area; all zero when the read fails.
void Firmware_ReadFlashPage(uint32_t address, uint8_t scratch[kScratchBytes]);

// Loads the calibration record into g_calibrationRecord (its defaults when the
// record is absent or not intact).
void Firmware_LoadCalibrationRecord(uint8_t scratch[kScratchBytes]);
// Loads the device record of the current instance and sets its device number.
void Firmware_LoadDeviceRecord();
// Chooses the phase-current zero offsets: 0 from the sensor calibration, 1 from
// the calibration record, 2 from store B's trim word.
int Firmware_SelectPhaseOffsets();

// Writes the device record page of the current instance: with a source, a
// 2048-byte page of the source's first 1536 bytes and 512 zero bytes, which
// replaces the old page at once; without, the page is erased. 0, or -1 with the
// old page left as it was.
int Firmware_WriteDevicePage(const uint8_t* source);

}  // namespace qorv::tarvane::simulators
