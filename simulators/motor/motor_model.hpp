// The state of the motor model and the status values the device reports of
// the motor: what stands in for the motor and the power stage.
//
// The motor model is a d/q-axis resistor-inductor motor with back-EMF, torque,
// friction and inertia, integrated once per main pass; it produces the
// readings the firmware's input stages sample (phase-current channels, rotor
// angle and speed, three fixed slow-channel readings). The status-value model
// computes the duty cycle and the currents the device reports from the output
// command being applied, the rotor velocity the host sets and the measured
// supply. The back-EMF duty estimate feeds the current limiters.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// The d/q-axis motor: its integrator state and the readings it produces for
// the firmware's input stages. All zero with a new device.
struct MotorModelState {
  double rotorSpeedRpm;
  double rotorAngleDeg;  // unbounded
  double currentD;       // amperes
  double currentQ;
  double phaseCurrentA;
  double phaseCurrentB;
  double phaseCurrentC;
  // Simulated current-sense readings, 0 to 16383, 8192 at zero current.
  double phaseCurrentReadingA;
  double phaseCurrentReadingB;
  double phaseCurrentReadingC;
  double rotorAngleRotations;  // angle / 360
  double rotorAngleCounts;     // angle × 16384 / 360
  double rotorSpeedRps;
  // The fixed readings of the slow analog channels (board, ancillary and processor temperature).
  double fixedReadings[3];
};

// What the status-value model computes of the applied command.
struct StatusValues {
  int16_t appliedDutyCycle;  // 16384 = 1.0, motor direction
  int16_t outputDutyCycle;   // 16384 = 1.0, output direction
  int16_t torqueCurrent;     // 0.01 A, output direction
  int16_t statorCurrent;     // 0.01 A, positive while driving, negative while braking
  int16_t supplyCurrent;     // 0.01 A
  double motorCurrentFiltered;  // amperes
  uint32_t motorOutputStatus;   // 0 Unknown, 1 Off, 2 StaticBraking, 3 Motoring, 4 DiscordantMotoring, 5 RegenBraking
};

// Motor output status values.
inline constexpr uint32_t kOutputStatusUnknown = 0;
inline constexpr uint32_t kOutputStatusOff = 1;
inline constexpr uint32_t kOutputStatusStaticBraking = 2;
inline constexpr uint32_t kOutputStatusMotoring = 3;
inline constexpr uint32_t kOutputStatusDiscordantMotoring = 4;
inline constexpr uint32_t kOutputStatusRegenBraking = 5;

// The back-EMF duty estimate: a ring of the last three samples, its
// integrator and the published word.
struct BackEmfDutyEstimate {
  int16_t samples[3];
  uint16_t index;      // 0 to 2
  int32_t integrator;  // estimate × 1024
  // Bits 0-10 the estimate (11-bit two's complement, 1/1023 of full duty),
  // bit 11 valid; the other bits keep their values.
  uint32_t word;
  int16_t speedSample;  // the last motor-direction speed sample
  int16_t supplyMv;     // the supply the last estimate used
  uint16_t extra;       // written 0
};
inline constexpr uint32_t kBackEmfEstimateMask = 0x7FF;
inline constexpr uint32_t kBackEmfEstimateValid = 0x800;

// One filter record of the status-value model.
struct StatusValueFilter {
  int32_t value;
  uint16_t length;
};

// The status-value model's four filter records (value 0, length 32 at initialisation).
struct StatusValueFilters {
  StatusValueFilter filters[4];
};

// The motor model's parameter and trace area, as status frame 198 reports it:
// sixteen 32-bit words, of which the host gives the first nine start values
// when it initialises a device.
struct MotorModelParameters {
  float words[16];
};

// Zeroes the parameter and trace area and writes its start values.
void Firmware_ResetMotorParameters();

// Sets the status-value model's filter records to their start values.
void Firmware_InitStatusValueFilters();

// The Q15 sine table: entry i = 32767 × sin(2πi/128), rounded to the nearest
// integer. 65536 is one turn of its angle index.
extern const int16_t kMotorSineTable[128];
// The Q15 sine of an angle index, interpolated between the table entries;
// angle + 0x4000 gives the cosine.
int16_t Firmware_SineQ15(uint16_t angle);

// The electrical sine and cosine (Q15) of a mechanical angle in degrees.
struct ElectricalSinCos {
  int16_t sin;
  int16_t cos;
};
ElectricalSinCos Firmware_ElectricalSinCos(double angleDeg);

// One motor-model step of dt seconds (elapsed milliseconds × 0.001).
void Firmware_MotorModelStep(double dt);

// The status-value model of one pass, and its two paths (arguments in the
// output direction; both return the applied duty cycle): the duty path of a
// bridge state and duty (1/16384), the current path of a current (0.01 A).
void Firmware_StatusValuesStep();
int16_t Firmware_StatusValuesFromDuty(int32_t bridgeState, int32_t duty);
int16_t Firmware_StatusValuesFromCurrent(int32_t current);

// The back-EMF duty estimate of this pass (-1023 to 1023, 0 while the supply
// reads 0), and the published word.
int32_t Firmware_BackEmfDutyEstimate();
uint32_t Firmware_BackEmfDutyWord();

// The motor constants by motor type (Quellis) or of the integrated motor (Drakmor).
float Firmware_MotorKv();          // rpm per volt
float Firmware_MotorResistance();  // ohm
// The Quellis velocity constant (rpm per volt) of a motor type (its low 5 bits).
float Firmware_QuellisMotorKv(uint32_t motorType);

// The rotor velocity in 1/512 rotation per second through the firmware's
// speed term (Quellis ((v × 819) >> 11) × 10 >> 2 of a velocity in 1/512,
// Drakmor (v × 10) >> 2 of a velocity in 1/204.8), in 32-bit arithmetic.
int32_t Firmware_RotorSpeedTerm(int32_t velocity);

// Full duty: 16384 = 1.0.
inline constexpr double kDutyCycleScale = 16384.0;

}  // namespace qorv::tarvane::simulators
