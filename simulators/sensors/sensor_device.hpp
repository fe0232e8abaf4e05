// What a sensor's own device model adds to the firmware runtime: the two
// device steps of the main pass, its physics names, its status rows
// (Firmware_StatusRows, sensor_frames.hpp) and its configs: the ids of its
// config readout and signal readout, the values of its own config and signal
// ids, their writes and its factory default. The service channel serves the
// ids every sensor shares and asks the model for the rest. Each sensor's
// static library links exactly one model: the one in its own folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qorv::tarvane::simulators {

// Firmware init of the device on the current instance: what it measures
// starts afresh; its inputs keep their values.
void Firmware_DeviceInit();
// Device step A of the main pass (before the part that needs elapsed time)
// and device step B (after the LED pattern), on the current instance.
void Firmware_DeviceStepA();
void Firmware_DeviceStepB();
// The LED pattern of a device whose model chooses its own (the Encorix, which
// shows its magnet health), in place of the runtime's choice.
void Firmware_DeviceLedPattern();

// A physics input by its accepted name: 0, or 1201 for a name the device
// does not take. A physics value by its exact name: true, or false for a
// name the device does not give.
int Firmware_SetPhysicsInput(std::string_view name, double value);
bool Firmware_GetPhysicsValue(std::string_view name, double& value);

// The ids of the config readout, in readout order, and of the signal readout.
// A config readout lists at most kSensorConfigReadoutMaxIds ids.
inline constexpr size_t kSensorConfigReadoutMaxIds = 14;
std::span<const uint16_t> Firmware_ConfigReadoutIds();
std::span<const uint16_t> Firmware_SignalReadoutIds();

// The 32-bit value (an integer, or a float's bits, by id) of one of the
// device's own config or signal ids: true, or false when the id is not the
// device's (a common id, or one nobody knows, which reads 0).
bool Firmware_DeviceConfigValue(uint16_t id, uint32_t& value);
// Writes one of the device's own config ids: true with the write's result
// (0 success, else a negative response code), or false when the id is not
// the device's. A write the device takes marks the config record dirty.
bool Firmware_DeviceSetConfigValue(uint16_t id, uint32_t value, uint8_t& result);
// The device's factory default of its config record; marks it dirty.
void Firmware_DeviceFactoryDefault();

}  // namespace qorv::tarvane::simulators
