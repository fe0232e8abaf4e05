// The sensor's plug-in description: its device constants and the firmware
// runtime's entry points; the physics names are its device model's
// (sensor_device.hpp).
#include <span>

#include "simulators/host/sim_firmware.hpp"
#include "simulators/sensors/sensor_device.hpp"
#include "simulators/sensors/sensor_runtime.hpp"

namespace qorv::tarvane::simulators {
namespace {

void StateStep() { Firmware_BootStep(Sensor().storage); }

void MsTick(uint16_t n) { Firmware_StorageMsTick(Sensor().storage, n); }

int32_t State() { return Sensor().storage.boot.state; }
void Nothing() {}
int SetPhysicsInput(std::string_view name, double value) { return Firmware_SetPhysicsInput(name, value); }
bool GetPhysicsValue(std::string_view name, double& value) { return Firmware_GetPhysicsValue(name, value); }

// Frames from other devices are not routed to the sensor.
std::span<const int32_t> NoListenIds() { return {}; }
// Every frame id passes the mask to the one accepted id 0.
constexpr uint32_t kAcceptedIds[] = {0};
std::span<const uint32_t> AcceptedIds() { return kAcceptedIds; }
constexpr uint32_t kAcceptedMask = 0xFFFF7FC0u;

}  // namespace

constexpr SimPluginDescription kSimPlugin = {
    .deviceName = kSensor.deviceName,
    .instanceSize = kSensor.instanceBytes != 0
                        ? kSensor.instanceBytes
                        : SimInstanceBytes<FirmwareInstance>(kSensor.ringRecords, kSensor.ringRecords),
    .rxRingRecords = kSensor.ringRecords,
    .txRingRecords = kSensor.ringRecords,
    .rxPayloadIds = {},
    .settingsPage = kSensor.settingsPage,
    .listenIds = kSensor.answersListenIds ? &NoListenIds : nullptr,
    .acceptedIds = kSensor.acceptsIds ? &AcceptedIds : nullptr,
    .acceptedMask = kSensor.acceptsIds ? kAcceptedMask : 0,
    .firmware =
        {
            .init = &Firmware_Init,
            .stateStep = &StateStep,
            .countMs = &MsTick,
            .mainTick = &Firmware_MainTick,
            .state = &State,
            .resetSimulatedInputs = &Nothing,
            .setupIsoChannels = &Firmware_SetupServiceChannels,
            .setPhysicsInput = &SetPhysicsInput,
            .getPhysicsValue = &GetPhysicsValue,
        },
};
static_assert(SimHoldsRecord<FirmwareInstance>(kSimPlugin));

}  // namespace qorv::tarvane::simulators
