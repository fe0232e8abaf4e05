// The state of the motor model and the status values the device reports of
// the motor: what stands in for the motor and the power stage.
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

// The back-EMF duty estimate: its sample ring, integrator and published word.
struct BackEmfDutyEstimate {};

// The status-value model's four filter records.
struct StatusValueFilters {};

// The motor model's parameter and trace area (status frame 198 reports part of it).
struct MotorModelParameters {};

// Sets the status-value model's filter records to their start values.
void Firmware_InitStatusValueFilters();

// The Q15 sine table: entry i = 32767 × sin(2πi/128), rounded to the nearest
// integer. 65536 is one turn of its angle index.
extern const int16_t kMotorSineTable[128];

// Full duty: 16384 = 1.0.
inline constexpr double kDutyCycleScale = 16384.0;

}  // namespace qorv::tarvane::simulators
