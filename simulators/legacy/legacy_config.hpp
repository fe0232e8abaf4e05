// The controller's persistent configuration: one 224-byte record (the body of
// a flash page, byte for byte, little-endian) read and written by parameter
// number. A parameter request is 8 bytes: byte 0 the number's bits 11-4, byte
// 1 its bits 3-0 (high nibble) and the ordinal (low nibble), bytes 2-5 the
// value, big-endian. Many fields store 0 for their default, so a zeroed record
// is a complete default configuration. Everything here works on CurrentDevice.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/factory_default_word.hpp"

namespace qorv::tarvane::simulators::legacy {

inline constexpr size_t kConfigRecordBytes = 224;

struct LegacyConfigRecord {
  uint8_t bytes[kConfigRecordBytes];
};

// Offsets in the record.
inline constexpr size_t kRecordPageTag = 0x00;
inline constexpr size_t kRecordConfigFlags = 0x04;  // uint32
inline constexpr size_t kRecordSlots = 0x08;        // four slots of gains, 32 bytes each
inline constexpr size_t kSlotBytes = 32;
inline constexpr size_t kRecordPeakReverse = 0x88;     // int16, the output minus 1
inline constexpr size_t kRecordNominalReverse = 0x8A;  // int16
inline constexpr size_t kRecordOutputWord = 0x8C;  // uint32: deadband + 1, peak forward + 1, nominal forward
inline constexpr size_t kRecordOpenLoopRamp = 0x90;       // uint16
inline constexpr size_t kRecordClosedLoopRamp = 0x92;     // uint16
inline constexpr size_t kRecordVoltageCompSaturation = 0x94;  // uint16
inline constexpr size_t kRecordVoltageFilter = 0x96;
inline constexpr size_t kRecordTrajectoryPeriod = 0x97;
inline constexpr size_t kRecordLoopOptions = 0x98;  // bits below
inline constexpr size_t kRecordFilter0Source = 0x99;
inline constexpr size_t kRecordFilter1Source = 0x9A;
inline constexpr size_t kRecordFilter0Device = 0x9B;
inline constexpr size_t kRecordSensorWord = 0x9C;  // uint32: filter 1 device, sum and difference terms, sensors
inline constexpr size_t kRecordFreeValue0 = 0xA0;
inline constexpr size_t kRecordFreeValueOther = 0xA4;
inline constexpr size_t kRecordAcceleration = 0xA8;
inline constexpr size_t kRecordCruiseVelocity = 0xAC;
inline constexpr size_t kRecordSoftLimitForward = 0xB0;  // int32
inline constexpr size_t kRecordSoftLimitReverse = 0xB4;  // int32
inline constexpr size_t kRecordVelocityPeriod = 0xB8;
inline constexpr size_t kRecordVelocityWindow = 0xB9;
inline constexpr size_t kRecordPeakCurrentDuration = 0xBA;  // uint16
inline constexpr size_t kRecordContinuousCurrent = 0xBC;
inline constexpr size_t kRecordPeakCurrent = 0xBD;
inline constexpr size_t kRecordLimitWord = 0xBE;  // uint32: sources and normal states of both limits
inline constexpr size_t kRecordForwardLimitDevice = 0xC2;
inline constexpr size_t kRecordReverseLimitDevice = 0xC3;
inline constexpr size_t kRecordPulseEdges = 0xC4;   // edges per rotation minus 1
inline constexpr size_t kRecordPulseFilter = 0xC5;  // filter window minus 1
inline constexpr size_t kRecordSensorCoefficients = 0xC6;  // two uint16, 16.16 fixed point, 0 = 1.0
inline constexpr size_t kRecordCurveStrength = 0xCA;
inline constexpr size_t kRecordPageEnd = 0xDE;  // uint16, written 0 before each page write

// Offsets in a slot of gains.
inline constexpr size_t kSlotKP = 0;
inline constexpr size_t kSlotKI = 4;
inline constexpr size_t kSlotKD = 8;
inline constexpr size_t kSlotKF = 12;
inline constexpr size_t kSlotMaxIntegral = 16;
inline constexpr size_t kSlotAllowableError = 20;  // uint16
inline constexpr size_t kSlotIZone = 22;           // uint16
inline constexpr size_t kSlotLoopWord = 28;  // uint32: loop period - 1 in bits 16-21, peak output + 1 in 22-31
inline constexpr int kSlotCount = 4;

// configFlags bits.
inline constexpr uint32_t kFlagForwardSoftLimit = 1u << 0;
inline constexpr uint32_t kFlagReverseSoftLimit = 1u << 1;
inline constexpr uint32_t kFlagClearOnForwardLimit = 1u << 2;
inline constexpr uint32_t kFlagClearOnReverseLimit = 1u << 3;
inline constexpr uint32_t kFlagClearOnQuadIndex = 1u << 5;
inline constexpr uint32_t kFlagSensorPhase = 1u << 6;
inline constexpr uint32_t kFlagInvertOutput = 1u << 7;
inline constexpr uint32_t kFlagLostRemoteLimitReleased = 1u << 12;
inline constexpr uint32_t kFlagFeedbackNotContinuous = 1u << 13;
inline constexpr uint32_t kFlagVelocityDividedBy8 = 1u << 14;
inline constexpr uint32_t kFlagKeepLoopWithoutRemoteSensor = 1u << 15;
inline constexpr uint32_t kFlagSoftLimitsWithoutSensor = 1u << 16;

// Bits of the record byte at kRecordLoopOptions.
inline constexpr uint8_t kOptionAuxPolarity = 1u << 0;
inline constexpr uint8_t kOptionKeptByFactoryDefault = 1u << 1;
inline constexpr uint8_t kOptionInterpolationOff = 1u << 3;
inline constexpr uint8_t kOptionDerivativeMode = 3u << 4;

inline constexpr int kParamRequestBytes = 8;
// Parameter numbers the configuration answers beside the record's settings.
inline constexpr uint16_t kParamFactoryDefault = 500;
inline constexpr int32_t kFactoryDefaultKey = kFactoryDefaultConfirmWord;

// The record fields as numbers.
uint8_t RecordU8(const LegacyConfigRecord& record, size_t offset);
uint16_t RecordU16(const LegacyConfigRecord& record, size_t offset);
uint32_t RecordU32(const LegacyConfigRecord& record, size_t offset);
void SetRecordU8(LegacyConfigRecord& record, size_t offset, uint8_t value);
void SetRecordU16(LegacyConfigRecord& record, size_t offset, uint16_t value);
void SetRecordU32(LegacyConfigRecord& record, size_t offset, uint32_t value);
// The offset of a slot's field.
constexpr size_t SlotField(int slot, size_t field) { return kRecordSlots + kSlotBytes * slot + field; }

// The parameter's value into `out`; a number or ordinal without a setting leaves it as it was.
void ConfigParamGet(const uint8_t request[kParamRequestBytes], int32_t& out);
// Applies the request's value; a number or ordinal without a setting changes nothing.
void ConfigParamSet(const uint8_t request[kParamRequestBytes]);
// ConfigParamSet with the request built from its parts.
void ConfigParamSetValue(int32_t value, uint16_t number, uint8_t ordinal);
// The parameter's value, or `fallback` when it has no setting.
int32_t ConfigParamValue(uint16_t number, uint8_t ordinal, int32_t fallback = 0);

// The gain slots of loop 0 and loop 1, clamped into 0..3; a change marks the
// gains for reloading (configStatus bit 2).
void SelectPrimarySlot(int slot);
void SelectAuxSlot(int slot);

// The velocity measurement's period (ms) and window (samples): the window is
// a power of two of at most 64 and at most 169 - period.
void SetVelocityMeasPeriod(uint32_t value);
void SetVelocityMeasWindow(uint32_t value);
// The peak forward output, 0..1023 (a stored 0 is the default 1023).
int32_t GetPeakForwardOutput();

}  // namespace qorv::tarvane::simulators::legacy
