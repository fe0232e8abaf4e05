// The Encorix: a magnetic absolute encoder. A simulation moves its magnet
// (raw position, relative moves, velocity), sets the magnet health and the
// supply voltage; the device derives its position, absolute position and
// supply value from them, debounces the magnet and supply faults and shows
// the magnet health on its one LED. Its instance record is the sensor
// runtime's with the device state behind it; its configs live in the
// runtime's 176-byte config record (encorix_configs.hpp). Everything here
// works on the current instance.
#pragma once

#include <cstdint>

#include "simulators/host/sim_firmware.hpp"
#include "simulators/sensors/sensor_instance.hpp"

namespace qorv::tarvane::simulators {

// Magnet health values.
inline constexpr int32_t kEncorixHealthInvalid = 0;
inline constexpr int32_t kEncorixHealthRed = 1;
inline constexpr int32_t kEncorixHealthOrange = 2;
inline constexpr int32_t kEncorixHealthGreen = 3;

// Fault bits of the live and sticky words beside the runtime's.
inline constexpr int kEncorixFaultHardware = 0;
inline constexpr int kEncorixFaultUndervoltage = 3;
inline constexpr int kEncorixFaultBadMagnet = 19;

// The supply filter's ring.
inline constexpr uint16_t kEncorixSupplyWindow = 32;

struct EncorixState {
  int32_t rawPosition;        // 1/4096 rotation, multi-turn
  int32_t positionSinceBoot;  // 1/4096 rotation
  int32_t rawVelocity;        // 1/409.6 rotation per second
  int32_t positionOffset;     // 1/4096 rotation, set by configs 1018 and 1019

  // Magnet health: the input and its override flag, the health in use and
  // the debounce of the invalid and the red magnet.
  uint16_t healthInput;
  uint8_t healthOverride;
  int32_t health;
  uint32_t invalidCount;
  uint32_t validCount;
  uint32_t redCount;
  uint32_t notRedCount;
  uint8_t magnetInvalid;
  uint8_t badMagnet;

  // Supply filter: the latest sample (volts x 137), the ring of the last
  // samples with its write index, count and window, their sum, the supply
  // value (about 1/256 V) and the passes it has been low.
  uint16_t supplySample;
  uint16_t supplyRing[kEncorixSupplyWindow];
  uint16_t supplyWrite;
  uint16_t supplyCount;
  uint16_t supplyWindow;
  uint32_t supplySum;
  uint16_t supplyValue;
  uint16_t lowSupplyCount;
  // From the calibration page: supply value = average x scale / 500.
  uint16_t supplyScale;
};

struct EncorixInstance : FirmwareInstance {
  EncorixState state;
};
static_assert(SimInstanceBytes<EncorixInstance>(kSensor.ringRecords, kSensor.ringRecords) <= kSensor.instanceBytes,
              "the Encorix record and its rings fit the instance");

// The current instance.
inline EncorixInstance& Encorix() { return static_cast<EncorixInstance&>(Sensor()); }

// The calibration page and its defaults (reference count, reference voltage in mV).
inline constexpr uint32_t kEncorixCalibrationPage = 0x14800;
inline constexpr uint32_t kEncorixUnusedConfigPage = 0x15000;
inline constexpr uint16_t kEncorixDefaultCount = 1644;
inline constexpr uint16_t kEncorixDefaultMillivolts = 12000;

// The supply scale of a calibration (0 for a count of 0).
uint16_t Encorix_SupplyScale(uint16_t count, uint16_t millivolts);
// The supply scale from a calibration page image (the defaults when it is not valid).
uint16_t Encorix_ScaleFromPage(const uint8_t* image, size_t bytes);

// The low 13 bits of a word as a signed value.
constexpr int32_t Encorix_Sext13(uint32_t word) {
  const int32_t low = static_cast<int32_t>(word & 0x1FFF);
  return low >= 0x1000 ? low - 0x2000 : low;
}

// Derived values (1/4096 rotation unless noted), as the frames and configs report them.
int32_t Encorix_Direction();  // -1 when the direction is inverted, else +1
int32_t Encorix_Position();
int16_t Encorix_AbsolutePosition();
int16_t Encorix_MagnetAngle();
int32_t Encorix_FrameVelocity();  // 1/512 rotation per second
uint8_t Encorix_SupplyByte();     // 0.05 V from 4 V

}  // namespace qorv::tarvane::simulators
