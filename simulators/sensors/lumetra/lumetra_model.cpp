// The Lumetra's device model: the physics inputs a simulation sets and the
// values it reads back, the distance window and its statistics, the field of
// view, the proximity test, the calibration page, and the two device steps of
// the main pass (the supply monitor and its fault, the distance LED).
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <span>
#include <string_view>

#include "core/convert.h"
#include "simulators/firmware/flash_records.hpp"
#include "simulators/firmware/frame_words.hpp"
#include "simulators/host/sim_clock.hpp"
#include "simulators/sensors/lumetra/lumetra_device.hpp"
#include "simulators/sensors/sensor_device.hpp"
#include "simulators/sensors/sensor_physics.hpp"
#include "simulators/sensors/sensor_runtime.hpp"

namespace qorv::tarvane::simulators {
namespace {

using namespace std::string_view_literals;

// One SPAD covers this many degrees; centres are placed in half SPADs.
constexpr float kSpadDegrees = 1.6875f;
constexpr int32_t kMinSpads = 4;
constexpr int32_t kMaxSpads = 16;
// A raw supply value is 1/137 V.
constexpr float kRawPerVolt = 137.0f;
constexpr double kRawSupplyVolts = 137.0;
constexpr uint32_t kFilterDivisor = 500;
// Distances from 32.768 m on, and negative ones, count as 0.
constexpr int32_t kDistanceLimitMm = 0x8000;
constexpr float kDeviationScale = 50.0f;
// The calibration page: valid with at least this payload and version word 1;
// the count A and the voltage B (mV) at bytes 18 and 20.
constexpr int kCalibrationMinLength = 20;
constexpr size_t kCalibrationVersionAt = 6;
constexpr size_t kCalibrationCountAt = 18;
constexpr size_t kCalibrationMillivoltsAt = 20;
// The distance LED: times in ms.
constexpr int32_t kLedInvalidMs = 500;
constexpr int32_t kLedMinMs = 60;
constexpr int32_t kLedMaxMs = 500;
constexpr int32_t kLedStepMs = 5;
constexpr uint32_t kLedOff = 0;
constexpr uint32_t kLedRed = 1;
constexpr uint32_t kLedGreen = 2;
constexpr uint32_t kLedOrange = 3;

LumetraModel& Model() { return Lumetra().model; }
const uint8_t* Record() { return Lumetra().storage.configRecord; }
float RecordFloat(uint32_t offset) { return std::bit_cast<float>(ReadLe32(Record() + offset)); }

// The window takes the new distance in place of its oldest one, and its
// running mean and variance follow in single precision.
void AddDistance(uint16_t d) {
  LumetraModel& m = Model();
  const float n = kLumetraDistanceWindow;
  const float sample = d;
  const float oldest = m.window[m.windowNext];
  const float mean = m.mean;
  m.mean = mean + (sample - oldest) / n;
  m.variance = m.variance + ((oldest - mean) + (sample - m.mean)) * (sample - oldest) / (n - 1.0f);
  m.window[m.windowNext] = d;
  m.windowNext = static_cast<uint8_t>((m.windowNext + 1) % kLumetraDistanceWindow);
}

void SetDistance(double metres) {
  const int32_t mm = SaturateTrunc<int32_t>(metres * 1000.0);
  const auto d = static_cast<uint16_t>(mm < 0 || mm >= kDistanceLimitMm ? 0 : mm);
  LumetraModel& m = Model();
  m.distanceMm = d;
  m.measuredAtMs = static_cast<uint16_t>(SimHost_ClockUs() / 1000);
  AddDistance(d);
}

// The product is single precision.
void SetSupply(double volts) { Model().rawSupply = Firmware_FloatScaled(volts, kRawPerVolt); }

constexpr auto kSetRows = std::to_array<SensorSetRow>({
    {"Distance"sv, &SetDistance},
    {"SupplyVoltage"sv, &SetSupply},
});

constexpr auto kGetRows = std::to_array<SensorGetRow>({
    {"Distance"sv, [] { return Model().distanceMm / 1000.0; }},
    {"IsDetected"sv, [] { return Firmware_ProximityTest() ? 1.0 : 0.0; }},
    {"SupplyVoltage"sv, [] { return Model().rawSupply / kRawSupplyVolts; }},
});

// SPADs for a range: the nearest whole number, 4 to 16.
uint8_t Spads(float range) {
  return static_cast<uint8_t>(std::clamp<int32_t>(SaturateRound<int32_t>(range / kSpadDegrees), kMinSpads, kMaxSpads));
}

// A centre in half SPADs: the nearest one of the SPAD count's parity, moved
// towards the centre when the nearest is of the other parity, and kept
// where the SPADs stay on the 16-SPAD array.
int8_t CentreSpads(float centre, uint8_t spads) {
  // A centre far off the array (a record not written by a config write) is
  // taken to its edge first, so that the parity step cannot overflow.
  const float halves = std::clamp(centre * 2.0f / kSpadDegrees, -2.0f * kMaxSpads, 2.0f * kMaxSpads);
  int32_t c = SaturateRound<int32_t>(halves);
  if ((c & 1) != (spads & 1)) c += halves < static_cast<float>(c) ? -1 : 1;
  const int32_t limit = kMaxSpads - spads;
  return static_cast<int8_t>(std::clamp<int32_t>(c, -limit, limit));
}

float RangeOf(uint32_t offset) {
  const float range = RecordFloat(offset);
  return range == 0.0f ? kLumetraDefaultRange : range;
}

// The supply monitor: the window's mean of the samples it holds, filtered
// with the calibration, and the undervoltage fault once the filtered value
// stayed low for more than 300 passes.
void MonitorSupply() {
  LumetraInstance& fw = Lumetra();
  LumetraModel& m = fw.model;
  if (m.supplyCount == kLumetraSupplyWindow) m.supplySum -= m.supplyWindow[m.supplyNext];
  else ++m.supplyCount;
  m.supplyWindow[m.supplyNext] = m.rawSupply;
  m.supplySum += m.rawSupply;
  m.supplyNext = static_cast<uint8_t>((m.supplyNext + 1) % kLumetraSupplyWindow);
  const uint32_t mean = m.supplySum / m.supplyCount;
  m.filteredSupply = SaturateInt<uint16_t>(uint64_t{m.calibration} * mean / kFilterDivisor);
  if (m.filteredSupply < kLumetraUndervoltageLevel) SaturatingIncrement(m.lowSupplyPasses);
  else m.lowSupplyPasses = 0;
  const uint64_t bit = uint64_t{1} << kLumetraUndervoltageBit;
  if (m.lowSupplyPasses > kLumetraUndervoltagePasses) fw.runtime.liveFaults |= bit;
  else fw.runtime.liveFaults &= ~bit;
  Firmware_MergeStickyFaults(fw);
}

// The distance LED, unless the runtime shows a blink or the fault pattern:
// both LEDs on and off for a time that follows the distance in 5-ms steps.
void DistanceLed() {
  LumetraInstance& fw = Lumetra();
  if (fw.runtime.blinkCountdownMs > 0 || (fw.runtime.liveFaults & (uint64_t{1} << kSensorFaultLedBit)) != 0) return;
  LumetraModel& m = fw.model;
  int32_t e = kLedInvalidMs;
  if (Lumetra_SignalValid(Lumetra_FieldOfView())) {
    const uint32_t d = m.distanceMm;
    e = std::clamp<int32_t>(static_cast<int32_t>((d * d + 500000u) >> 13), kLedMinMs, kLedMaxMs);
  }
  const int32_t p = m.ledTimeMs;
  int32_t t = e - p > kLedStepMs ? e + kLedStepMs : e;
  if (p - t > kLedStepMs) t -= kLedStepMs;
  m.ledTimeMs = static_cast<uint16_t>(t);
  const bool detected = Firmware_ProximityTest();
  const uint32_t on = fw.pumpCounter <= kSensorStartPasses ? kLedRed : detected ? kLedGreen : kLedOrange;
  Firmware_SetLedPattern(fw.leds, on, kLedOff, m.ledTimeMs, m.ledTimeMs);
}

}  // namespace

LumetraFieldOfView Firmware_SetFieldOfView(float centreX, float centreY, float rangeX, float rangeY) {
  LumetraFieldOfView fov{};
  fov.spadX = Spads(rangeX);
  fov.spadY = Spads(rangeY);
  fov.centreSpadX = CentreSpads(centreX, fov.spadX);
  fov.centreSpadY = CentreSpads(centreY, fov.spadY);
  fov.centreX = static_cast<float>(fov.centreSpadX) * 0.5f * kSpadDegrees;
  fov.centreY = static_cast<float>(fov.centreSpadY) * 0.5f * kSpadDegrees;
  fov.rangeX = static_cast<float>(fov.spadX) * kSpadDegrees;
  fov.rangeY = static_cast<float>(fov.spadY) * kSpadDegrees;
  return fov;
}

LumetraFieldOfView Lumetra_FieldOfView() {
  return Firmware_SetFieldOfView(RecordFloat(kLumetraCentreX), RecordFloat(kLumetraCentreY), RangeOf(kLumetraRangeX),
                                 RangeOf(kLumetraRangeY));
}

uint16_t Lumetra_ThresholdMm() {
  const uint16_t value = ReadLe16(Record(), kLumetraThreshold);
  return value == 0 ? kLumetraDefaultThresholdMm : value;
}

uint16_t Lumetra_HysteresisMm() {
  const uint16_t value = ReadLe16(Record(), kLumetraHysteresis);
  return value == 0 ? kLumetraDefaultHysteresisMm : value;
}

uint32_t Lumetra_MinSignal() {
  const uint32_t value = ReadLe32(Record() + kLumetraMinSignal);
  return value == 0 ? kLumetraDefaultMinSignal : value;
}

uint8_t Lumetra_UpdateHz() {
  const uint8_t value = Record()[kLumetraUpdateFreq];
  return value == 0 ? kLumetraDefaultUpdateHz : value;
}

// Compared in 64 bits: a large minimum times the SPADs does not fit 32.
bool Lumetra_SignalValid(const LumetraFieldOfView& fov) {
  const uint64_t spads = uint64_t{fov.spadX} * fov.spadY;
  return kLumetraSignalStrength * spads >= uint64_t{Lumetra_MinSignal()} * spads;
}

bool Firmware_ProximityTest() {
  LumetraModel& m = Model();
  bool detected = false;
  if (Record()[kLumetraDetectionOff] == 0) {
    const int32_t threshold = Lumetra_ThresholdMm();
    const int32_t hysteresis = Lumetra_HysteresisMm();
    const int32_t d = m.distanceMm;
    const bool near = m.detected != 0 ? d < threshold + hysteresis : d < threshold - hysteresis;
    detected = near && Lumetra_SignalValid(Lumetra_FieldOfView());
  }
  m.detected = detected ? 1 : 0;
  return detected;
}

uint16_t Lumetra_DeviationCode() {
  const float deviation = std::sqrt(std::max(Model().variance, 0.0f)) * kDeviationScale;
  return SaturateTrunc<uint16_t>(static_cast<double>(deviation));
}

void Lumetra_LoadCalibration() {
  uint8_t page[kScratchBytes];
  Firmware_ReadFlashPage(kLumetraCalibrationPage, page);
  uint32_t count = kLumetraDefaultCountA;
  uint32_t millivolts = kLumetraDefaultMillivoltsB;
  if (Firmware_FlashRecordLength(page) >= kCalibrationMinLength && ReadLe16(page, kCalibrationVersionAt) == 1) {
    count = ReadLe16(page, kCalibrationCountAt);
    millivolts = ReadLe16(page, kCalibrationMillivoltsAt);
  }
  Model().calibration = count == 0 ? 0 : millivolts * 128 / count;
}

// Firmware init: the model starts afresh, distance and supply included, with
// the calibration of the calibration page.
void Firmware_DeviceInit() {
  Model() = LumetraModel{};
  Lumetra_LoadCalibration();
}

void Firmware_DeviceStepA() { MonitorSupply(); }

void Firmware_DeviceStepB() { DistanceLed(); }

int Firmware_SetPhysicsInput(std::string_view name, double value) {
  return Firmware_SetPhysicsRow(kSetRows, name, value);
}

bool Firmware_GetPhysicsValue(std::string_view name, double& value) {
  return Firmware_GetPhysicsRow(kGetRows, name, value);
}

}  // namespace qorv::tarvane::simulators
