// The analog sampling and supply supervision of a device: twenty converter
// interrupts per millisecond, alternating between the three phase-current
// channels and one slow channel (supply voltage, temperatures); the sixteen-
// sample averages of each channel; the supply voltage and temperatures
// converted from them; the applied bridge state (which the output state
// machine, the motor model and the status frames read) with the trapezoidal
// commutation state; and the supply supervision that raises the over-voltage
// and unstable-supply faults. The slow-channel rotation is plug-in-wide.
//
// Quellis channels: 0-2 phase currents A-C, 3 supply, 4 a second voltage
// (never set), 5 board temperature, 6 ancillary temperature, 7 processor
// temperature. Drakmor channels: 0 supply, 1 board, 2 ancillary, 3 processor,
// 4-6 phase currents A-C.
#pragma once

#include <cstdint>

#include "simulators/motor/motor_variant.hpp"

namespace qorv::tarvane::simulators {

inline constexpr int kAdcChannels = kDrakmor ? 7 : 8;
inline constexpr int kAdcChannelSlots = 8;
inline constexpr uint16_t kSampleRingLength = 16;

// Live fault bits of the supply supervision.
inline constexpr int kFaultOverSupplyV = 18;
inline constexpr int kFaultUnstableSupplyV = 19;

// A running average of the last 16 samples.
struct SampleRing {
  int32_t sum;
  uint16_t count;
  uint16_t writePos;
  uint16_t length;  // 16 once initialised
  int16_t samples[kSampleRingLength];
};

// The trapezoidal commutation state. A change of the output command to or
// from the trapezoidal mode requests a reset: commutation word 0x8000, step
// byte kCommutationResetStep (and armed byte 0 when the new mode is 6).
struct TrapezoidalCommutation {
  int16_t commutation;
  uint16_t magnitude;
  uint8_t highSidePhase;  // 0: none
  uint8_t lowSidePhase;   // 0: none
  uint8_t auxiliary;
  uint8_t step;  // kCommutationResetStep: reset requested
  uint8_t armed;
};
inline constexpr uint8_t kCommutationResetStep = 255;

// A minimum/maximum window of supply values.
struct SupplyWindow {
  uint16_t minimumMv;
  uint16_t maximumMv;
  uint16_t count;
};

// The supply supervision block. All counters saturate.
struct SupplySupervisionBlock {
  uint16_t lastSupplyMv;
  SupplyWindow windows[2];
  int16_t windowLength;  // 100
  int16_t activeWindow;  // 0 or 1
  // The rotor stands still (|speed| <= 100 rpm) for more than 500 repetitions.
  uint16_t stillCount;
  uint8_t still;
  // Over-voltage: repetitions above 17 V and below 14 V, and the debounced flag.
  uint16_t overCount;
  uint16_t underCount;
  uint8_t overVoltage;
  // The latch: state 0 or 1, and the conditions latched in state 1.
  int16_t latchState;
  int16_t latchedUnstable;
  int16_t latchedOver;
  // The back-EMF threshold of the rotor's speed and its filtered value (mV).
  uint16_t backEmfThresholdMv;
  uint16_t filteredThresholdMv;
  // The supply stays at or above the filtered threshold for more than 500 repetitions.
  uint16_t supplyAboveCount;
  uint8_t supplyAbove;
};

struct AnalogSampling {
  // The sampling toggle (1: the next call is a phase half) and the slow
  // channel the next slow half samples.
  uint32_t toggle;
  uint32_t slowChannel;
  // Raw readings, the channels sampled since the last supervision step (bit c
  // = channel c), and the averages of the channel rings.
  uint16_t raw[kAdcChannelSlots];
  uint16_t newSamples;
  int16_t averaged[kAdcChannelSlots];
  SampleRing channelRings[kAdcChannelSlots];
  // Phase currents A, B, C (0.01 A, negated), recomputed on every phase sample.
  int16_t phaseCurrents[3];
  // The supply of each supply sample (mV), with its minimum, maximum and
  // sample count since the main pass took them last.
  uint16_t instantSupplyMv;
  SupplyWindow instantRange;
  // The converted values, each the average of its own ring.
  SampleRing supplyRing;
  SampleRing processorRing;
  SampleRing ancillaryRing;
  int16_t supplyVoltage;         // mV
  int16_t processorTemperature;  // 0.01 °C
  int16_t ancillaryTemperature;  // 0.01 °C
  // The bridge state in effect, coded as the requested bridge modes.
  int32_t appliedBridgeState;
  TrapezoidalCommutation commutation;
  SupplySupervisionBlock supply;
};

// The slow-channel rotation's position, one for the whole plug-in.
extern uint32_t g_slowRotationPosition;

// Clears the rings, averages and the supervision block of the current
// instance and sets up the supply windows; the Drakmor also chooses its
// slow-channel rotation by the hardware revision. Part of the initialisation.
void Firmware_InputSupervisionInit();

// One converter interrupt; the conversion of one sample (a phase half, or the
// slow channel `channel`).
void Firmware_AdcSampleStep();
void Firmware_AdcChannelStep(bool phaseHalf, uint32_t channel);
// The ring of a channel; null for a channel the device does not have.
SampleRing* Firmware_AdcChannelRing(uint32_t channel);
void Firmware_RingPush(SampleRing& ring, int16_t value);
int16_t Firmware_RingAverage(const SampleRing& ring);

// Converts the channels sampled since the last call (once per main pass).
void Firmware_InputSupervisionStep();
// Feeds one value into both supply windows.
void Firmware_SupplyWindows(SupplySupervisionBlock& block, uint16_t valueMv);
// The supply supervision, n times with the same supply.
void Firmware_SupplySupervision(uint16_t n, uint16_t supplyMv);
// The main pass's part after the sampling calls: the pass's supply extremes
// into the windows, then the supply supervision for n milliseconds with the
// supply of the last sampling call.
void Firmware_SupplyWindowsStep(uint16_t n);
// The back-EMF threshold (mV) of a rotor speed in rpm, by the applied motor
// arrangement on the Quellis.
uint16_t Firmware_BackEmfThreshold(int16_t rpm);

// The supply voltage (mV); its 10-bit code; the bridge state applied.
int16_t Firmware_SupplyVoltageMv();
uint16_t Firmware_SupplyCode();
int32_t Firmware_AppliedBridgeState();

}  // namespace qorv::tarvane::simulators
