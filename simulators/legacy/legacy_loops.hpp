// The emulated controller's closed loops and what surrounds them: one
// evaluation of the control mode per tick (up to two PID loops, the current
// loop, the Glidara profile generator, the trajectory executor), the mix of
// the loop outputs, the final output step (feed-forward, nominal and peak
// outputs, voltage compensation), the current limiter, the step generator,
// the moving-average filter, the bridge with its neutral thresholds, the bus
// voltage and current measurements and the LED pattern. Works on CurrentDevice.
//
// Gains are fixed point in 1/2^22 (Firmware_FixedMulShift22); outputs run
// -1023..1023 (1023 = full output).
#pragma once

#include <cstdint>

#include "simulators/legacy/legacy_state.hpp"

namespace qorv::tarvane::simulators::legacy {

// One evaluation of the control mode over `ms` milliseconds: non-zero when a
// sensor read found an absent remote sensor.
int ControlStep(uint16_t ms);
// The closed loop with its gains, the measurement, the direction restriction
// (+1 only positive, -1 only negative, 0 none) and the elapsed ms.
void RunLoop(LegacyLoopRecord& loop, const LegacyLoopGains& gains, int32_t measurement, int direction, uint16_t ms);
// A profile point's target, velocity and feed-forward byte into a loop.
void SetLoopPoint(LegacyLoopRecord& loop, int32_t target, int32_t secondary, int8_t feedForward);
// The gains of a configuration slot (0..3).
LegacyLoopGains SlotGains(int slot);
// The final output step.
void ApplyOutput(int16_t output);

// The integral accumulator of loop 0 or 1, and its change.
int32_t IntegralAccumulator(uint8_t loop);
void SetIntegralAccumulator(uint8_t loop, int32_t value);

// The current limiter: the output to apply for a demand and a current (mA);
// the time above the peak limit counts on per-millisecond calls only. A
// build without a current measurement has no limiter: the output passes,
// nothing limits, and no control requests limiting.
int32_t CurrentLimiter(int32_t output, int32_t currentMa, bool perMs);
void ResetCurrentLimiter();
bool CurrentLimiting();
// Whether the active control requests current limiting.
bool CurrentLimitRequested();

// The step generator: the next step, and its restart for a target per period.
// Every `period` calls add up exactly to the target, and no step is negative.
int32_t StepGeneratorNext(LegacyStepGenerator& g);
void StepGeneratorRestart(LegacyStepGenerator& g, uint32_t target, uint16_t period, bool negate);

// The moving-average filter.
void MovingAverageInit(LegacyMovingAverage& f, uint16_t capacity);
void MovingAverageSetWindow(LegacyMovingAverage& f, uint16_t window);
void MovingAveragePush(LegacyMovingAverage& f, int32_t sample);
int32_t MovingAverageValue(const LegacyMovingAverage& f);
void MovingAverageFill(LegacyMovingAverage& f, int32_t sample);

// The Glidara profile generator.
void GlidaraReset();
void GlidaraConfigRefresh();
void GlidaraStep(uint16_t ms);
void GlidaraStart(int32_t demand0, int32_t demand1, bool dual);
void GlidaraOutputs(int32_t* position, int32_t* velocity, int32_t* loop1Reference);

// The bridge: the command, its neutral thresholds, whether it drives.
void CommandBridge(int16_t output);
void SetBridgeThresholds();
void ResetBridge();
bool BridgeDriving();

// The measurements: once per tick, the current of an average supply-current
// sample (mA), and the filters' start by the status-table reset.
void MeasureBusAndCurrent();
int32_t CurrentFromAdc(int32_t average, int32_t output);
void ResetMeasurements();

// The LED pattern, once per tick, and a pattern's setting.
void SelectLedPattern();
void SetLedPattern(uint8_t valueA, uint8_t valueB, uint16_t timeA, uint16_t timeB);

}  // namespace qorv::tarvane::simulators::legacy
