// The Auklin2's device model: the physics inputs a simulation sets and the
// values it reads back, the yaw unwrapping, the supply conversion and the
// calibration page behind it, the start-up, uptime and undervoltage counters,
// the LED rule, and the values of its signal ids. Inputs keep their last value
// until set again; nothing decays or integrates.
#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <span>
#include <string_view>

#include "core/convert.h"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/firmware/status_leds.hpp"
#include "simulators/host/sim_flash.hpp"
#include "simulators/sensors/auklin2/auklin2_device.hpp"
#include "simulators/sensors/sensor_device.hpp"
#include "simulators/sensors/sensor_runtime.hpp"
#include "simulators/sensors/sensor_storage.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::simulators {
namespace {

using namespace std::string_view_literals;

// Degrees per second into radians per second, as the device converts them.
constexpr float kDegreesToRadians = 0.01745328f;

// The calibration page: a flash record (tag, check word, length) whose word at
// byte 6 is 1, with 26 floats from byte 18. Only its first 1536 bytes count.
constexpr size_t kCalibrationBytes = 1536;
constexpr uint16_t kCalibrationTag = 0x1603;
constexpr uint16_t kCalibrationMinLength = 18;
constexpr uint16_t kCalibrationMaxLength = 3066;
constexpr size_t kCalibrationFloatsAt = 18;
constexpr int kCalibrationFloats = 26;

// LED colours.
constexpr uint32_t kOff = 0;
constexpr uint32_t kRed = 1;
constexpr uint32_t kGreen = 2;
constexpr uint32_t kOrange = 3;
constexpr uint16_t kStartupLedMs = 100;
constexpr uint16_t kBlinkOnMs = 25;
constexpr uint16_t kBlinkOffMs = 100;
constexpr uint16_t kSlowMs = 300;
constexpr uint16_t kFastMs = 100;
constexpr uint16_t kCalibratingMs = 50;
constexpr uint8_t kNoRobotFrameMs = 100;
constexpr int kHardwareFault = 0;
constexpr uint64_t kBootupFaults = uint64_t{0x7} << 10;  // accelerometer, gyroscope, magnetometer

// Sticky faults are the low 40 bits of the fault record's word.
constexpr uint64_t kStickyBits = 0xFF'FFFF'FFFFu;

constexpr uint16_t kConfigReadoutIds[] = {967, 968, 958, 959, 960, 964, 965, 966, 916, 951, 953, 822, 823};
constexpr uint16_t kSignalReadoutIds[] = {
    829,   830,   1049,  916,   832,   833,   836,   837,   834,   835,   838,   839,   973,   974,   975,
    980,   981,   982,   988,   989,   990,   1005,  1006,  1007,  1008,  1009,  1010,  1000,  1001,  1002,
    991,   992,   993,   994,   995,   996,   976,   977,   978,   979,   413,   2889,  841,   842,   10001,
    10002, 10004, 10005, 10007, 10008, 10010, 10011, 10013, 10014, 10019, 10020, 10022, 10023, 10025, 10026,
    10028, 10029, 10031, 10032, 10034, 10035, 10037, 10038, 10040, 10041, 10043, 10044};
static_assert(std::size(kConfigReadoutIds) <= kSensorConfigReadoutMaxIds);
static_assert(std::size(kSignalReadoutIds) == 72);

Auklin2State& Imu() { return Auklin2().imu; }

// A physics value narrowed to single precision. A double beyond the float
// range is clamped to it first (casting one beyond it is undefined).
float Narrow(double value) {
  return static_cast<float>(std::isnan(value) ? value : std::clamp<double>(value, -FLT_MAX, FLT_MAX));
}

// The low 16 bits of a float truncated to an integer, as the firmware keeps
// the reading: a supply outside the counts' range wraps round. A float of
// 2^39 or more in magnitude is a multiple of 2^16 (low bits 0); NaN gives 0.
uint16_t Low16OfTrunc(float value) {
  if (!(std::fabs(value) < 0x1p39f)) return 0;
  return static_cast<uint16_t>(static_cast<int64_t>(value));
}

void SetSupply(float volts) {
  Auklin2State& imu = Imu();
  if (imu.supplyScale == 0.0f) {
    imu.supplyReading = 0;
    return;
  }
  imu.supplyReading = Low16OfTrunc((volts - imu.supplyOffset) / imu.supplyScale);
}

void SetRate(int axis, float degreesPerSecond) {
  Imu().worldRate[axis] = degreesPerSecond;
  Imu().deviceRate[axis] = degreesPerSecond * kDegreesToRadians;
}

struct SetRow {
  std::string_view name;
  void (*apply)(float value);
};
struct GetRow {
  std::string_view name;
  double (*read)();
};

constexpr auto kSetRows = std::to_array<SetRow>({
    {"RawYaw"sv, [](float v) { Auklin2_SetRawYaw(v); }},
    {"AddYaw"sv, [](float v) { Auklin2_SetRawYaw(Imu().rawYaw + v); }},
    {"Pitch"sv, [](float v) { Imu().pitch = v; }},
    {"Roll"sv, [](float v) { Imu().roll = v; }},
    {"AngularVelocityX"sv, [](float v) { SetRate(0, v); }},
    {"AngularVelocityY"sv, [](float v) { SetRate(1, v); }},
    {"AngularVelocityZ"sv, [](float v) { SetRate(2, v); }},
    {"SupplyVoltage"sv, &SetSupply},
});

constexpr auto kGetRows = std::to_array<GetRow>({
    {"Yaw"sv, [] { return static_cast<double>(Auklin2_Yaw()); }},
    {"RawYaw"sv, [] { return static_cast<double>(Imu().rawYaw); }},
    {"Pitch"sv, [] { return static_cast<double>(Imu().pitch); }},
    {"Roll"sv, [] { return static_cast<double>(Imu().roll); }},
    {"AngularVelocityX"sv, [] { return static_cast<double>(Imu().worldRate[0]); }},
    {"AngularVelocityY"sv, [] { return static_cast<double>(Imu().worldRate[1]); }},
    {"AngularVelocityZ"sv, [] { return static_cast<double>(Imu().worldRate[2]); }},
    {"SupplyVoltage"sv, [] { return static_cast<double>(Auklin2_SupplyVoltage()); }},
});

template <class Row>
const Row* FindRow(std::span<const Row> rows, std::string_view name) {
  for (const Row& row : rows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

float FloatAt(const uint8_t* page, size_t offset) { return std::bit_cast<float>(ReadLe32(page + offset)); }

bool CalibrationUsable(const uint8_t* page) {
  if (ReadLe16(page, 0) != kCalibrationTag) return false;
  const uint16_t length = ReadLe16(page, 4);
  if (length % 2 != 0 || length < kCalibrationMinLength || length > kCalibrationMaxLength) return false;
  // Bytes past the first 1536 count as 0.
  const size_t summed = std::min<size_t>(size_t{length} + 6, kCalibrationBytes);
  uint16_t sum = 0;
  for (size_t at = 0; at < summed; at += 2) sum = static_cast<uint16_t>(sum + ReadLe16(page, at));
  return sum == 0 && ReadLe16(page, 6) == 1;
}

void SetLedBoth(StatusLeds& leds, uint32_t onColour, uint32_t offColour, uint16_t onMs, uint16_t offMs) {
  for (LedChannel& led : leds.leds) Firmware_SetLed(led, onColour, onMs, offColour, offMs);
}

// The LED rule of the Auklin2 (in place of the runtime's common one).
void UpdateLedPattern(FirmwareInstance& fw, const Auklin2State& imu) {
  StatusLeds& leds = fw.leds;
  const uint64_t live = fw.runtime.liveFaults;
  if (imu.startupPasses < kAuklin2StartupPasses) {
    SetLedBoth(leds, kOrange, kOrange, kStartupLedMs, kStartupLedMs);
  } else if (fw.runtime.blinkCountdownMs > 0) {
    Firmware_SetLedPattern(leds, kOrange, kOff, kBlinkOnMs, kBlinkOffMs);
  } else if ((live & (uint64_t{1} << kHardwareFault)) != 0) {
    const uint16_t t = (live & kBootupFaults) != 0 ? kSlowMs : kFastMs;
    Firmware_SetLedPattern(leds, kRed, kOrange, t, t);
  } else if (imu.calibrationState == 0) {
    if (fw.runtime.msSinceRobotFrame >= kNoRobotFrameMs) {
      Firmware_SetLedPattern(leds, kOrange, kOff, kSlowMs, kSlowMs);
    } else if (Firmware_RobotEnabled()) {
      Firmware_SetLedPattern(leds, kGreen, kOff, kSlowMs, kSlowMs);
    } else {
      SetLedBoth(leds, kOrange, kOff, kSlowMs, kSlowMs);
    }
  } else if (imu.calibrationState == 4) {
    Firmware_SetLedPattern(leds, kGreen, kOff, kCalibratingMs, kCalibratingMs);
  } else if (imu.calibrationState == 5) {
    Firmware_SetLedPattern(leds, kRed, kOff, kCalibratingMs, kCalibratingMs);
  } else {
    Firmware_SetLedPattern(leds, kOrange, kOff, kCalibratingMs, kCalibratingMs);
  }
}

// The undervoltage rule, then the live faults into the sticky word; a change
// has the fault record saved.
void CheckUndervoltage(FirmwareInstance& fw, Auklin2State& imu) {
  constexpr uint64_t kBit = uint64_t{1} << kAuklin2FaultUndervoltage;
  if (Auklin2_SupplyVoltage() < kAuklin2UndervoltageVolts) {
    SaturatingIncrement(imu.undervoltagePasses);
    if (imu.undervoltagePasses > kAuklin2UndervoltagePasses) {
      fw.runtime.liveFaults |= kBit;
    } else {
      fw.runtime.liveFaults &= ~kBit;
    }
  } else {
    imu.undervoltagePasses = 0;
    fw.runtime.liveFaults &= ~kBit;
  }
  uint8_t* word = fw.storage.faultRecord + kStickyFaultOffset;
  const uint64_t sticky = ReadLe64(word);
  const uint64_t merged = sticky | (fw.runtime.liveFaults & kStickyBits);
  if (merged == sticky) return;
  WriteLe64(word, merged);
  Firmware_MarkDirty(fw.storage.fault);
}

// A signal value: the truncated single-precision product, as its 32-bit pattern.
uint32_t Scaled(float value, float scale) {
  return static_cast<uint32_t>(SaturateTrunc<int32_t>(static_cast<double>(value * scale)));
}
uint32_t FloatWord(float value) { return std::bit_cast<uint32_t>(value); }

}  // namespace

void Auklin2_SetRawYaw(float angle) {
  Auklin2State& imu = Imu();
  float a = static_cast<float>(std::fmod(static_cast<double>(angle), 360.0));
  if (a < 0.0f) a += 360.0f;
  const float d = imu.rawYaw - a;
  if (d > 180.0f) imu.yawOffset += 360.0f;
  imu.rawYaw = a;
  if (d < -180.0f) imu.yawOffset -= 360.0f;
}

float Auklin2_Yaw() { return Imu().yawOffset + Imu().rawYaw; }

float Auklin2_SupplyVoltage() {
  const Auklin2State& imu = Imu();
  return static_cast<float>(imu.supplyReading) * imu.supplyScale + imu.supplyOffset;
}

bool Auklin2_Invert3x3(float m[3][3]) {
  const float c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const float c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const float c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const float det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  if (det == 0.0f) return false;
  float inverse[3][3] = {
      {c00, m[0][2] * m[2][1] - m[0][1] * m[2][2], m[0][1] * m[1][2] - m[0][2] * m[1][1]},
      {c01, m[0][0] * m[2][2] - m[0][2] * m[2][0], m[0][2] * m[1][0] - m[0][0] * m[1][2]},
      {c02, m[0][1] * m[2][0] - m[0][0] * m[2][1], m[0][0] * m[1][1] - m[0][1] * m[1][0]},
  };
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = inverse[i][j] / det;
  }
  return true;
}

void Auklin2_LoadCalibration() {
  Auklin2State& imu = Imu();
  uint8_t page[kFlashPageBytes];
  if (SimFlash_ReadPage(kAuklin2CalibrationPage, page) != 0) std::fill(std::begin(page), std::end(page), uint8_t{0});
  imu.supplyScale = kAuklin2DefaultSupplyScale;
  imu.supplyOffset = 0.0f;
  for (int i = 0; i < 3; ++i) {
    imu.axisNorms[i] = 1.0f;
    imu.calibrationValues[i] = 0.0f;
  }
  if (!CalibrationUsable(page)) return;
  float f[kCalibrationFloats];
  for (int i = 0; i < kCalibrationFloats; ++i) f[i] = FloatAt(page, kCalibrationFloatsAt + 4 * size_t(i));
  // Two supply points with the same count (or not numbers) give no conversion
  // (an infinite or NaN scale): such a page counts as not usable either.
  const float scale = (f[13] - f[12]) / (f[11] - f[10]);
  const float offset = f[10] * scale - f[12];
  if (!std::isfinite(scale) || !std::isfinite(offset)) return;
  imu.calibrationValues[0] = f[0];
  imu.calibrationValues[1] = f[1];
  imu.calibrationValues[2] = (f[2] + f[3]) * 0.5f;
  imu.supplyScale = scale;
  imu.supplyOffset = offset;
  float a[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) a[i][j] = f[14 + 3 * i + j] * f[14 + 3 * i + j];
  }
  if (!Auklin2_Invert3x3(a)) return;
  for (int j = 0; j < 3; ++j) {
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i) sum += f[23 + i] * f[23 + i] * a[i][j];
    imu.axisNorms[j] = std::sqrt(sum);
  }
}

