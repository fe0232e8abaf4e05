/*
 * Estimates the device temperature from the board reading and the stator current, and turns it
 * into debounced temperature faults, a stop reason and a current limit. Thermal_Step counts calls:
 * every tenth runs Thermal_Model and every 250th renews the rise rate, while Thermal_Flags runs
 * each time on the latest estimate. Estimate, debounce counters and latch sit in g_thermalModel,
 * shared by all firmware instances; faults, opposed-motion state and derating belong to the
 * instance Fw() returns. The opposed-motion flag lowers the thresholds in Thermal_Flags, and the
 * faults raised there keep them lowered.
 */
#include "simulators/motor/thermal.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/convert.h"
#include "simulators/motor/boot.hpp"
#include "simulators/motor/fault_words.hpp"
#include "simulators/motor/firmware_instance.hpp"

namespace qorv::tarvane::simulators {

ThermalModel g_thermalModel{};

namespace {

// The model runs every 10th call, the rise rate every 25th model step (250 calls).
constexpr int32_t kModelCalls = 10;
constexpr int32_t kRiseSteps = 25;
constexpr int32_t kHistory = 4;

// The board reading's conversion into whole degrees, and its range.
constexpr int32_t kBoardZero = 620;
constexpr int32_t kBoardSlope = 165;
constexpr int32_t kBoardMinC = -50;
constexpr int32_t kBoardMaxC = 279;
constexpr int kFilterShift = 20;
// The current correction's factor by hardware revision.
constexpr uint16_t kNewBoardRevision = 0x301;
constexpr int64_t kOldBoardCurrentFactor = 196;
constexpr int64_t kNewBoardCurrentFactor = 49;
// A change of the current per 10 calls within this band counts as steady.
constexpr int32_t kSteadyBand = 100;

// Thresholds (°C), normal and lowered, and the debounce lengths in calls.
constexpr int32_t kOkC = 80;
constexpr int32_t kOkLoweredC = 70;
constexpr int32_t kHotC = 95;
constexpr int32_t kHotLoweredC = 80;
constexpr int32_t kVeryHotC = 100;
constexpr int32_t kProcessorHotC = 110;
constexpr int32_t kHotAtBootC = 110;
constexpr int16_t kBootMs = 1000;
constexpr int32_t kLowerRiseRate = 9;
constexpr uint16_t kDebounceCalls[kThermalConditions] = {500, 50, 50, 500};
constexpr uint16_t kThermalEventCode = 0x0E;
constexpr int kThermalEventWord = 0;

// The opposed-motion monitor (Quellis rotor units 1/512 rotation per second,
// u = v × 819; Drakmor 1/204.8, u = v × 10 / 4).
constexpr int64_t kOpposedDuty = 4096;
constexpr int64_t kQuellisOpposedForward = 4196351;
constexpr int64_t kQuellisOpposedReverse = -4194304;
constexpr int64_t kDrakmorOpposedSpeed = 5120;
constexpr uint16_t kOpposedCalls = 1000;
constexpr int64_t kEstimateMax = 0x7FFF;
constexpr int64_t kQuellisTargetForward = 858994687;
constexpr int64_t kQuellisTargetReverse = -858966016;
constexpr int64_t kSlowRotorEstimate = 160;

// Thermal derating (°C, A).
constexpr int32_t kDeratingStartC = 85;
constexpr int32_t kDeratingHoldC = 75;
constexpr int32_t kDeratingBase = 1135;
constexpr int32_t kDeratingSlope = 11;
constexpr int32_t kDeratingMaxA = 200;

// The shift rounds down, below zero too: a reading of 1000 gives 380 × 165 / 2048 = 30, and 0
// gives -50. The highest 12-bit reading, 4095, gives 279, so the clamp acts only beyond it.
int64_t BoardDegrees(uint16_t reading) {
  return std::clamp<int64_t>(((int64_t{reading} - kBoardZero) * kBoardSlope) >> 11, kBoardMinC, kBoardMaxC);
}

// The rise rate of the last second from the four stored temperatures (oldest first).
int8_t RiseRate(const ThermalModel& m) {
  const int64_t t = m.temperature;
  int64_t s[kHistory];
  for (int32_t i = 0; i < kHistory; ++i) s[i] = m.history[(m.historyPos + i) % kHistory];
  // Each difference is scaled to a span of four samples: the oldest counts once, the next about
  // 4/3 (170/128), then 2 and 4. The largest wins, so a sudden rise shows quickly: 3 °C since the
  // newest sample reads 12. Cooling reads 0.
  const int64_t rise = std::max({int64_t{0}, t - s[0], ((t - s[1]) * 170) >> 7, (t - s[2]) * 2, (t - s[3]) * 4});
  return static_cast<int8_t>(std::clamp<int64_t>(rise, -128, 127));
}

// Flips the stored value only after the condition has differed from it for the whole run of calls;
// a single agreeing call starts the count over.
void Debounce(ThermalModel& m, ThermalCondition which, bool condition) {
  const auto value = static_cast<uint8_t>(condition ? 1 : 0);
  if (value == m.debounced[which]) {
    m.debounceCounts[which] = 0;
    return;
  }
  SaturatingIncrement(m.debounceCounts[which]);
  if (m.debounceCounts[which] >= kDebounceCalls[which]) {
    m.debounced[which] = value;
    m.debounceCounts[which] = 0;
  }
}

}  // namespace

void Thermal_Step(uint16_t /*n*/) {
  FirmwareInstance& fw = Fw();
  ThermalModel& m = g_thermalModel;
  if (++m.callCount >= kModelCalls) {
    m.callCount = 0;
    const int16_t current = fw.statusValues.statorCurrent;
    // Before the first model step there is no previous current, and the difference from 0 would
    // look like a sudden change. Thermal_Model sets the flag, so this must come before that call.
    const int64_t change = (m.flags & kThermalInitialised) != 0 ? static_cast<int16_t>(current - m.previousCurrent) : 0;
    m.previousCurrent = current;
    m.currentChangeFilter += static_cast<int32_t>((((change * 1024) - m.currentChangeFilter) * 11) >> 7);
    m.currentChange = static_cast<int16_t>(m.currentChangeFilter >> 10);

    const uint32_t board = kDrakmor ? 1 : 5;
    Thermal_Model(static_cast<uint16_t>(fw.analog.averaged[board]), current);

    if (++m.riseCount >= kRiseSteps) {
      m.riseCount = 0;
      // Runs before the current temperature is stored, while historyPos still points at the oldest
      // of the four samples. The first rate therefore comes with the fifth sample, after 1250
      // calls; until then it stays 0.
      if (m.historyCount >= kHistory) m.riseRate = RiseRate(m);
      m.historyPos %= kHistory;
      m.history[m.historyPos] = m.temperature;
      m.historyPos = (m.historyPos + 1) % kHistory;
      if (m.historyCount < kHistory) ++m.historyCount;
    }
  }
  Thermal_Flags();
}

void Thermal_Model(uint16_t boardReading, int16_t statorCurrent) {
  ThermalModel& m = g_thermalModel;
  m.meanFilter += static_cast<int32_t>((((int64_t{statorCurrent} * 1024) - m.meanFilter) * 8) >> 13);
  m.meanCurrent = static_cast<int16_t>(m.meanFilter >> 10);

  const int64_t t = BoardDegrees(boardReading);
  const int64_t target = t << kFilterShift;
  if ((m.flags & kThermalInitialised) == 0) {
    // Starts at the first reading; from 0 the filter, which moves 1/1024 of the gap per model
    // step, would take thousands of steps to settle.
    m.filter = static_cast<int32_t>(target);
    m.flags |= kThermalInitialised;
  }
  m.filter += static_cast<int32_t>(((target - m.filter) * 8) >> 13);
  m.temperature = static_cast<int16_t>(m.filter >> kFilterShift);

  const int64_t k = Firmware_HardwareRevision() < kNewBoardRevision ? kOldBoardCurrentFactor : kNewBoardCurrentFactor;
  // The mean current is in 0.01 A, so 100 A is 10000: the factor 196 takes off 29 °C and the
  // factor 49 takes off 7.
  const int64_t corrected = t - std::abs((int64_t{m.meanCurrent} * k) >> 16);
  const bool steady = m.currentChange >= -kSteadyBand && m.currentChange <= kSteadyBand;
  m.flags = static_cast<uint16_t>(steady ? m.flags | kThermalSteadyCurrent : m.flags & ~kThermalSteadyCurrent);
  // With a steady current the estimate is also drawn toward the corrected temperature, by 10/1024
  // of the gap per step against 1/1024 toward the plain reading above, so the correction
  // dominates. While the current changes, only the plain reading acts.
  if (steady) {
    int64_t b = m.filter >> 10;
    b += ((corrected * 1024 - b) * 10) >> 10;
    m.filter = static_cast<int32_t>(b << 10);
    m.temperature = static_cast<int16_t>(b >> 10);
  }
}

void Thermal_Flags() {
  FirmwareInstance& fw = Fw();
  ThermalModel& m = g_thermalModel;
  const int32_t a = m.temperature;
  const int32_t p = std::max(fw.analog.processorTemperature, fw.analog.ancillaryTemperature) / 100;

  const uint64_t tempFaults = (uint64_t{1} << kFaultProcessorTemp) | (uint64_t{1} << kFaultDeviceTemp);
  // Lowered thresholds outlast their cause: they stay while either temperature fault is live, so a
  // fault raised at 80 °C isn't released until the estimate has held at 70 °C or less.
  if ((fw.opposedMotion.flags & kOpposedMotion) != 0 || m.riseRate > kLowerRiseRate) {
    m.flags |= kThermalLowered;
  } else if ((fw.faults.live & tempFaults) == 0) {
    m.flags = static_cast<uint16_t>(m.flags & ~kThermalLowered);
  }
  const bool lowered = (m.flags & kThermalLowered) != 0;
  const bool hotAtBoot = fw.mainPass.uptimeMs < kBootMs && a > kHotAtBootC;

  Debounce(m, kThermalOk, a <= (lowered ? kOkLoweredC : kOkC));
  Debounce(m, kThermalHot, a >= (lowered ? kHotLoweredC : kHotC));
  Debounce(m, kThermalVeryHot, a >= kVeryHotC);
  Debounce(m, kThermalProcHot, p >= kProcessorHotC);

  // Clears before the conditions below set their bits again, so a processor that is still hot
  // latches anew in the same call. Between the all-clear and the hot threshold, normally 81 to 94
  // °C, an earlier latch stays.
  if (m.debounced[kThermalOk] != 0) m.latched = 0;
  if (m.debounced[kThermalHot] != 0 || m.debounced[kThermalVeryHot] != 0) m.latched |= kThermalDeviceHot;
  if (hotAtBoot) m.latched |= kThermalHotAtBoot;
  if (m.debounced[kThermalProcHot] != 0) m.latched |= kThermalProcessorHot;

  if (m.latched != 0) {
    uint16_t& stopReason = Firmware_FaultEventWord(kThermalEventWord);
    if ((m.latched & kThermalProcessorHot) != 0) stopReason = static_cast<uint16_t>(p << 8 | kThermalEventCode);
    if ((m.latched & (kThermalDeviceHot | kThermalHotAtBoot)) != 0) {
      stopReason = static_cast<uint16_t>(a << 8 | kThermalEventCode);
    }
  }
  Firmware_SetFaultBit(kFaultProcessorTemp, (m.latched & kThermalProcessorHot) != 0);
  Firmware_SetFaultBit(kFaultDeviceTemp, (m.latched & (kThermalDeviceHot | kThermalHotAtBoot)) != 0);
}

void Firmware_OpposedMotionMonitor(uint16_t /*n*/) {
  FirmwareInstance& fw = Fw();
  OpposedMotionMonitor& monitor = fw.opposedMotion;
  const int64_t velocity = fw.sensorInputs.rotor.velocity;
  const int64_t duty = fw.statusValues.appliedDutyCycle;
  const int64_t u = kDrakmor ? velocity * 10 / 4 : velocity * 819;
  const int64_t forward = kDrakmor ? kDrakmorOpposedSpeed : kQuellisOpposedForward;
  const int64_t reverse = kDrakmor ? -kDrakmorOpposedSpeed : kQuellisOpposedReverse;

  // Either branch zeroes the other's counter, so the flag changes only after 1001 calls in a row
  // of one kind. The speed limits come to about 10 rotations per second in both unit systems.
  if ((u > forward && duty < -kOpposedDuty) || (u < reverse && duty > kOpposedDuty)) {
    SaturatingIncrement(monitor.opposedCount);
    monitor.clearCount = 0;
    if (monitor.opposedCount > kOpposedCalls) monitor.flags |= kOpposedMotion;
  } else {
    SaturatingIncrement(monitor.clearCount);
    monitor.opposedCount = 0;
    if (monitor.clearCount > kOpposedCalls) monitor.flags = static_cast<uint16_t>(monitor.flags & ~kOpposedMotion);
  }

  // The velocity estimate, about 16 × rotations per second, × 256.
  int64_t target = 0;
  if constexpr (kDrakmor) {
    target = std::clamp<int64_t>(u >> 5, -kEstimateMax, kEstimateMax) * 256;
  } else if (u > kQuellisTargetForward) {
    target = kEstimateMax * 256;
  } else if (u < kQuellisTargetReverse) {
    target = -kEstimateMax * 256;
  } else {
    target = (((u >> 11) * 5) >> 6) * 256;
  }
  if (monitor.armed != 0) {
    const int64_t estimate = monitor.velocityEstimate;
    const auto step = static_cast<int32_t>((target - estimate) * monitor.rate);
    // Read as unsigned, a negative step also counts as large, and its shift rounds down to at
    // least one unit. A step of 1 to 255 would shift to 0, so the estimate moves by 1 instead and
    // can reach the target.
    if (static_cast<uint32_t>(step) > 255) {
      monitor.velocityEstimate = static_cast<int32_t>(estimate + (step >> 8));
    } else if (estimate != target) {
      monitor.velocityEstimate = static_cast<int32_t>(estimate + (target > estimate ? 1 : -1));
    }
  } else {
    monitor.armed = 1;
    monitor.velocityEstimate = static_cast<int32_t>(target);
  }
  const bool slow = std::abs(int64_t{monitor.velocityEstimate >> 8}) < kSlowRotorEstimate;
  monitor.flags = static_cast<uint16_t>(slow ? monitor.flags | kOpposedSlowRotor : monitor.flags & ~kOpposedSlowRotor);
}

void Firmware_ThermalDerating() {
  FirmwareInstance& fw = Fw();
  ThermalDerating& derating = fw.thermalDerating;
  const int32_t z = std::max({int32_t{g_thermalModel.temperature}, fw.analog.processorTemperature / 100,
                              fw.analog.ancillaryTemperature / 100});
  if (z > kDeratingStartC) {
    derating.flags |= kThermalDeratingActive;
    // Falls 11 A per degree: 189 A at 86 °C, 35 A at 100 °C and 0 from 104 °C. A 0 with the flag
    // set is thus a real limit, unlike the 0 of the last branch.
    derating.limitA = static_cast<uint16_t>(std::clamp(kDeratingBase - kDeratingSlope * z, 0, kDeratingMaxA));
  } else if (z > kDeratingHoldC && (derating.flags & kThermalDeratingActive) != 0) {
    derating.limitA = kDeratingMaxA;
  } else {
    derating.flags = static_cast<uint16_t>(derating.flags & ~kThermalDeratingActive);
    derating.limitA = 0;
  }
}

int32_t Firmware_DeviceTemperature() { return g_thermalModel.temperature; }

}  // namespace qorv::tarvane::simulators
