// The entry points of the motor-controller firmware that the plug-in host calls
// through the plug-in's description (kSimPlugin, firmware_instance.cpp). Every
// routine works on the current instance (SimHost_Current).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "simulators/host/sim_firmware.hpp"

namespace qorv::tarvane::simulators {

// Initialises the current instance once, after its boot words and receive
// callback are stored. Sets the boot time reference (SimHost_BootTimeRefNs)
// and runs the frame pump.
void Firmware_Init();
// One step of the firmware state machine.
void Firmware_StateStep();
// The per-millisecond counters for n elapsed milliseconds (0 does nothing).
void Firmware_MsTick(uint16_t n);
// One main pass covering n milliseconds; runs the frame pump.
int Firmware_MainTick(uint16_t n);
// The firmware state of the current instance.
int32_t Firmware_State();
// Sets up the ISO 15765 channel addresses from the device number.
void Firmware_SetupIsoChannels();
// The accepted-id table, the same for every device of the plug-in.
std::span<const uint32_t> Firmware_AcceptedIds();

// After the boot loop: resets the device's simulated inputs and the model's
// start values.
void Firmware_ResetSimulatedInputs();

// The physics calls on the current instance: a set answers 0 or 1201; a get
// writes the value and answers true, or false for a name it does not know.
int Firmware_SetPhysicsInput(std::string_view name, double value);
bool Firmware_GetPhysicsValue(std::string_view name, double& value);

}  // namespace qorv::tarvane::simulators