uint32_t Auklin2_FeatureBits() { return ReadLe32(Sensor().storage.configRecord + kAuklin2FeatureBitsAt); }

// Firmware init: the calibration page, gyro calibration slot 0 at offsets 0
// and the identity matrix (the config record the boot loop loads replaces
// them), every measured quantity 0 and runtime flag bit 0 set. The supply
// reading and the calibration state keep their values.
void Firmware_DeviceInit() {
  Auklin2Instance& fw = Auklin2();
  Auklin2_LoadCalibration();
  uint8_t* record = fw.storage.configRecord;
  for (int i = 0; i < 3; ++i) WriteLe32(record + kAuklin2SlotOffsetsAt + 4 * i, 0);
  for (int i = 0; i < 9; ++i) WriteLe32(record + kAuklin2SlotMatrixAt + 4 * i, FloatWord(i % 4 == 0 ? 1.0f : 0.0f));
  record[kAuklin2SlotIndexAt] = 0;
  Auklin2State& imu = fw.imu;
  imu.rawYaw = imu.yawOffset = imu.pitch = imu.roll = 0.0f;
  for (int i = 0; i < 3; ++i) imu.worldRate[i] = imu.deviceRate[i] = 0.0f;
  imu.runtimeFlags = kAuklin2RuntimeFlag0;
  imu.undervoltagePasses = 0;
  imu.startupPasses = 0;
  imu.uptimeDivider = 0;
  imu.uptimeByte = 0;
}

