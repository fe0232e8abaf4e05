// The Auklin2: an inertial measurement unit that integrates nothing. The
// orientation, rates and supply it reports are the values the simulation host
// last set (the yaw only unwrapped); what the model emulates is the device on
// the bus: boot, status frames, faults, LEDs and the service channel. Its
// instance record is the sensor runtime's with these values behind it; its
// configs live in the runtime's 336-byte config record. Everything here works
// on the current instance.
#pragma once

#include <cstdint>

#include "simulators/host/sim_firmware.hpp"
#include "simulators/sensors/sensor_instance.hpp"

namespace qorv::tarvane::simulators {

// Fault bits of the live and sticky words that this model sets.
inline constexpr int kAuklin2FaultUndervoltage = 3;
// Below this supply (V) the undervoltage counter runs; past this many passes
// the fault is set.
inline constexpr float kAuklin2UndervoltageVolts = 6.5f;
inline constexpr uint16_t kAuklin2UndervoltagePasses = 300;
// The passes of the start-up LED pattern, and of one uptime-byte step.
inline constexpr uint16_t kAuklin2StartupPasses = 1000;
inline constexpr uint16_t kAuklin2UptimeDivider = 1000;

// The supply conversion without a usable calibration page (V per count).
inline constexpr float kAuklin2DefaultSupplyScale = 0.0088623f;

// The calibration page: read once at firmware init.
inline constexpr uint32_t kAuklin2CalibrationPage = 0x2A800;

// Byte offsets in the config record (little-endian). Three gyro calibration
// slots, the slot index, three words, the gyro range, the mount pose
// (radians), the feature bits, the gyro scalars and the custom parameters; a
// factory default clears the record from the slot index on.
inline constexpr uint32_t kAuklin2GyroSlots = 3;
inline constexpr uint32_t kAuklin2SlotOffsetsAt = 4;   // + 12 x slot: X, Y, Z
inline constexpr uint32_t kAuklin2SlotMatrixAt = 40;   // + 36 x slot: m00 ... m22
inline constexpr uint32_t kAuklin2SlotIndexAt = 148;
inline constexpr uint32_t kAuklin2WordsAt = 185;       // words 923 to 925
inline constexpr uint32_t kAuklin2GyroRangeAt = 197;
inline constexpr uint32_t kAuklin2MountPoseAt = 198;   // yaw, pitch, roll
inline constexpr uint32_t kAuklin2FeatureBitsAt = 210;
inline constexpr uint32_t kAuklin2GyroScalarsAt = 214;  // X, Y, Z
inline constexpr uint32_t kAuklin2CustomParamsAt = 226; // 0, 1
inline constexpr uint32_t kAuklin2FactoryClearFrom = kAuklin2SlotIndexAt;
// Feature bits.
inline constexpr uint32_t kAuklin2FeatureNoTemperatureCompensation = 0x02;
inline constexpr uint32_t kAuklin2FeatureCompass = 0x04;
inline constexpr uint32_t kAuklin2FeatureNoMotionCalibrationOff = 0x08;

// Runtime flag bits (not persisted).
inline constexpr uint32_t kAuklin2RuntimeFlag0 = 0x01;
inline constexpr uint32_t kAuklin2RuntimeFlag6 = 0x40;

struct Auklin2State {
  float rawYaw;     // degrees, [0, 360)
  float yawOffset;  // degrees; the continuous yaw is offset + raw
  float pitch;      // degrees
  float roll;       // degrees
  float worldRate[3];   // degrees per second
  float deviceRate[3];  // radians per second
  uint16_t supplyReading;  // counts
  float supplyScale;       // V per count
  float supplyOffset;      // V
  uint32_t calibrationState;  // 0 normal; 1 after a mount-pose calibration request
  uint32_t runtimeFlags;
  uint16_t undervoltagePasses;  // saturating
  uint16_t startupPasses;       // saturating, since firmware init
  uint16_t uptimeDivider;
  uint8_t uptimeByte;  // saturating at 255
  float axisNorms[3];
  float calibrationValues[3];
  uint32_t word952;
  uint32_t txOverflows;  // replies dropped on a full transmit ring
};

struct Auklin2Instance : FirmwareInstance {
  Auklin2State imu;
};
static_assert(SimInstanceBytes<Auklin2Instance>(kSensor.ringRecords, kSensor.ringRecords) <= kSensor.instanceBytes,
              "the Auklin2 record and its rings fit the instance");

// The current instance.
inline Auklin2Instance& Auklin2() { return static_cast<Auklin2Instance&>(Sensor()); }

// Unwraps a new raw angle (degrees) into [0, 360) and moves the yaw offset
// by a full turn when the raw angle wrapped past 0 or 360.
void Auklin2_SetRawYaw(float angle);
// The continuous yaw: offset + raw.
float Auklin2_Yaw();
// The supply voltage: reading x scale + offset.
float Auklin2_SupplyVoltage();
// Reads the calibration page into the supply conversion, the axis norms and
// the calibration values (defaults when the page is missing or not usable).
void Auklin2_LoadCalibration();
// Inverts a 3x3 matrix in place through its adjugate: false, with the matrix
// unchanged, when the determinant is exactly 0.
bool Auklin2_Invert3x3(float m[3][3]);
// The config record's feature bits.
uint32_t Auklin2_FeatureBits();

// A CAN request addressed to the device's number or to every device
// (number 63): the mount-pose calibration request, config get and config set.
void Auklin2_OnAddressedFrame(const FirmwareRxFrame& record);
// The value of one of the device's signal ids: false for an id that is not one.
bool Auklin2_SignalValue(uint16_t id, uint32_t& value);
// Queues a classic 8-byte frame: 1, or 0 (counted as an overflow) on a full
// transmit ring.
int Firmware_QueueFrame8(uint32_t arbId, const uint8_t data[8]);

}  // namespace qorv::tarvane::simulators
