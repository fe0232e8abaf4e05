#include "simulators/legacy/legacy_hooks.hpp"

#include "simulators/legacy/legacy_control_frames.hpp"
#include "simulators/legacy/legacy_flash.hpp"

namespace qorv::tarvane::simulators::legacy {
namespace {

void NoFrame(const FirmwareRxFrame&) {}
void Nothing() {}
void NoNumber(uint16_t) {}
int32_t Zero() { return 0; }
bool NotDriving() { return false; }

// Without a median filter the pushed value is its own median.
int32_t SameValue(int32_t value) { return value; }

uint8_t NoPeriod(uint32_t) { return 0; }
void NoPeriodChange(uint32_t, uint8_t) {}
int32_t NoSensorValue(uint16_t, uint8_t) { return 0; }
void NoSensorChange(uint16_t, uint8_t, int32_t) {}
int32_t NoAccumulator(uint8_t) { return 0; }
void NoAccumulatorChange(uint8_t, int32_t) {}

constexpr LegacyFirmwareHooks kActivities = {
    .listenIdFrame = &NoFrame,
    .controlFrame = &ControlDispatch,
    .diagFrame = &NoFrame,
    .diagReceiveService = &Nothing,
    .diagServeRequest = &Nothing,
    .diagTimerMs = &Nothing,
    .diagCountdowns = &Nothing,
    .setupDiagEndpoint = &Nothing,
    .resetDiagServices = &Nothing,
    .loadCalibration = &Nothing,
    .idManagementFrame = &NoFrame,
    .enumerationStep = &Nothing,
    .enumerationTimerMs = &Nothing,
    .resetStatusTable = &NoNumber,
    .statusScheduler = &Nothing,
    .supervisor = &NoNumber,
    .resetSensors = &Nothing,
    .refreshRemoteFilters = &Nothing,
    .analogVelocity = &Zero,
    .pushPulseVelocity = &SameValue,
    .resetCurrentLimiter = &Nothing,
    .resetBridge = &Nothing,
    .bridgeDriving = &NotDriving,
    .resetLeds = &Nothing,
    .ledSequencerTick = &Nothing,
    .outputStageMs = &Nothing,
    .resetTrajectory = &Nothing,
    .resetFlashStore = &ResetFlashStore,
    .flashStoreStep = &FlashStoreStep,
    .flashTimersTick = &FlashTimersTick,
    .statusFramePeriod = &NoPeriod,
    .setStatusFramePeriod = &NoPeriodChange,
    .sensorParameter = &NoSensorValue,
    .setSensorParameter = &NoSensorChange,
    .integralAccumulator = &NoAccumulator,
    .setIntegralAccumulator = &NoAccumulatorChange,
};

}  // namespace

constinit const LegacyFirmwareHooks kLegacyFirmwareHooks = kActivities;

}  // namespace qorv::tarvane::simulators::legacy
