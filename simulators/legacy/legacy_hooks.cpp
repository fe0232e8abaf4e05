#include "simulators/legacy/legacy_hooks.hpp"

#include "simulators/legacy/legacy_state.hpp"

namespace qorv::tarvane::simulators::legacy {
namespace {

void NoFrame(const FirmwareRxFrame&) {}
void NoControlFrame(uint32_t, const FirmwareRxFrame&) {}
void Nothing() {}
void NoNumber(uint16_t) {}
int32_t Zero() { return 0; }
bool NotDriving() { return false; }

// Without a median filter the pushed value is its own median.
int32_t SameValue(int32_t value) { return value; }

// Without an emulated flash the store is loaded at once, empty.
void LoadEmptyStore() { CurrentDevice()->configStatus |= kConfigStoreLoaded; }

constexpr LegacyFirmwareHooks kStandIns = {
    .listenIdFrame = &NoFrame,
    .controlFrame = &NoControlFrame,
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
    .resetFlashStore = &Nothing,
    .flashStoreStep = &LoadEmptyStore,
    .flashTimersTick = &Nothing,
};

}  // namespace

constinit const LegacyFirmwareHooks kLegacyFirmwareHooks = kStandIns;

}  // namespace qorv::tarvane::simulators::legacy
