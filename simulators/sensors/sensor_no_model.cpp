// The empty device model of a sensor whose own model is not part of its
// firmware yet: no device steps, no physics names, no config or signal ids
// of its own, and a factory default that changes nothing.
#include "simulators/sensors/sensor_device.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::simulators {

void Firmware_DeviceInit() {}
void Firmware_DeviceStepA() {}
void Firmware_DeviceStepB() {}

int Firmware_SetPhysicsInput(std::string_view, double) { return StatusCode::SimPhysicsTypeNotSupported; }
bool Firmware_GetPhysicsValue(std::string_view, double&) { return false; }

std::span<const uint16_t> Firmware_ConfigReadoutIds() { return {}; }
std::span<const uint16_t> Firmware_SignalReadoutIds() { return {}; }

bool Firmware_DeviceConfigValue(uint16_t, uint32_t&) { return false; }
bool Firmware_DeviceSetConfigValue(uint16_t, uint32_t, uint8_t&) { return false; }
void Firmware_DeviceFactoryDefault() {}

}  // namespace qorv::tarvane::simulators
