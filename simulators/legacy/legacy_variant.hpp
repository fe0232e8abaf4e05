// The previous-generation controller firmware is one source built twice: once
// as the Brisant firmware and once as the Ombrel (low-cost controller)
// firmware. The build gives the variant as one constant record; the firmware
// reads these settings, and nothing else tells the two builds apart. A
// feature the record marks absent compiles to nothing, while its
// configuration fields are still stored, saved and read back.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators::legacy {

inline constexpr int kLegacyDeviceInformationBytes = 20;
inline constexpr int kLegacyMaxCalibrationWords = 9;

struct LegacyBuildVariant {
  const char* deviceName;
  // The simulation build's DeviceType that binds the plug-in.
  int simDeviceType;
  // The device type in the arbitration ids of the device itself (bits 24-28).
  uint32_t deviceType;
  // Quadrature, analog and pulse-width inputs with the tachometer.
  bool sensorInputs;
  // Settable local limit-switch inputs (inputPins bits 0 and 1); without them
  // both levels stay 1 (open).
  bool limitInputs;
  // The serial port of an attached IMU (inputPins bit 2).
  bool imuPort;
  // The current measurement, the current limiter and the supply-current ring.
  bool currentMeasurement;
  // Entries of the status table.
  int statusEntries;
  // The six sensor-kind fields of the configuration record hold
  // (kind + sensorKindOffset) mod 16.
  uint8_t sensorKindOffset;
  // The simulated bus-voltage input: counts per volt as a ratio.
  double busCounts;
  double busVolts;
  // The bus-voltage scale: u = (filtered * scale + 32768) >> 16, in 1/256 V.
  uint32_t busVoltageScale;
  // The calibration set the boot copies from the receive buffer: its words'
  // byte offsets, in order.
  int calibrationWords;
  int calibrationOffsets[kLegacyMaxCalibrationWords];
  // The device-information block the boot writes.
  uint8_t deviceInformation[kLegacyDeviceInformationBytes];
  // The third byte of the positive answer of the version service (0xBB).
  uint8_t versionAnswerByte;
  // The high nibble of the flash store's page tags.
  uint8_t pageTagMark;
};

inline constexpr LegacyBuildVariant kBrisantVariant = {
    .deviceName = "Brisant",
    .simDeviceType = 0,
    .deviceType = 2,
    .sensorInputs = true,
    .limitInputs = true,
    .imuPort = true,
    .currentMeasurement = true,
    .statusEntries = 16,
    .sensorKindOffset = 0,
    .busCounts = 411,
    .busVolts = 12,
    .busVoltageScale = 489839,
    .calibrationWords = 9,
    .calibrationOffsets = {2, 8, 50, 86, 84, 56, 54, 70, 72},
    .deviceInformation = {0x03, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x0D, 0x08, 0xDF, 0x07, 0x01, 0x07, 0x09, 0x00, 0xFF, 0xFF},
    .versionAnswerByte = 0x6B,
    .pageTagMark = 0xD0,
};

// The Ombrel: no sensor, limit-switch or IMU inputs, no current measurement.
// Its calibration set is the bus voltage's: enable value, divisor, multiplier.
inline constexpr LegacyBuildVariant kOmbrelVariant = {
    .deviceName = "Ombrel",
    .simDeviceType = 1,
    .deviceType = 1,
    .sensorInputs = false,
    .limitInputs = false,
    .imuPort = false,
    .currentMeasurement = false,
    .statusEntries = 12,
    .sensorKindOffset = 2,
    .busCounts = 514,
    .busVolts = 14.72,
    .busVoltageScale = 480461,
    .calibrationWords = 3,
    .calibrationOffsets = {2, 10, 12},
    .deviceInformation = {0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x01, 0x01, 0xE1, 0x07, 0x01, 0x00, 0x10, 0x00, 0xFF, 0xFF},
    .versionAnswerByte = 0x63,
    .pageTagMark = 0xC0,
};

#if defined(TARVANE_SIM_LEGACY_BRISANT) == defined(TARVANE_SIM_LEGACY_OMBREL)
#error "define exactly one of TARVANE_SIM_LEGACY_BRISANT and TARVANE_SIM_LEGACY_OMBREL"
#endif

#if defined(TARVANE_SIM_LEGACY_OMBREL)
inline constexpr const LegacyBuildVariant& kLegacyVariant = kOmbrelVariant;
#else
inline constexpr const LegacyBuildVariant& kLegacyVariant = kBrisantVariant;
#endif
inline constexpr bool kOmbrel = kLegacyVariant.deviceType == kOmbrelVariant.deviceType;

// The device type of a Brisant's ids: the remote limit switches and remote
// sensors of source 1 name a Brisant in both builds.
inline constexpr uint32_t kBrisantDeviceType = 2;

// The ids of the device itself: device type << 24 | manufacturer 4 << 16 | the low bits.
inline constexpr uint32_t kOwnIdBase = kLegacyVariant.deviceType << 24 | 0x040000u;

// A kind as the record stores it, and a stored field as the kind it holds.
constexpr uint8_t EncodeSensorKind(uint32_t kind) {
  return static_cast<uint8_t>((kind + kLegacyVariant.sensorKindOffset) & 0xF);
}
constexpr uint8_t DecodeSensorKind(uint32_t field) {
  return static_cast<uint8_t>((field - kLegacyVariant.sensorKindOffset) & 0xF);
}

// The bus voltage in 1/256 V of a filtered bus-voltage sample (measurement
// step 1): the variant's scale, or, in the Ombrel while the calibration set is
// valid with a non-zero enable value, multiplier * 16777 / divisor (0 when the
// divisor is 0).
uint32_t ScaledBusVoltage(uint16_t filtered);

}  // namespace qorv::tarvane::simulators::legacy
