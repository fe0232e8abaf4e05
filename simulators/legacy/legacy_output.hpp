// The emulated controller's output stage: every control mode ends in one
// demand of -1023..1023, which this stage ramps, stops at the local or remote
// limit switches and at the soft limits (raising their faults), passes
// through the current limiter and commands to the bridge; and the sequencer
// of the two indicator LED channels. Works on CurrentDevice.
//
// A limit in the direction of the demand gives a neutral output and keeps the
// demand, so the output resumes by itself once the limit releases or the
// demand reverses.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators::legacy {

// Fault bits of the output stage.
inline constexpr uint16_t kFaultForwardLimit = 1u << 3;
inline constexpr uint16_t kFaultReverseLimit = 1u << 4;
inline constexpr uint16_t kFaultForwardSoftLimit = 1u << 5;
inline constexpr uint16_t kFaultReverseSoftLimit = 1u << 6;
inline constexpr uint16_t kFaultPhase = 1u << 8;
inline constexpr uint16_t kFaultRemoteLimitLost = 1u << 11;
inline constexpr uint16_t kFaultSoftLimitWithoutSensor = 1u << 14;

// The settings of an accepted control frame.
void ConfigureOutputStage(uint16_t overrideLimits, uint16_t ramp, uint16_t neutralMode, uint16_t overrideSoftLimits,
                          uint8_t currentLimit);
// An immediate demand: at once without ramp and current limiting, else at the next millisecond.
void SetDemandDirect(int16_t demand);
// The neutral output; with 1 also the demand and the limit faults cleared.
void NeutralOutput(uint8_t clearRequest);
// The limits, the current limiter and the bridge for the demand as it stands.
void UpdateOutputStage(uint8_t perMs);
// One millisecond: remote limit ages, the phase check, the ramp and the stage.
void OutputStageMs();
// The boot's reset of the stage's block: the LED channels, the ramp and the phase check.
void ResetLeds();
// Once per tick: both LED channels advance.
void LedSequencerTick();

// Raises a fault bit in the faults and the sticky faults.
void RaiseOutputFault(uint16_t bit);

}  // namespace qorv::tarvane::simulators::legacy
