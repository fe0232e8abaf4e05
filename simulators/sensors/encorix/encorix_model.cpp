// The Encorix's device model: the physics inputs a simulation sets and the
// values it reads back, the derived position, absolute position, velocity
// and supply values, the calibration page, and its steps of the main pass
// (its LED pattern, the magnet health and the supply filter with their
// faults). Inputs keep their last value until set again.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <span>
#include <string_view>

#include "core/convert.h"
#include "simulators/firmware/flash_records.hpp"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/sensors/encorix/encorix_configs.hpp"
#include "simulators/sensors/encorix/encorix_device.hpp"
#include "simulators/sensors/sensor_device.hpp"
#include "simulators/sensors/sensor_runtime.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::simulators {
namespace {

using namespace std::string_view_literals;

constexpr double kRotationUnits = 4096.0;
constexpr double kVelocityUnits = 409.6;
constexpr float kSupplyUnits = 137.0f;
constexpr uint32_t kTurnMask = 4095;
constexpr int32_t kTurn = 4096;
constexpr int32_t kHalfTurn = 2048;

// Debounce lengths (passes) of the magnet faults, and the supply fault:
// below this value for more than this many passes.
constexpr uint32_t kInvalidPasses = 20;
constexpr uint32_t kRedPasses = 3;
constexpr uint16_t kLowSupplyValue = 1664;
constexpr uint16_t kLowSupplyPasses = 300;

// The calibration page: its words, and the version word a valid page holds.
constexpr size_t kCalibrationVersionAt = 6;
constexpr size_t kCalibrationCountAt = 18;
constexpr size_t kCalibrationMillivoltsAt = 20;
constexpr uint16_t kCalibrationVersion = 1;
constexpr int kCalibrationMinLength = 20;

// LED colours and patterns.
constexpr uint32_t kOff = 0;
constexpr uint32_t kRed = 1;
constexpr uint32_t kGreen = 2;
constexpr uint32_t kOrange = 3;
constexpr uint16_t kBlinkOnMs = 25;
constexpr uint16_t kBlinkOffMs = 100;
constexpr uint16_t kSlowMs = 300;
constexpr uint16_t kHealthOnMs = 100;
constexpr uint16_t kHealthOffMs = 30;

EncorixState& State() { return Encorix().state; }

struct SetRow {
  std::string_view name;
  void (*apply)(double value);
};
struct GetRow {
  std::string_view name;
  double (*read)();
};

// A double beyond the float range is clamped to it first (converting one
// beyond it is undefined); the saturating truncation then takes the product
// to the end of the 16-bit range.
uint16_t SupplySample(double volts) {
  const double inRange = std::isnan(volts) ? volts : std::clamp<double>(volts, -FLT_MAX, FLT_MAX);
  return SaturateTrunc<uint16_t>(static_cast<double>(static_cast<float>(inRange) * kSupplyUnits));
}

// A position that moves by `delta`: sums saturate rather than wrap.
int32_t Moved(int32_t position, int64_t delta) { return SaturateInt<int32_t>(int64_t{position} + delta); }

void SetRawPosition(double rotations) {
  EncorixState& s = State();
  const int32_t r = SaturateRound<int32_t>(rotations * kRotationUnits);
  s.positionSinceBoot = Moved(s.positionSinceBoot, int64_t{r} - s.rawPosition);
  s.rawPosition = r;
}

void AddPosition(double rotations) {
  EncorixState& s = State();
  const int32_t d = SaturateRound<int32_t>(rotations * kRotationUnits);
  s.rawPosition = Moved(s.rawPosition, d);
  s.positionSinceBoot = Moved(s.positionSinceBoot, d);
}

void SetHealth(double value) {
  EncorixState& s = State();
  s.healthInput = SaturateTrunc<uint16_t>(value);
  s.healthOverride = 1;
}

constexpr auto kSetRows = std::to_array<SetRow>({
    {"RawPosition"sv, &SetRawPosition},
    {"AddPosition"sv, &AddPosition},
    {"Velocity"sv, [](double v) { State().rawVelocity = SaturateRound<int32_t>(v * kVelocityUnits); }},
    {"MagnetHealth"sv, &SetHealth},
    {"SupplyVoltage"sv, [](double v) { State().supplySample = SupplySample(v); }},
});

constexpr auto kGetRows = std::to_array<GetRow>({
    {"AbsPosition"sv, [] { return Encorix_AbsolutePosition() / kRotationUnits; }},
    {"Position"sv, [] { return Encorix_Position() / kRotationUnits; }},
    {"RawPosition"sv, [] { return State().rawPosition / kRotationUnits; }},
    {"SupplyVoltage"sv, [] { return static_cast<double>(static_cast<float>(State().supplySample * (1.0 / 137.0))); }},
    {"Velocity"sv, [] { return State().rawVelocity * 0.00244140625; }},
});

template <class Row>
const Row* FindRow(std::span<const Row> rows, std::string_view name) {
  for (const Row& row : rows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

void SetLiveFault(int bit, bool set) {
  uint64_t& live = Encorix().runtime.liveFaults;
  const uint64_t mask = uint64_t{1} << bit;
  live = set ? live | mask : live & ~mask;
}

// The absolute position of an angle within the rotation: the angle itself
// below the limit the discontinuity word sets, one rotation less from it.
int16_t WithinRange(uint16_t angle) {
  const auto limit = static_cast<uint16_t>(Encorix_Sext13(Encorix_DiscontinuityWord()) + kHalfTurn);
  return static_cast<int16_t>(angle < limit ? angle : angle - kTurn);
}

// The magnet angle as the sensor sees it: mirrored when the direction is inverted.
uint16_t SensorAngle() {
  const auto a = static_cast<uint16_t>(static_cast<uint32_t>(State().rawPosition) & kTurnMask);
  return Encorix_Inverted() ? static_cast<uint16_t>((kTurn - a) & kTurnMask) : a;
}

void StepHealth(EncorixState& s) {
  const int32_t health = s.healthOverride != 0 ? s.healthInput : kEncorixHealthGreen;
  if (health == kEncorixHealthInvalid) {
    SaturatingIncrement(s.invalidCount);
    s.validCount = 0;
    if (s.invalidCount >= kInvalidPasses) s.magnetInvalid = 1;
  } else {
    SaturatingIncrement(s.validCount);
    s.invalidCount = 0;
    if (s.validCount >= kInvalidPasses) s.magnetInvalid = 0;
  }
  if (health == kEncorixHealthRed) {
    SaturatingIncrement(s.redCount);
    s.notRedCount = 0;
    if (s.redCount >= kRedPasses) s.badMagnet = 1;
  } else {
    SaturatingIncrement(s.notRedCount);
    s.redCount = 0;
    if (s.notRedCount >= kRedPasses) s.badMagnet = 0;
  }
  SetLiveFault(kEncorixFaultBadMagnet, s.badMagnet != 0);
  s.health = health;
  SetLiveFault(kEncorixFaultHardware, s.magnetInvalid != 0);
}

void StepSupply(EncorixState& s) {
  const uint16_t window = std::clamp<uint16_t>(s.supplyWindow, 1, kEncorixSupplyWindow);
  if (s.supplyWrite >= window) s.supplyWrite = 0;
  if (s.supplyCount >= window) {
    s.supplySum -= std::min(s.supplySum, uint32_t{s.supplyRing[s.supplyWrite]});
  } else {
    ++s.supplyCount;
  }
  s.supplyRing[s.supplyWrite] = s.supplySample;
  s.supplySum += s.supplySample;
  s.supplyWrite = static_cast<uint16_t>((s.supplyWrite + 1) % window);
  const uint32_t average = s.supplyCount != 0 ? s.supplySum / s.supplyCount : 0;
  s.supplyValue = SaturateInt<uint16_t>(uint64_t{average} * s.supplyScale / 500);
  if (s.supplyValue < kLowSupplyValue) {
    SaturatingIncrement(s.lowSupplyCount);
  } else {
    s.lowSupplyCount = 0;
  }
  SetLiveFault(kEncorixFaultUndervoltage, s.lowSupplyCount > kLowSupplyPasses);
}

}  // namespace

uint16_t Encorix_SupplyScale(uint16_t count, uint16_t millivolts) {
  return count == 0 ? 0 : SaturateInt<uint16_t>(uint32_t{millivolts} * 128 / count);
}

uint16_t Encorix_ScaleFromPage(const uint8_t* image, size_t bytes) {
  uint16_t count = kEncorixDefaultCount;
  uint16_t millivolts = kEncorixDefaultMillivolts;
  if (bytes >= kScratchBytes) {
    const int length = Firmware_FlashRecordLength(image);
    if (length >= kCalibrationMinLength && ReadLe16(image, kCalibrationVersionAt) == kCalibrationVersion) {
      count = ReadLe16(image, kCalibrationCountAt);
      millivolts = ReadLe16(image, kCalibrationMillivoltsAt);
    }
  }
  return Encorix_SupplyScale(count, millivolts);
}

int32_t Encorix_Direction() { return Encorix_Inverted() ? -1 : 1; }

int32_t Encorix_Position() {
  const EncorixState& s = State();
  return SaturateInt<int32_t>(int64_t{Encorix_Direction()} * s.positionSinceBoot +
                              Encorix_Sext13(Encorix_MagnetOffsetWord()) + s.positionOffset);
}

int16_t Encorix_AbsolutePosition() {
  const auto c = static_cast<uint16_t>(
      (static_cast<uint32_t>(State().positionOffset) + Encorix_MagnetOffsetWord() + SensorAngle()) & kTurnMask);
  return WithinRange(c);
}

int16_t Encorix_MagnetAngle() { return WithinRange(SensorAngle()); }

int32_t Encorix_FrameVelocity() {
  const int64_t velocity = SaturateTrunc<int32_t>(1.25 * State().rawVelocity);
  return SaturateInt<int32_t>(Encorix_Inverted() ? -velocity : velocity);
}

// 0.05 V steps from 4 V, in the firmware's byte: a supply outside 4 V to
// 16.75 V wraps round (no supply input sends 176, which reads 12.8 V).
uint8_t Encorix_SupplyByte() {
  return static_cast<uint8_t>((uint32_t{State().supplyValue} * 5 / 64 - 80) & 0xFF);
}

// What the device measures starts afresh; the magnet and supply inputs and
// the health override keep their values. The calibration is read here only;
// the unused config page is read as the device reads it.
void Firmware_DeviceInit() {
  EncorixInstance& fw = Encorix();
  EncorixState& s = fw.state;
  s.rawVelocity = 0;
  s.positionSinceBoot = 0;
  s.positionOffset = 0;
  s.health = 0;
  s.invalidCount = s.validCount = s.redCount = s.notRedCount = 0;
  s.magnetInvalid = s.badMagnet = 0;
  std::fill(std::begin(s.supplyRing), std::end(s.supplyRing), uint16_t{0});
  s.supplyWrite = s.supplyCount = 0;
  s.supplySum = 0;
  s.supplyValue = 0;
  s.lowSupplyCount = 0;
  s.supplyWindow = kEncorixSupplyWindow;

  // One LED: times 0 and both colours orange until the first pass with elapsed time.
  fw.leds.leds[0] = LedChannel{};
  Firmware_SetLed(fw.leds.leds[0], kOrange, 0, kOrange, 0);
  fw.leds.leds[1] = LedChannel{};
  fw.runtime.ledPhase[0] = fw.runtime.ledPhase[1] = 0;

  uint8_t page[kScratchBytes];
  Firmware_ReadFlashPage(kEncorixCalibrationPage, page);
  s.supplyScale = Encorix_ScaleFromPage(page, sizeof page);
  Firmware_ReadFlashPage(kEncorixUnusedConfigPage, page);
}

void Firmware_DeviceStepA() {}

// The pattern from the state before this pass's health update: the blink,
// the magnet fault, the health colour after the start, else the start pattern.
void Firmware_DeviceLedPattern() {
  EncorixInstance& fw = Encorix();
  LedChannel& led = fw.leds.leds[0];
  if (fw.runtime.blinkCountdownMs > 0) {
    Firmware_SetLed(led, kOrange, kBlinkOnMs, kOff, kBlinkOffMs);
  } else if ((fw.runtime.liveFaults & (uint64_t{1} << kEncorixFaultHardware)) != 0) {
    Firmware_SetLed(led, kRed, kSlowMs, kOrange, kSlowMs);
  } else if (fw.pumpCounter > kSensorStartPasses) {
    const int32_t health = fw.state.health;
    const uint32_t colour = health == kEncorixHealthOrange  ? kOrange
                            : health == kEncorixHealthGreen ? kGreen
                                                            : kRed;
    Firmware_SetLed(led, colour, kHealthOnMs, kOff, kHealthOffMs);
  } else {
    Firmware_SetLed(led, kRed, kSlowMs, kOff, kSlowMs);
  }
}

// The magnet health and the supply filter with their faults; the runtime's
// millisecond step that follows merges the live faults into the sticky word.
void Firmware_DeviceStepB() {
  EncorixState& s = State();
  StepHealth(s);
  StepSupply(s);
}

int Firmware_SetPhysicsInput(std::string_view name, double value) {
  const SetRow* const row = FindRow<SetRow>(kSetRows, name);
  if (row == nullptr) return StatusCode::SimPhysicsTypeNotSupported;
  row->apply(value);
  return StatusCode::OK;
}

bool Firmware_GetPhysicsValue(std::string_view name, double& value) {
  const GetRow* const row = FindRow<GetRow>(kGetRows, name);
  if (row == nullptr) return false;
  value = row->read();
  return true;
}

}  // namespace qorv::tarvane::simulators
