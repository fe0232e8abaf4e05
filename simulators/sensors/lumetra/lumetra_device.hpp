// The Lumetra: a time-of-flight distance sensor with a configurable field of
// view, proximity detection with hysteresis and a supply-voltage monitor. Its
// instance record is the sensor runtime's with the device model behind it;
// its configs live in the runtime's 176-byte config record (offsets below).
// Firmware init clears the whole model (distance and supply included) and
// reads the calibration page; a simulation sets no input of its own. The
// field of view is derived from the config record wherever it is used, so it
// always shows the record's last write, factory default or load. Everything
// here works on the current instance.
#pragma once

#include <cstdint>

#include "simulators/host/sim_firmware.hpp"
#include "simulators/sensors/sensor_instance.hpp"

namespace qorv::tarvane::simulators {

// Byte offsets in the config record.
inline constexpr uint32_t kLumetraKeepByte = 4;  // bit 1 survives a factory default
inline constexpr uint32_t kLumetraCustomParam0 = 5;
inline constexpr uint32_t kLumetraCustomParam1 = 9;
inline constexpr uint32_t kLumetraUpdateFreq = 13;    // Hz, 0 reads as 50
inline constexpr uint32_t kLumetraUpdateMode = 14;
inline constexpr uint32_t kLumetraByte2411 = 15;      // stored and read back
inline constexpr uint32_t kLumetraDetectionOff = 16;  // not 0: proximity detection off
inline constexpr uint32_t kLumetraThreshold = 17;     // u16 mm, 0 reads as 400
inline constexpr uint32_t kLumetraHysteresis = 19;    // u16 mm, 0 reads as 10
inline constexpr uint32_t kLumetraCentreX = 24;       // float degrees
inline constexpr uint32_t kLumetraCentreY = 28;
inline constexpr uint32_t kLumetraRangeX = 32;  // float degrees, 0 reads as 27
inline constexpr uint32_t kLumetraRangeY = 36;
inline constexpr uint32_t kLumetraMinSignal = 40;  // u32, 0 reads as 2500

inline constexpr uint8_t kLumetraKeepBit = 0x02;
inline constexpr uint16_t kLumetraDefaultThresholdMm = 400;
inline constexpr uint16_t kLumetraDefaultHysteresisMm = 10;
inline constexpr uint32_t kLumetraDefaultMinSignal = 2500;
inline constexpr uint8_t kLumetraDefaultUpdateHz = 50;
inline constexpr float kLumetraDefaultRange = 27.0f;
// The signal strength every measurement reports.
inline constexpr uint32_t kLumetraSignalStrength = 3000;

// The calibration page and its defaults: calibration = B x 128 / A.
inline constexpr uint32_t kLumetraCalibrationPage = 0x14800;
inline constexpr uint16_t kLumetraDefaultCountA = 1644;
inline constexpr uint16_t kLumetraDefaultMillivoltsB = 12000;
// Fault bit 3: the filtered supply below 1664 (6.5 V) for more than 300 passes.
inline constexpr int kLumetraUndervoltageBit = 3;
inline constexpr uint16_t kLumetraUndervoltageLevel = 1664;
inline constexpr uint16_t kLumetraUndervoltagePasses = 300;

inline constexpr int kLumetraDistanceWindow = 20;
inline constexpr int kLumetraSupplyWindow = 32;

// The field of view the configured centres and ranges give: whole SPADs
// (4 to 16 per axis) and the real angles (degrees) they cover.
struct LumetraFieldOfView {
  uint8_t spadX;
  uint8_t spadY;
  int8_t centreSpadX;  // half SPADs
  int8_t centreSpadY;
  float centreX;
  float centreY;
  float rangeX;
  float rangeY;
};

struct LumetraModel {
  uint16_t distanceMm;  // d
  uint16_t measuredAtMs;  // steady clock, truncated
  uint16_t window[kLumetraDistanceWindow];
  uint8_t windowNext;  // the oldest sample's slot
  float mean;
  float variance;
  uint16_t rawSupply;  // 1/137 V
  uint16_t supplyWindow[kLumetraSupplyWindow];
  uint8_t supplyNext;
  uint8_t supplyCount;
  uint32_t supplySum;
  uint16_t filteredSupply;  // 1/256 V
  uint16_t lowSupplyPasses;
  uint32_t calibration;  // B x 128 / A of the calibration page
  uint16_t ledTimeMs;    // the previous LED time
  uint8_t detected;
};

struct LumetraInstance : FirmwareInstance {
  LumetraModel model;
};
static_assert(SimInstanceBytes<LumetraInstance>(kSensor.ringRecords, kSensor.ringRecords) <= kSensor.instanceBytes,
              "the Lumetra record and its rings fit the instance");

// The current instance.
inline LumetraInstance& Lumetra() { return static_cast<LumetraInstance&>(Sensor()); }

// The field of view of centres and ranges in degrees.
LumetraFieldOfView Firmware_SetFieldOfView(float centreX, float centreY, float rangeX, float rangeY);
// The field of view of the current config record (a range of 0 counts as 27).
LumetraFieldOfView Lumetra_FieldOfView();
// The proximity test for the current distance; its result becomes the
// detected flag that the next test's hysteresis starts from.
bool Firmware_ProximityTest();
// Whether the signal strength reaches the configured minimum.
bool Lumetra_SignalValid(const LumetraFieldOfView& fov);
// The configured threshold and hysteresis (mm), minimum signal strength and
// update frequency, their defaults for 0.
uint16_t Lumetra_ThresholdMm();
uint16_t Lumetra_HysteresisMm();
uint32_t Lumetra_MinSignal();
uint8_t Lumetra_UpdateHz();
// The standard-deviation code of the distance window: sqrt(variance) x 50, at most 65535.
uint16_t Lumetra_DeviationCode();
// Loads the calibration of the calibration page (or the defaults' 934).
void Lumetra_LoadCalibration();

}  // namespace qorv::tarvane::simulators
