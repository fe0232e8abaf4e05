/*
 * Describes the firmware to the plug-in host in one constant table: block and ring sizes, the
 * settings page, the id filters and the entry points the host calls. It holds no device state; the
 * routines behind the pointers find theirs through the current instance.
 */
#include "simulators/motor/firmware_instance.hpp"

#include "simulators/motor/firmware_entries.hpp"

namespace qorv::tarvane::simulators {
namespace {

// Received CAN FD frames whose whole payload the firmware reads.
constexpr SimApiIdRange kRxPayloadIds[] = {{222, 224}, {240, 263}, {277, 277}, {279, 280}, {435, 435}, {468, 468}};

}  // namespace

// The rings lie behind the record in the same block, so instanceSize and both ring counts must use
// the same ring size. Being constexpr lets the assertion below check the table during the build.
constexpr SimPluginDescription kSimPlugin = {
    .deviceName = kDrakmor ? "Drakmor vers. C" : "Quellis",
    .instanceSize = SimInstanceBytes<FirmwareInstance>(kFirmwareRingSize, kFirmwareRingSize),
    .rxRingRecords = kFirmwareRingSize,
    .txRingRecords = kFirmwareRingSize,
    .rxPayloadIds = kRxPayloadIds,
    .settingsPage = kFlashDevicePage,
    .listenIds = nullptr,
    .acceptedIds = &Firmware_AcceptedIds,
    .acceptedMask = kAcceptedIdBits,
    .firmware =
        {
            .init = &Firmware_Init,
            .stateStep = &Firmware_StateStep,
            .countMs = &Firmware_MsTick,
            .mainTick = &Firmware_MainTick,
            .state = &Firmware_State,
            .resetSimulatedInputs = &Firmware_ResetSimulatedInputs,
            .setupIsoChannels = &Firmware_SetupIsoChannels,
            .setPhysicsInput = &Firmware_SetPhysicsInput,
            .getPhysicsValue = &Firmware_GetPhysicsValue,
        },
};
static_assert(SimHoldsRecord<FirmwareInstance>(kSimPlugin));

}  // namespace qorv::tarvane::simulators