void Firmware_DeviceStepA() {}

// Runs on passes with elapsed time, after the runtime's LED step: the pass
// counters, the Auklin2's own LED rule and, last, the undervoltage rule.
void Firmware_DeviceStepB() {
  Auklin2Instance& fw = Auklin2();
  Auklin2State& imu = fw.imu;
  SaturatingIncrement(imu.startupPasses);
  if (++imu.uptimeDivider >= kAuklin2UptimeDivider) {
    imu.uptimeDivider = 0;
    SaturatingIncrement(imu.uptimeByte);
  }
  UpdateLedPattern(fw, imu);
  CheckUndervoltage(fw, imu);
}

int Firmware_SetPhysicsInput(std::string_view name, double value) {
  const SetRow* const row = FindRow<SetRow>(kSetRows, name);
  if (row == nullptr) return StatusCode::SimPhysicsTypeNotSupported;
  row->apply(Narrow(value));
  return StatusCode::OK;
}

bool Firmware_GetPhysicsValue(std::string_view name, double& value) {
  const GetRow* const row = FindRow<GetRow>(kGetRows, name);
  if (row == nullptr) return false;
  value = row->read();
  return true;
}

std::span<const uint16_t> Firmware_ConfigReadoutIds() { return kConfigReadoutIds; }
std::span<const uint16_t> Firmware_SignalReadoutIds() { return kSignalReadoutIds; }

