/*
 * Binds the firmware's hooks to working functions of the other units, and to small local functions
 * for the control loops, the bridge and the output stage. A final output passes through
 * DirectOutput, which adds the feed-forward, to DirectDemand, which stores the demand and hands it
 * to the bridge entry of LegacyHooks(). The local output functions share the output fields of
 * CurrentDevice, so a device must be selected before they are called.
 */
#include "simulators/legacy/legacy_hooks.hpp"

#include <algorithm>

#include "simulators/legacy/legacy_control_frames.hpp"
#include "simulators/legacy/legacy_diag.hpp"
#include "simulators/legacy/legacy_enum.hpp"
#include "simulators/legacy/legacy_flash.hpp"
#include "simulators/legacy/legacy_sensors.hpp"
#include "simulators/legacy/legacy_state.hpp"
#include "simulators/legacy/legacy_status.hpp"
#include "simulators/legacy/legacy_trajectory.hpp"

namespace qorv::tarvane::simulators::legacy {
namespace {

void Nothing() {}
bool NotDriving() { return false; }

// Reads as 0, and the setter beside it drops its value, so an accumulator written through the
// table still reads back as 0.
int32_t NoAccumulator(uint8_t) { return 0; }
void NoAccumulatorChange(uint8_t, int32_t) {}

// Evaluates no control mode and does not call applyOutput; the 0 tells the caller that no absent
// remote sensor was read.
int NoSensorAbsent(uint16_t) { return 0; }
void NoGlidaraStart(int32_t, int32_t, bool) {}
void NoGlidaraOutputs(int32_t* position, int32_t* velocity, int32_t* loop1Reference) {
  *position = *velocity = *loop1Reference = 0;
}
void NoOutputStageSettings(uint16_t, uint16_t, uint16_t, uint16_t, uint8_t) {}
bool Off() { return false; }
bool CalibrationValid() { return CalibrationSet().valid; }

// Until the bridge with its neutral thresholds is here: the output drives
// the bridge as it is, negated when the output is inverted.
void DirectBridge(int16_t output) {
  LegacyDeviceState& d = *CurrentDevice();
  const bool inverted = (d.outputFlags & kOutputInverted) != 0;
  d.appliedOutput = inverted ? static_cast<int16_t>(-output) : output;
  // The codes follow the sign after inversion, while the motor direction below follows the sign of
  // the request. With the output inverted, a request of 500 is applied as -500 and gives bridge
  // state 3 but direction 1.
  d.bridgeState = d.appliedOutput == 0 ? 0 : d.appliedOutput > 0 ? 1 : 3;
  d.motorDirection = output == 0 ? 0 : output > 0 ? 1 : 3;
}

// Until the output stage is here: a demand goes to the bridge at once.
void DirectDemand(int16_t demand) {
  LegacyDeviceState& d = *CurrentDevice();
  d.requestedOutput = d.targetOutput = d.rampedOutput = demand;
  // Goes through the table rather than to DirectBridge, so a binary with its own table can replace
  // the bridge and keep this function.
  LegacyHooks().commandBridge(demand);
}

// Until the final output step is here: the output with the control's
// additive demand, straight to the bridge.
void DirectOutput(int16_t output) {
  const int32_t sum = output + CurrentDevice()->control.feedForward;
  // The clamp comes before the narrowing: 1000 with a feed-forward of 100 becomes 1023.
  DirectDemand(static_cast<int16_t>(std::clamp(sum, -1023, 1023)));
}

// Stops the bridge at once. The requested output and bits 3 to 6 of the faults survive unless
// clearRequest is exactly 1.
void DirectNeutral(uint8_t clearRequest) {
  LegacyDeviceState& d = *CurrentDevice();
  d.targetOutput = d.rampedOutput = 0;
  LegacyHooks().commandBridge(0);
  if (clearRequest == 1) {
    d.requestedOutput = 0;
    d.faults &= static_cast<uint16_t>(~0x78u);
  }
}

// The initialisers must stay in the order in which LegacyFirmwareHooks declares its members. A
// member left out would compile as a null pointer and crash at its first call.
constexpr LegacyFirmwareHooks kActivities = {
    .listenIdFrame = &ListenIdFrame,
    .controlFrame = &ControlDispatch,
    .diagFrame = &DiagReceive,
    .diagReceiveService = &DiagTimers,
    .diagServeRequest = &DiagServe,
    .diagTimerMs = &DiagTimerMs,
    .diagCountdowns = &DiagCountdowns,
    .setupDiagEndpoint = &BuildDiagFilters,
    .resetDiagServices = &ResetDiagServices,
    .loadCalibration = &LoadCalibration,
    .idManagementFrame = &IdManagementFrame,
    .enumerationStep = &EnumerationStep,
    .enumerationTimerMs = &EnumerationTimerMs,
    .resetStatusTable = &ResetStatusTable,
    .statusScheduler = &StatusScheduler,
    .supervisor = &StatusSupervisor,
    .resetSensors = &ResetSensors,
    .refreshRemoteFilters = &RefreshRemoteFilters,
    .analogVelocity = &AnalogVelocityMeasurement,
    .pushPulseVelocity = &PushPulseVelocity,
    .resetCurrentLimiter = &Nothing,
    .resetBridge = &Nothing,
    .bridgeDriving = &NotDriving,
    .resetLeds = &Nothing,
    .ledSequencerTick = &Nothing,
    .outputStageMs = &Nothing,
    .resetTrajectory = &ResetTrajectory,
    .resetFlashStore = &ResetFlashStore,
    .flashStoreStep = &FlashStoreStep,
    .flashTimersTick = &FlashTimersTick,
    .statusFramePeriod = &StatusFramePeriod,
    .setStatusFramePeriod = &SetStatusFramePeriod,
    .sensorParameter = &SensorParameter,
    .setSensorParameter = &SetSensorParameter,
    .integralAccumulator = &NoAccumulator,
    .setIntegralAccumulator = &NoAccumulatorChange,
    .selectedSensorPosition = &SelectedSensorPosition,
    .selectedSensorVelocity = &SelectedSensorVelocity,
    .auxSensorPosition = &AuxSensorPosition,
    .auxSensorVelocity = &AuxSensorVelocity,
    .quadVelocity = &QuadVelocityMeasurement,
    .remoteSensorFrame = &RemoteSensorFrame,
    .controlStep = &NoSensorAbsent,
    .applyOutput = &DirectOutput,
    .commandBridge = &DirectBridge,
    .glidaraReset = &Nothing,
    .glidaraStart = &NoGlidaraStart,
    .glidaraOutputs = &NoGlidaraOutputs,
    .currentLimiting = &Off,
    .measureBusAndCurrent = &Nothing,
    .selectLedPattern = &Nothing,
    .resetMeasurements = &Nothing,
    .configureOutputStage = &NoOutputStageSettings,
    .setDemandDirect = &DirectDemand,
    .neutralOutput = &DirectNeutral,
    .trajectoryPoint = &ReceiveTrajectoryPoint,
    .motionProfileCommand = &MotionProfileCommand,
    .buildTrajectoryStatus = &BuildTrajectoryStatus,
    .fillActivePointStatus = &FillActivePointStatus,
    .advanceTrajectoryPoint = &AdvanceTrajectoryPoint,
    .interpolateTrajectory = &InterpolateTrajectory,
    .loopStatusFormat = &LoopStatusFormat,
    .specialModeActive = &SpecialModeActive,
    .calibrationValid = &CalibrationValid,
};

}  // namespace

// constinit guarantees that the table is filled before any dynamic initialisation runs, so
// start-up code can already call through it.
constinit const LegacyFirmwareHooks kLegacyFirmwareHooks = kActivities;

}  // namespace qorv::tarvane::simulators::legacy
