#include "simulators/motor/control_limits.hpp"

#include <algorithm>

#include "core/convert.h"
#include "simulators/motor/config_image.hpp"
#include "simulators/motor/control_request.hpp"
#include "simulators/motor/current_limiters.hpp"
#include "simulators/motor/fault_words.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/limit_switches.hpp"
#include "simulators/motor/thermal.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr double kCountsPerRotation = 4096.0;
// The feedback faults are judged once the device has been up this long.
constexpr int16_t kFeedbackFaultUptimeMs = 300;
constexpr int32_t kUnderatedLimitA = 200;
// Limit words count 0.01 A; the supply lower time counts 0.01 s.
constexpr int32_t kLimitPerAmpere = 100;
constexpr int32_t kMsPerLowerTimeCount = 10;

// Takes a threshold that changed (a NaN never equals its cache) with its count.
void CacheThreshold(ConfigId id, float& cached, int32_t& count) {
  const float threshold = Config_Value(id);
  if (threshold == cached) return;
  cached = threshold;
  count = SaturateTrunc<int32_t>(static_cast<double>(threshold) * kCountsPerRotation);
}

// The control kinds whose output demand the limits judge: the duty, voltage
// and torque-current kinds with and without loops or profiles.
bool DrivingKind(uint32_t kind) { return (kind >= 3 && kind <= 22) || (kind >= 28 && kind <= 37); }

bool Enabled(ConfigId id) { return Config_Int(id) != 0; }

// A soft limit of one direction: a position past the threshold, or no valid
// position, holds its fault (and the missing-position fault) and stops.
bool SoftLimitStops(const ControlLimitInputs& inputs, bool past, uint8_t& hold, uint8_t& missingHold) {
  if (inputs.positionValid && !past) return false;
  hold = kLimitFaultHoldMs;
  if (!inputs.positionValid) missingHold = kLimitFaultHoldMs;
  return true;
}

}  // namespace

void Firmware_SoftLimitFaultStep(uint16_t n) {
  ControlLimitState& limits = Fw().controlLimits;
  CacheThreshold(ConfigId::Config_ForwardSoftLimitThreshold, limits.forwardThreshold, limits.forwardCount);
  CacheThreshold(ConfigId::Config_ReverseSoftLimitThreshold, limits.reverseThreshold, limits.reverseCount);
  for (uint16_t ms = 0; ms < n; ++ms) {
    Firmware_SetFaultBit(kFaultForwardSoftLimit, limits.forwardHold != 0);
    Firmware_SetFaultBit(kFaultReverseSoftLimit, limits.reverseHold != 0);
    Firmware_SetFaultBit(kFaultMissingSoftLimitRemote, limits.missingHold != 0);
    for (uint8_t* hold : {&limits.forwardHold, &limits.reverseHold, &limits.missingHold}) {
      if (*hold != 0) --*hold;
    }
  }
}

bool Firmware_LimitChecks(ControlLimitInputs& inputs) {
  FirmwareInstance& fw = Fw();
  ControlLimitState& limits = fw.controlLimits;
  const int32_t demand = DrivingKind(inputs.effectiveKind) ? inputs.outputDemand : 0;

  // The hardware-limit check runs (and shows its faults) even for a request
  // that ignores the hardware limits; only the stop is skipped.
  bool stop = Firmware_LimitBlocks(demand) && (inputs.requestFlags & kRequestIgnoreHardLimits) == 0;
  if (demand < 0 && Enabled(ConfigId::Config_ReverseSoftLimitEnable)) {
    stop |= SoftLimitStops(inputs, inputs.position < limits.reverseCount, limits.reverseHold, limits.missingHold);
  } else if (demand > 0 && Enabled(ConfigId::Config_ForwardSoftLimitEnable)) {
    stop |= SoftLimitStops(inputs, inputs.position > limits.forwardCount, limits.forwardHold, limits.missingHold);
  }
  if (stop) {
    inputs.effectiveKind = 0;
    Firmware_SetNeutralByRule();
  }

  if (fw.mainPass.uptimeMs > kFeedbackFaultUptimeMs) {
    // Without a differential request its two terms count as valid.
    const bool differential = (inputs.requestFlags & kRequestDifferential) != 0;
    Firmware_SetFaultBit(kFaultMissingDifferentialDrakmor, differential && !inputs.positionValid);
    Firmware_SetFaultBit(kFaultRemoteSensorDataInvalid, !(inputs.velocityValidBeforeDifferential &&
                                                          (!differential || inputs.differentialSnapshotValid)));
  }

  const CurrentLimiterPair& pair = fw.currentLimiters.pairs[0];
  Firmware_SetFaultBit(kFaultStatorCurrLimit, (pair.stator.flags & kLimiting) != 0 && pair.stator.enable != 0);
  Firmware_SetFaultBit(kFaultSupplyCurrLimit, (pair.supply.flags & kLimiting) != 0 && pair.supply.enable != 0);
  return stop;
}

int32_t Firmware_DeratedCurrentLimitA() {
  const ThermalDerating& derating = Fw().thermalDerating;
  return (derating.flags & kThermalDeratingActive) != 0 ? derating.limitA : kUnderatedLimitA;
}

int32_t Firmware_StatorCurrentLimitA() {
  // The setting in 0.1 A.
  return std::max(0, Config_Int(ConfigId::Config_StatorCurrentLimit)) / 10;
}

int32_t Firmware_StatorLimitInForceA() {
  const int32_t derated = Firmware_DeratedCurrentLimitA();
  return Enabled(ConfigId::Config_StatorCurrLimitEn) ? std::min(Firmware_StatorCurrentLimitA(), derated) : derated;
}

void Firmware_CurrentLimitThresholds(CurrentLimiterPair& limiter) {
  const int32_t stator = std::max(Firmware_StatorLimitInForceA(), 1);
  limiter.stator.enable = 1;
  limiter.stator.lowerLimitTime = 0;
  limiter.stator.limit = stator * kLimitPerAmpere;
  limiter.stator.lowerLimit = stator * kLimitPerAmpere;

  // The supply limit in 0.1 A, the lower limit in amperes.
  const int32_t supply = std::max(1, std::max(0, Config_Int(ConfigId::Config_SupplyCurrentLimit)) / 10);
  const int32_t lower = std::max(1, Config_Int(ConfigId::Config_SupplyCurrentLowerLimit));
  const int32_t lowerTimeMs = std::max(0, Config_Int(ConfigId::Config_SupplyCurrentLowerTime)) * kMsPerLowerTimeCount;
  limiter.supply.enable = Enabled(ConfigId::Config_SupplyCurrLimitEn) ? 1 : 0;
  limiter.supply.lowerLimitTime = SaturateInt<uint16_t>(lowerTimeMs);
  limiter.supply.limit = supply * kLimitPerAmpere;
  limiter.supply.lowerLimit = (lowerTimeMs == 0 ? supply : std::min(lower, supply)) * kLimitPerAmpere;
}

}  // namespace qorv::tarvane::simulators
