// The sequencers that set up the two peripheral chips over the serial link:
// the rotor-sensor chip (plug-in-wide, like the link) and the gate driver (per
// device). While no chip answers every read delivers zeros, so neither
// sequencer ever sees its chip configured and both keep cycling; what shows is
// the first quadrature position of the Quellis and the current-sense gain
// setting 0.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// The rotor-sensor sequencer.
struct RotorSensorSequencer {
  uint16_t state;  // 0 to 15
  int8_t result;   // of the last transaction: > 0 done, < 0 failed, 0 waiting
  // The calibration reference the main pass hands over, and its value >> 6.
  uint16_t reference;
  uint16_t referenceShifted;
  uint16_t successes;  // saturating
  uint16_t errors;     // saturating
  // Registers 0x16-0x19: the words written, and read back into the same place.
  uint16_t sensorWords[4];
  // Registers 0x3FFC-0x3FFF as read.
  uint16_t statusWords[4];
};
extern RotorSensorSequencer g_rotorSensor;

inline constexpr int kGateDriverRegisters = 7;
inline constexpr int kGateDriverWriteWords = 5;  // registers 2-6
inline constexpr int kGateDriverStatusAges = 3;

// The gate-driver sequencer of a device. The output state machine starts it
// by setting its state to 1.
struct GateDriverSequencer {
  uint16_t state;  // 0 to 12
  int16_t countdown;
  int8_t result;   // of the last transaction: > 0 done, < 0 failed, 0 waiting
  uint8_t retries;
  uint8_t errors;  // saturating
  uint32_t configured;  // bit 0: the chip holds the configuration
  uint16_t readBack[kGateDriverRegisters];
  uint16_t writeWords[kGateDriverWriteWords];
  uint16_t statusAges[kGateDriverStatusAges];  // saturating
};

inline constexpr uint16_t kGateDriverStartState = 1;
inline constexpr uint32_t kGateDriverConfigured = 0x1;

// Main pass: hands over the calibration reference (and its value >> 6); one
// rotor-sensor step; the per-pass part of the rotor-sensor sequencer for n
// elapsed milliseconds.
void Firmware_SetRotorSensorReference(uint16_t reference, uint16_t referenceShifted);
void Firmware_RotorSensorStep();
void Firmware_RotorSensorPass(uint16_t n);

// Main pass: the plug-in-wide current-sense gain setting from bits 6-7 of the
// current device's register 6; one gate-driver step; the per-pass part of the
// gate-driver sequencer for n elapsed milliseconds.
void Firmware_SelectCurrentSenseGain();
void Firmware_GateDriverStep();
void Firmware_GateDriverPass(uint16_t n);
// The current-sense gain setting (0 to 3) the analog sampling uses.
uint32_t Firmware_CurrentSenseGainSetting();
extern uint8_t g_currentSenseGainSetting;

// The gate-driver block of the current instance at its initial values.
void Firmware_GateDriverDefaults();
// The plug-in-wide rotor-sensor sequencer as at load.
void Firmware_ResetRotorSensor();

}  // namespace qorv::tarvane::simulators