// The values of the device's signal ids: the integers its status frames
// carry, before packing. The quantities the model never sets read 0.
bool Auklin2_SignalValue(uint16_t id, uint32_t& value) {
  const Auklin2State& imu = Imu();
  switch (id) {
    case 926:
    case 927:
    case 928:
      value = FloatWord(imu.calibrationValues[id - 926]);
      return true;
    case 954:
    case 955:
    case 956:
      value = FloatWord(imu.axisNorms[id - 954]);
      return true;
    case 957:
      value = FloatWord(imu.supplyScale);
      return true;
    case 961:
    case 962:
    case 963:
      value = FloatWord(1.0f);
      return true;
    case 973:
      value = Scaled(Auklin2_Yaw(), 364.0889f);
      return true;
    case 974:
      value = Scaled(imu.pitch, 22.755556f);
      return true;
    case 975:
      value = Scaled(imu.roll, 22.755556f);
      return true;
    case 991:
    case 992:
    case 993:
      value = Scaled(imu.worldRate[id - 991], 256.0f);
      return true;
    case 1000:
    case 1001:
    case 1002:
      value = Scaled(imu.deviceRate[id - 1000] * 180.0f / 3.14159f, 16.4f);
      return true;
    case 976: case 977: case 978: case 979:
    case 980: case 981: case 982:
    case 988: case 989: case 990:
    case 994: case 995: case 996:
    case 1005: case 1006: case 1007: case 1008: case 1009: case 1010:
    case 2889:
      value = 0;
      return true;
    default:
      return false;
  }
}


}  // namespace qorv::tarvane::simulators
