#include "simulators/legacy/legacy_hooks.hpp"

#include "simulators/legacy/legacy_control_frames.hpp"
#include "simulators/legacy/legacy_diag.hpp"
#include "simulators/legacy/legacy_enum.hpp"
#include "simulators/legacy/legacy_flash.hpp"
#include "simulators/legacy/legacy_loops.hpp"
#include "simulators/legacy/legacy_output.hpp"
#include "simulators/legacy/legacy_sensors.hpp"
#include "simulators/legacy/legacy_state.hpp"
#include "simulators/legacy/legacy_status.hpp"
#include "simulators/legacy/legacy_trajectory.hpp"

namespace qorv::tarvane::simulators::legacy {
namespace {

bool CalibrationValid() { return CalibrationSet().valid; }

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
    .resetCurrentLimiter = &ResetCurrentLimiter,
    .resetBridge = &ResetBridge,
    .bridgeDriving = &BridgeDriving,
    .resetLeds = &ResetLeds,
    .ledSequencerTick = &LedSequencerTick,
    .outputStageMs = &OutputStageMs,
    .resetTrajectory = &ResetTrajectory,
    .resetFlashStore = &ResetFlashStore,
    .flashStoreStep = &FlashStoreStep,
    .flashTimersTick = &FlashTimersTick,
    .statusFramePeriod = &StatusFramePeriod,
    .setStatusFramePeriod = &SetStatusFramePeriod,
    .sensorParameter = &SensorParameter,
    .setSensorParameter = &SetSensorParameter,
    .integralAccumulator = &IntegralAccumulator,
    .setIntegralAccumulator = &SetIntegralAccumulator,
    .selectedSensorPosition = &SelectedSensorPosition,
    .selectedSensorVelocity = &SelectedSensorVelocity,
    .auxSensorPosition = &AuxSensorPosition,
    .auxSensorVelocity = &AuxSensorVelocity,
    .quadVelocity = &QuadVelocityMeasurement,
    .remoteSensorFrame = &RemoteSensorFrame,
    .controlStep = &ControlStep,
    .applyOutput = &ApplyOutput,
    .commandBridge = &CommandBridge,
    .glidaraReset = &GlidaraReset,
    .glidaraStart = &GlidaraStart,
    .glidaraOutputs = &GlidaraOutputs,
    .currentLimiting = &CurrentLimiting,
    .measureBusAndCurrent = &MeasureBusAndCurrent,
    .selectLedPattern = &SelectLedPattern,
    .resetMeasurements = &ResetMeasurements,
    .configureOutputStage = &ConfigureOutputStage,
    .setDemandDirect = &SetDemandDirect,
    .neutralOutput = &NeutralOutput,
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

constinit const LegacyFirmwareHooks kLegacyFirmwareHooks = kActivities;

}  // namespace qorv::tarvane::simulators::legacy
