// The Auklin2's status frames: its status rows in table order and the
// payloads of its own frames (little-endian bit numbering; a signed n-bit
// field is the low n bits of the truncated single-precision product). The
// all-in-one frame (key 72) carries every orientation, rate and supply field
// on the device clock's 10 ms boundaries; the 8-byte rows that carry its
// sections are classic-only rows, which the CAN FD scheduler never sends.
#include <algorithm>
#include <cmath>

#include "core/convert.h"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/firmware/status_payloads.hpp"
#include "simulators/host/sim_clock.hpp"
#include "simulators/sensors/auklin2/auklin2_device.hpp"
#include "simulators/sensors/auklin2/auklin2_frames.hpp"
#include "simulators/sensors/sensor_frames.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr uint32_t kBoth = kStatusClassic | kStatusCanFd;
constexpr uint32_t kCanFdOnly = kStatusCanFd;
constexpr uint32_t kClassicOnly = kStatusClassic;

constexpr uint16_t kSectionBytes = 8;

// The orientation products: 65536 / 180 per degree of yaw, 4096 / 180 per
// degree of pitch and roll.
constexpr float kYawScale = 364.0889f;
constexpr float kAngleScale = 22.755556f;
constexpr float kWorldRateScale = 256.0f;
constexpr float kSupplyScale = 2048.0f;

// Where the supply word sits in the all-in-one frame.
constexpr int kSupplyWordAt = 56;
// The version bytes of key 285: major, minor, then bugfix at 4 and build at 5.
constexpr uint8_t kVersionBytes[kSectionBytes] = {25, 1, 0, 0, 0, 0, 0, 0};

// ORs the low `width` bits of `value` into bits at .. at + width - 1.
void PutBits(uint8_t* data, int at, int width, uint64_t value) {
  for (int i = 0; i < width; ++i) {
    if (((value >> i) & 1) != 0) data[(at + i) / 8] |= static_cast<uint8_t>(1u << ((at + i) % 8));
  }
}
void PutBit(uint8_t* data, int at, bool set) { PutBits(data, at, 1, set ? 1 : 0); }
// A signed field: the truncated single-precision product.
void PutSigned(uint8_t* data, int at, int width, float value, float scale) {
  PutBits(data, at, width, static_cast<uint64_t>(int64_t{SaturateTrunc<int32_t>(static_cast<double>(value * scale))}));
}

bool Fits(const StatusScheduleEntry* entry, uint16_t bytes) { return entry != nullptr && entry->maxLength >= bytes; }

uint16_t AllInOneFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(entry, kAuklin2AllInOneBytes)) return 0;
  Auklin2_AllInOne(data);
  return kAuklin2AllInOneBytes;
}

uint16_t RatesFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(entry, kAuklin2RatesBytes)) return 0;
  Auklin2_Rates(data);
  return kAuklin2RatesBytes;
}

// Heading and magnetic fields are never set in this model: every field is 0.
uint16_t CompassFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(entry, kAuklin2CompassBytes)) return 0;
  std::fill(data, data + kAuklin2CompassBytes, uint8_t{0});
  return kAuklin2CompassBytes;
}

// One 8-byte section of a larger payload.
template <void (*Build)(uint8_t*), uint16_t Bytes, int At>
uint16_t SectionFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  static_assert(At + kSectionBytes <= Bytes);
  if (!Fits(entry, kSectionBytes)) return 0;
  uint8_t whole[Bytes];
  Build(whole);
  std::copy(whole + At, whole + At + kSectionBytes, data);
  return kSectionBytes;
}

void Compass(uint8_t* data) { std::fill(data, data + kAuklin2CompassBytes, uint8_t{0}); }

template <int At>
constexpr StatusFrameHandler kAllInOneSection = &SectionFrame<&Auklin2_AllInOne, kAuklin2AllInOneBytes, At>;
template <int At>
constexpr StatusFrameHandler kCompassSection = &SectionFrame<&Compass, kAuklin2CompassBytes, At>;

uint16_t SupplyFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(entry, kSectionBytes)) return 0;
  WriteLe64(data, Auklin2_SupplyWord());
  return kSectionBytes;
}

// Live fault bits 0-19 in bits 0-19, sticky ones in bits 20-39.
uint16_t FaultBitsFrame(FirmwareInstance* fw, uint8_t* data, StatusScheduleEntry* entry) {
  if (fw == nullptr || !Fits(entry, kSectionBytes)) return 0;
  constexpr uint64_t kLow20 = (uint64_t{1} << 20) - 1;
  const uint64_t sticky = ReadLe64(fw->storage.faultRecord + kStickyFaultOffset);
  WriteLe64(data, (fw->runtime.liveFaults & kLow20) | (sticky & kLow20) << 20);
  return kSectionBytes;
}

uint16_t VersionBytesFrame(FirmwareInstance*, uint8_t* data, StatusScheduleEntry* entry) {
  if (!Fits(entry, kSectionBytes)) return 0;
  std::copy(std::begin(kVersionBytes), std::end(kVersionBytes), data);
  return kSectionBytes;
}

