// What the main pass and the received-frame classification call in firmware
// areas that are not here yet. main_pass_hooks_stub.cpp holds a stand-in for
// each, grouped by area; an area that arrives declares its routines in its own
// header and deletes its group of stand-ins (and its fields of the test switch
// below).
#pragma once

#include <cstdint>

#include "simulators/host/sim_device.hpp"

namespace qorv::tarvane::simulators {

// Status frames: the transmit pass.
void Firmware_SendDueStatusFrames();

// Peripheral chips and the serial link: the calibration reference (and its
// value >> 6) for the rotor-sensor chip; its sequencer step; the current-sense
// gain selector from the gate driver's register 6; the gate-driver sequencer
// step; the serial link engine step; the per-pass parts of both sequencers.
void Firmware_SetRotorSensorReference(uint16_t reference, uint16_t referenceShifted);
void Firmware_RotorSensorStep();
void Firmware_SelectCurrentSenseGain();
void Firmware_GateDriverStep();
void SerialLink_Step();
void Firmware_RotorSensorPass(uint16_t n);
void Firmware_GateDriverPass(uint16_t n);

// Status LEDs: the pattern of the device's state.
void Led_SelectPattern();

// What the analog sampling reads of areas not here yet: the current-sense gain
// setting (0 to 3) of the gate driver.
uint32_t Firmware_CurrentSenseGainSetting();

// Motor model: the back-EMF duty estimate, one model step of dt seconds, the status values.
int32_t Firmware_BackEmfDutyEstimate();
void Firmware_MotorModelStep(double dt);
void Firmware_StatusValuesStep();

// Control: the control step.
void Firmware_ControlStep(uint16_t n);

// The plug-in-wide switch the stand-ins read and write (all zero: gain setting 0).
struct MainPassHookStub {
  uint32_t currentSenseGainSetting;
};
extern MainPassHookStub g_mainPassHookStub;

}  // namespace qorv::tarvane::simulators
