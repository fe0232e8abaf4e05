// The decoders of the previous-generation IMU status frames that the AuklinIMU
// and Auklin 2 self-test texts print (their builders are declared with the
// other device texts in legacy_device_texts.hpp). Every payload argument
// points at the 8 data bytes of a captured frame and must not be null; bytes
// are numbered 0 to 7 as received and multi-byte fields are big-endian.
#pragma once

#include <cstdint>
#include <string>

namespace qorv::tarvane::diagnostics {

// The IMU's operating states.
inline constexpr int kImuStateInitializing = 1;
inline constexpr int kImuStateReady = 2;
inline constexpr int kImuStateUserCalibration = 3;

// The general status frame (snapshot position 0), decoded.
struct ImuGeneralStatus {
  int state = kImuStateInitializing;  // byte 2 bits 0-4: 14 Ready; 15, 16 UserCalibration; else Initializing
  int calibrationMode = 0;            // byte 5 bits 4-7
  int calibrationError = 0;           // byte 5 bits 0-3, signed 4-bit
  bool bootCalibrating = false;       // byte 3 bit 0
  std::string statusMessage;
  // Set with the boot-calibrating message and in the user-calibration state:
  // the text then shows the selected calibration mode rather than the last one.
  bool messageFlag = false;
  double temperatureC = 0;               // bytes 0-1 unsigned x 2^-8, in single precision
  int upTimeSeconds = 0;                 // byte 7
  int noMotionBiasCount = 0;             // byte 4 bits 4-7
  int temperatureCompensationCount = 0;  // byte 4 bits 0-3
};

struct ImuYawPitchRoll {
  double yaw = 0;
  double pitch = 0;
  double roll = 0;
};

struct ImuQuaternion {
  double w = 0;
  double x = 0;
  double y = 0;
  double z = 0;
};

struct ImuVector {
  double x = 0;
  double y = 0;
  double z = 0;
};

ImuGeneralStatus DecodeAuklinGeneralStatus(const uint8_t* payload);

// The name of a calibration mode; "Unknown" for a mode the IMU does not have.
std::string AuklinCalibrationModeName(int mode);

// The battery voltage in volts (bytes 0-1 x 2^-11).
double DecodeAuklinBatteryVoltage(const uint8_t* payload);

// Yaw, pitch and roll in degrees; byte 6 bit 7 selects the 28-bit yaw.
ImuYawPitchRoll DecodeAuklinYawPitchRoll(const uint8_t* payload);

// The unit quaternion; byte 7 bit 2 selects the 14-bit components.
ImuQuaternion DecodeAuklinQuaternion(const uint8_t* payload);

// The accumulated gyro angles in degrees; byte 7 bit 3 selects the 20-bit x and y.
ImuVector DecodeAuklinAccumulatedGyro(const uint8_t* payload);

}  // namespace qorv::tarvane::diagnostics