constexpr StatusFrameRow kAuklin2Rows[] = {
    {1, kSensorNothingFrame, &Firmware_NothingFrame, 8, kBoth},
    {10, kAuklin2AllInOneFrame, &AllInOneFrame, kAuklin2AllInOneBytes, kCanFdOnly},
    {250, kAuklin2RatesFrame, &RatesFrame, kAuklin2RatesBytes, kCanFdOnly},
    {250, kAuklin2CompassFrame, &CompassFrame, kAuklin2CompassBytes, kCanFdOnly},
    {kSensorVersionPeriodMs, kSensorVersionFrame, &Firmware_VersionFrame, 8, kBoth},
    {250, kSensorFaultFrame, &Firmware_FaultWordsFrame, 8, kBoth},
    {10, 76, kAllInOneSection<0>, 8, kClassicOnly},
    {20, 91, kAllInOneSection<8>, 8, kClassicOnly},
    {100, 92, kAllInOneSection<16>, 8, kClassicOnly},
    {250, 93, kAllInOneSection<24>, 8, kClassicOnly},
    {250, 94, kAllInOneSection<32>, 8, kClassicOnly},
    {100, 95, kAllInOneSection<40>, 8, kClassicOnly},
    {250, 99, &SectionFrame<&Auklin2_Rates, kAuklin2RatesBytes, 8>, 8, kClassicOnly},
    {100, 96, kAllInOneSection<48>, 8, kClassicOnly},
    {250, kAuklin2SupplyFrame, &SupplyFrame, 8, kClassicOnly},
    {0, 100, kCompassSection<0>, 8, kClassicOnly},
    {250, 101, kCompassSection<8>, 8, kClassicOnly},
    {250, 102, kCompassSection<16>, 8, kClassicOnly},
    {0, kAuklin2FaultBitsFrame, &FaultBitsFrame, 8, kClassicOnly},
    {0, kSensorTimeFrame, &Firmware_Timestamp48, 8, kBoth},
    {0, kAuklin2SilentFrame, &Firmware_NothingFrame, 8, kBoth},
    {0, kAuklin2VersionBytesFrame, &VersionBytesFrame, 8, kBoth},
};
static_assert(std::size(kAuklin2Rows) == 22 && std::size(kAuklin2Rows) <= static_cast<size_t>(kSensor.statusCapacity));

}  // namespace

uint64_t Auklin2_SupplyWord() {
  const Auklin2State& imu = Auklin2().imu;
  const auto volts = static_cast<uint64_t>(
      SaturateTrunc<uint16_t>(static_cast<double>(Auklin2_SupplyVoltage() * kSupplyScale)));
  uint64_t time = (static_cast<uint64_t>(SimHost_ClockUs()) >> 8) & ((uint64_t{1} << 40) - 1);
  if (time == 0) time = 1;
  return volts | uint64_t{imu.calibrationState & 0xFF} << 16 | time << 24;
}

void Auklin2_AllInOne(uint8_t* data) {
  const Auklin2State& imu = Auklin2().imu;
  const uint32_t features = Auklin2_FeatureBits();
  std::fill(data, data + kAuklin2AllInOneBytes, uint8_t{0});
  PutSigned(data, 0, 28, Auklin2_Yaw(), kYawScale);
  PutSigned(data, 28, 12, imu.pitch, kAngleScale);
  PutSigned(data, 40, 13, imu.roll, kAngleScale);
  PutBit(data, 55, true);
  // Quaternion (64-119), gravity (128-175) and temperature (192-207) are never set.
  PutBit(data, 122, true);
  PutBit(data, 217, (features & kAuklin2FeatureNoMotionCalibrationOff) == 0);
  // The temperature-compensation flag sits at bit 242, where the library's
  // signal table reads it; bit 234 stays 0.
  PutBit(data, 242, (features & kAuklin2FeatureNoTemperatureCompensation) != 0);
  PutBit(data, 235, (imu.runtimeFlags & kAuklin2RuntimeFlag6) != 0);
  PutBits(data, 248, 8, imu.uptimeByte);
  // Accumulated angles (256-315) are never set.
  PutBit(data, 319, true);
  for (int axis = 0; axis < 3; ++axis) PutSigned(data, 320 + 20 * axis, 20, imu.worldRate[axis], kWorldRateScale);
  // Acceleration (384-431) is never set.
  PutBit(data, 442, true);
  WriteLe64(data + kSupplyWordAt, Auklin2_SupplyWord());
}

void Auklin2_Rates(uint8_t* data) {
  const Auklin2State& imu = Auklin2().imu;
  std::fill(data, data + kAuklin2RatesBytes, uint8_t{0});
  WriteLe64(data, Auklin2_SupplyWord());
  for (int axis = 0; axis < 3; ++axis) {
    PutSigned(data, 64 + 16 * axis, 16, imu.deviceRate[axis] * 180.0f / 3.14159f, 16.4f);
  }
}

std::span<const StatusFrameRow> Firmware_StatusRows() { return kAuklin2Rows; }

}  // namespace qorv::tarvane::simulators
