// What the plug-in host needs of the device firmware it carries. The firmware
// of the plug-in defines each of these once. Every routine without an instance
// argument works on the current instance (SimHost_Current).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "simulators/host/sim_device.hpp"

namespace qorv::tarvane::simulators {

// The firmware's instance record (derived from SimDeviceCore) and the entry of
// its status-frame schedule.
struct FirmwareInstance;
struct StatusScheduleEntry;

// The size of the firmware's instance record. Its alignment is at most that of
// std::max_align_t, so a zero-filled calloc block holds one.
extern const size_t kFirmwareInstanceSize;

// The device name that starts the plug-in's simulated flash file names.
extern const std::string_view kSimDeviceName;

// The firmware state in which the boot loop stops waiting.
inline constexpr int32_t kFirmwareRunningState = 9;

// Initialises the current instance once, after its boot words and receive
// callback are stored. Sets the boot time reference (SimHost_BootTimeRefNs)
// and runs the frame pump.
void Firmware_Init();
// One step of the firmware state machine.
void Firmware_StateStep();
// The per-millisecond counters for n elapsed milliseconds (0 does nothing).
void Firmware_CountMs(uint16_t n);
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
