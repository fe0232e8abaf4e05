// The sensor calibration record of page 0x2A800 and the values derived from it:
// the supply-voltage scale and the current-sense gains. Plug-in-wide, like the
// record itself: every device initialisation reloads them, the last load wins.
// Until a record is loaded they hold the supply scale of the default record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simulators/motor/flash_records.hpp"
#include "simulators/motor/motor_variant.hpp"

namespace qorv::tarvane::simulators {

// The default record's supply reference: this reading at 12020 mV.
inline constexpr uint32_t kDefaultSupplyReferenceMv = 12020;
inline constexpr uint32_t kDefaultSupplyReferenceReading = kDrakmor ? 1653 : 1358;
// The supply scale S of the default record: millivolts per reading × 128.
inline constexpr uint16_t kDefaultSupplyScale =
    static_cast<uint16_t>(kDefaultSupplyReferenceMv * 128 / kDefaultSupplyReferenceReading);
static_assert(kDefaultSupplyScale == (kDrakmor ? 930 : 1132));

// Load status.
inline constexpr uint8_t kCalibrationDefaults = 1;
inline constexpr uint8_t kCalibrationFromFlash = 2;
// The record words kept: its first 128 bytes.
inline constexpr size_t kSensorCalibrationWords = 64;
inline constexpr int kGainSettings = 4;
inline constexpr int kPhases = 3;

struct SensorCalibration {
  // Supply volts per reading = supplyScale / 128 / 1000.
  uint16_t supplyScale;
  // The second reading/voltage pair's scale (Quellis).
  uint16_t secondScale;
  uint8_t loadStatus;
  // Word i is the record's word at byte 2i: 18 and 20 the supply reference
  // reading and millivolts, 122 and 124 the second pair, 28/30/32 the phase
  // currents' high readings, 44/48/52 their low readings, 46/50/54 their spans,
  // 42 the gain mode (5 or 40).
  uint16_t words[kSensorCalibrationWords];
  // Current-sense gains by setting (0 the highest) and phase.
  uint16_t gains[kGainSettings][kPhases];

  uint16_t Word(size_t byteOffset) const { return words[byteOffset / 2]; }
};
extern SensorCalibration g_sensorCalibration;

// The values before any record is loaded: the default record's supply scale.
inline constexpr SensorCalibration kSensorCalibrationAtStart = [] {
  SensorCalibration calibration{};
  calibration.supplyScale = kDefaultSupplyScale;
  return calibration;
}();

// Reads page 0x2A800 through the scratch area and loads the record, or its
// defaults when it is absent or invalid; then computes the scales and gains.
void Firmware_LoadSensorCalibration(uint8_t scratch[kScratchBytes]);

}  // namespace qorv::tarvane::simulators
