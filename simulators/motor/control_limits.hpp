// The limits of the control: the soft limits (cached thresholds, their counts
// and the hold counters that keep a fault set for 5 ms after the last step that
// found it), the stop on a hardware limit, the faults the control step sets,
// and the current-limit thresholds the control step hands to the current
// limiters at its end.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct CurrentLimiterPair;

struct ControlLimitState {
  // The thresholds last taken from the configuration (rotations) and as counts
  // of 1/4096 rotation.
  float forwardThreshold;
  float reverseThreshold;
  int32_t forwardCount;
  int32_t reverseCount;
  // Milliseconds each soft-limit fault stays set.
  uint8_t forwardHold;
  uint8_t reverseHold;
  uint8_t missingHold;
};

// Live fault bits of the control and its limits.
inline constexpr int kFaultStaticBrakeDisabled = 6;
inline constexpr int kFaultSupplyCurrLimit = 8;
inline constexpr int kFaultStatorCurrLimit = 9;
inline constexpr int kFaultRemoteSensorDataInvalid = 11;
inline constexpr int kFaultMissingHardLimitRemote = 12;
inline constexpr int kFaultMissingSoftLimitRemote = 13;
inline constexpr int kFaultForwardSoftLimit = 14;
inline constexpr int kFaultReverseSoftLimit = 15;
inline constexpr int kFaultForwardHardLimit = 16;
inline constexpr int kFaultReverseHardLimit = 17;
inline constexpr int kFaultMissingDifferentialDrakmor = 21;

// A limit fault stays set this many milliseconds after the step that found it.
inline constexpr uint8_t kLimitFaultHoldMs = 5;

// What the control step knows at its limit checks, after the dispatch.
struct ControlLimitInputs {
  // The effective control kind; the checks set it to 0 when they stop the control.
  uint32_t effectiveKind;
  // The output demand of the output stages.
  int16_t outputDemand;
  // The active request's flags (after the differential source was checked).
  uint32_t requestFlags;
  // The main feedback snapshot as the dispatch used it (after the differential
  // substitution): position (1/4096 rotation) and its validity.
  int32_t position;
  bool positionValid;
  // The snapshot's velocity validity before the differential substitution, and
  // the validity of the differential snapshot.
  bool velocityValidBeforeDifferential;
  bool differentialSnapshotValid;
};

// The soft-limit thresholds from the configuration, then n milliseconds of the
// soft-limit faults: each set while its hold counter runs.
void Firmware_SoftLimitFaultStep(uint16_t n);

// The limit checks of the control step, after its dispatch: the stop on a
// hardware limit (unless the request ignores them) and on a soft limit, the
// feedback faults after 300 ms of uptime, and the current-limit faults of the
// first limiter pair. A stop sets the effective kind to 0 and has the neutral
// command by the neutral rule replace the output command; true when it stopped.
bool Firmware_LimitChecks(ControlLimitInputs& inputs);

// The configured current limits into a limiter pair: the last step of the control step.
void Firmware_CurrentLimitThresholds(CurrentLimiterPair& limiter);

// The current limit of the thermal derating in whole amperes: its limit while
// it is active, else 200.
int32_t Firmware_DeratedCurrentLimitA();
// The configured stator current limit in whole amperes (truncated).
int32_t Firmware_StatorCurrentLimitA();
// The stator current limit in force in whole amperes: the derating limit, or
// the configured stator limit when that is enabled and lower.
int32_t Firmware_StatorLimitInForceA();

}  // namespace qorv::tarvane::simulators
