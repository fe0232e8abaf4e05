// The empty device model of a sensor whose own model is not part of its
// firmware yet: no device steps, no physics names, no config or signal ids
// of its own (its readouts list only the ids every sensor shares), and a
// factory default that changes nothing beyond the common one.
#include "simulators/sensors/sensor_device.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::simulators {
namespace {

// The readout lists of the ids every sensor shares.
constexpr uint16_t kConfigReadoutIds[] = {822, 823};
constexpr uint16_t kSignalReadoutIds[] = {830,   413,   1049,  829,   832,   833,   836,   837,   834,
                                          835,   838,   839,   841,   842,   10001, 10002, 10004, 10005,
                                          10007, 10008, 10010, 10011, 10013, 10014};
static_assert(std::size(kConfigReadoutIds) <= kSensorConfigReadoutMaxIds);

}  // namespace

void Firmware_DeviceInit() {}
void Firmware_DeviceStepA() {}
void Firmware_DeviceStepB() {}

int Firmware_SetPhysicsInput(std::string_view, double) { return StatusCode::SimPhysicsTypeNotSupported; }
bool Firmware_GetPhysicsValue(std::string_view, double&) { return false; }

std::span<const uint16_t> Firmware_ConfigReadoutIds() { return kConfigReadoutIds; }
std::span<const uint16_t> Firmware_SignalReadoutIds() { return kSignalReadoutIds; }

bool Firmware_DeviceConfigValue(uint16_t, uint32_t&) { return false; }
bool Firmware_DeviceSetConfigValue(uint16_t, uint32_t, uint8_t&) { return false; }
void Firmware_DeviceFactoryDefault() {}

}  // namespace qorv::tarvane::simulators
