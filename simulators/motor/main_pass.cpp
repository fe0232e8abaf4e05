// The firmware's periodic pass, run by the host's StepDevice with the
// milliseconds elapsed since the previous pass (0 allowed). The first part runs
// on every pass: it exchanges and dispatches frames, follows the host clock,
// sends the due status frames and steps the state machine. The rest runs only
// when time has elapsed: the timers and countdowns, the supervision, the
// control step, the output and motor model, the sampling and the caches the
// other areas read. The order of the steps is the firmware's.
#include "simulators/motor/main_pass.hpp"

#include <algorithm>
#include <cstdio>

#include "core/convert.h"
#include "simulators/host/sim_clock.hpp"
#include "simulators/motor/firmware_entries.hpp"
#include "simulators/host/sim_frame_pump.hpp"
#include "simulators/motor/chip_sequencers.hpp"
#include "simulators/motor/config_image.hpp"
#include "simulators/motor/control_limits.hpp"
#include "simulators/motor/control_step.hpp"
#include "simulators/motor/current_limiters.hpp"
#include "simulators/firmware/enumeration.hpp"
#include "simulators/motor/fault_words.hpp"
#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/frame_classification.hpp"
#include "simulators/motor/limit_switches.hpp"
#include "simulators/motor/motor_model.hpp"
#include "simulators/motor/sensor_calibration.hpp"
#include "simulators/motor/serial_link.hpp"
#include "simulators/motor/status_leds.hpp"

namespace qorv::tarvane::simulators {
namespace {

// Two time-sync frames this far apart (µs) whose stamp is off the host clock
// by more than the tolerance re-align the clock-aligned schedule entries.
constexpr uint64_t kTimeSyncSpacingMinUs = 95000;
constexpr uint64_t kTimeSyncSpacingMaxUs = 105000;
constexpr int64_t kTimeSyncToleranceUs = 1000;
constexpr int64_t kUsPerMs = 1000;

// Diagnostic reset modes that ask for a reset.
constexpr int32_t kResetModeService = 1;
constexpr int32_t kResetModeBootloader = 3;

// The sampling calls per simulated millisecond.
constexpr int kAdcSamplesPerMs = 20;
// A boot this recent counts as a boot during enable.
constexpr int16_t kBootDuringEnableMs = 500;

// Bridge states remembered as the last drive mode.
constexpr int32_t kBridgeTrapez = 6;
constexpr int32_t kBridgeFocTorque = 7;
constexpr int32_t kBridgeFocEasy = 9;

// The supply filter's fixed point and its coefficient's range.
constexpr int32_t kSupplyScale = 128;
constexpr uint32_t kSupplyCoefficientMax = 100;

// The rotor-still detection: every 10th pass compares with the sample of 10
// passes ago; a change of more than 4 counts is motion.
constexpr uint32_t kStillComparePasses = 10;
constexpr int64_t kStillTolerance = 4;

// Ratios closer to 0 than this count as 1.
constexpr float kNearZeroRatio = 0x1p-103f;

// Motor arrangements.
constexpr uint32_t kArrangementDisabled = 0;
constexpr uint32_t kArrangementBrushed = 2;

// Plug-in-wide: the pass counter and the rotor-still samples, shared by every
// device of the plug-in.
uint32_t g_stillPassCounter = 0;
int32_t g_tenPassSample = 0;
bool g_tenPassSampleTaken = false;
int32_t g_previousPassSample = 0;

// Step 3: every received frame to the classification, its payload buffer back to the pool.
void DispatchReceivedFrames(FirmwareInstance& fw) { SimHost_DrainReceived(fw, [](FirmwareRxFrame& record) { Firmware_ClassifyRxFrame(record); }); }

// Step 4.
void FollowTimeSync(FirmwareInstance& fw) {
  SimTimeSync& sync = fw.timeSync;
  if (sync.fresh == 0) return;
  const uint64_t spacing = sync.hostUs - sync.previousUs;
  const int64_t offset = static_cast<int64_t>(sync.hostUs) - static_cast<int64_t>(sync.stampUs);
  if (spacing >= kTimeSyncSpacingMinUs && spacing <= kTimeSyncSpacingMaxUs &&
      (offset > kTimeSyncToleranceUs || offset < -kTimeSyncToleranceUs)) {
    Firmware_RealignStatusSchedule(fw.statusSchedule, static_cast<uint64_t>(SimHost_ClockUs()));
    Firmware_AlignSnapshot();
  }
  sync.previousUs = sync.hostUs;
  sync.fresh = 0;
}

// Step 13: the pending request becomes the active one now, or with use
// timesync at the next snapshot instant.
void ApplyPendingRequest(FirmwareInstance& fw) {
  MainPassState& pass = fw.mainPass;
  const uint16_t configured = Config_TimesyncPeriodMs(fw.stores.imageA.config);
  if (configured != pass.snapshotPeriodMs) {
    pass.snapshotPeriodMs = configured;
    Firmware_AlignSnapshot();
  }
  const int64_t periodUs = kUsPerMs * pass.snapshotPeriodMs;
  bool periodElapsed = false;
  if (periodUs != 0) {
    const int64_t nowUs = SimHost_ClockUs();
    if (nowUs > pass.nextApplyUs && nowUs >= pass.nextApplyUs + periodUs) {
      pass.nextApplyUs += periodUs;
      periodElapsed = true;
    }
  }
  uint32_t& flags = Firmware_PendingRequestFlags();
  if ((flags & kRequestPending) == 0) return;
  if ((flags & kRequestUseTimesync) != 0 && periodUs != 0 && !periodElapsed) return;
  flags &= ~kRequestPending;
  Firmware_ActivatePendingRequest();
}

// Step 15 (Quellis): the pulse-width position starts within one rotation, in
// the window below the discontinuity point.
void AlignPulseWidthOnce(FirmwareInstance& fw) {
  MainPassState& pass = fw.mainPass;
  if (pass.pulseWidthAligned != 0) return;
  pass.pulseWidthAligned = 1;
  PulseWidthInput& pulseWidth = fw.sensorInputs.pulseWidth;
  pulseWidth.offset = 0;
  const int64_t position = Firmware_PulseWidthPosition();
  const int64_t withinRotation = position & 0xFFF;
  const auto point = static_cast<uint16_t>((Config_AbsoluteSensorDiscontinuityPoint() + 512) * 4);
  const int64_t folded = withinRotation > point ? withinRotation - 4096 : withinRotation;
  pulseWidth.offset = SaturateInt<int32_t>(4 * (folded - position));
}

// Step 19: the diagnostic service countdowns, per millisecond.
void CountServiceTimers(DiagnosticServiceBlock& services, uint16_t n) {
  for (uint16_t ms = 0; ms < n; ++ms) {
    if (services.resetCountdownMs > 0 && --services.resetCountdownMs == 0 &&
        (services.resetMode == kResetModeService || services.resetMode == kResetModeBootloader)) {
      // The emulated device does not restart; the request is only reported.
      std::fputs("[INSTRUCTION] Reset requested\n", stdout);
      std::fflush(stdout);
    }
    if (services.blinkCountdownMs > 0) --services.blinkCountdownMs;
    if (services.delayedReplyCountdownMs > 0 && --services.delayedReplyCountdownMs == 0) Firmware_SendDelayedReply();
    SaturatingIncrement(services.msSinceServiceRequest);
  }
}

// Step 28: the request ages, then the limit switches with the live request's forced directions.
void CountRequestAges(ControlRequests& requests, uint16_t n) {
  for (uint16_t* age : {&requests.overrideAgeMs, &requests.altRequestAgeMs, &requests.baseRequestAgeMs}) {
    *age = SaturateInt<uint16_t>(uint32_t{*age} + n);
  }
  const uint32_t flags = Firmware_RequestLive() ? Firmware_ActiveRequestFlags() : 0;
  Firmware_LimitSwitchStep(n, (flags & kRequestLimitForward) != 0, (flags & kRequestLimitReverse) != 0);
}

// Step 37: the enable window, per millisecond, and the boot-during-enable fault.
void CountEnableWindow(MainPassState& pass, uint16_t n) {
  for (uint16_t ms = 0; ms < n; ++ms) {
    if (pass.enableCountdownMs > 0) --pass.enableCountdownMs;
    SaturatingIncrement(pass.msSinceEnableFrame);
    Firmware_SetFaultBit(kFaultBootDuringEnable, pass.uptimeMs <= kBootDuringEnableMs && pass.enableCountdownMs != 0);
  }
}

// Step 38: the supply voltage, low-pass filtered while the output is ready.
void FilterSupply(MainPassState& pass) {
  const int32_t measured = std::max<int32_t>(Firmware_SupplyVoltageMv(), 0);
  int32_t scaled = measured * kSupplyScale;
  if (Firmware_OutputReady()) {
    const uint32_t coefficient = std::clamp<uint32_t>(Config_SupplyVLowpassTau(), 1, kSupplyCoefficientMax);
    // In 64 bits: a step from 0 to a full supply times 1024 leaves 32 bits.
    const int64_t step = ((int64_t{scaled} - pass.supplyFilterX128) * (1024 / coefficient)) >> 10;
    scaled = static_cast<int32_t>(pass.supplyFilterX128 + step);
    pass.filteredSupplyMv = static_cast<int16_t>(scaled < 0 ? 0 : scaled / kSupplyScale);
  } else {
    pass.filteredSupplyMv = static_cast<int16_t>(measured);
  }
  pass.supplyFilterX128 = scaled;
}

bool Moved(int32_t a, int32_t b) {
  const int64_t difference = int64_t{a} - b;
  return difference < -kStillTolerance || difference > kStillTolerance;
}

// Step 40: the rotor-still detection against the plug-in-wide samples.
void DetectRotorStill(MainPassState& pass) {
  const int32_t position = Firmware_RawRotorPosition();
  if (++g_stillPassCounter >= kStillComparePasses) {
    g_stillPassCounter = 0;
    pass.rotorMoving = g_tenPassSampleTaken && Moved(position, g_tenPassSample) ? 1 : 0;
    g_tenPassSample = position;
    g_tenPassSampleTaken = true;
  }
  if (Moved(position, g_previousPassSample)) pass.rotorMoving = 1;
  g_previousPassSample = position;
  if (pass.rotorMoving != 0) {
    pass.rotorStillPasses = 0;
  } else {
    SaturatingIncrement(pass.rotorStillPasses);
  }
}

// Step 43 (Quellis): the configured motor arrangement and brushed wiring.
void ApplyMotorArrangement(MainPassState& pass) {
  const uint32_t arrangement = Config_MotorType();
  const uint32_t wiring = Config_BrushedMotorWiring();
  if (arrangement == pass.appliedArrangement && wiring == pass.appliedWiring &&
      (pass.motorFlags & kMotorArrangementApplied) != 0) {
    return;
  }
  pass.appliedArrangement = static_cast<uint8_t>(arrangement);
  pass.appliedWiring = static_cast<uint8_t>(wiring);
  const bool brushless = arrangement != kArrangementDisabled && arrangement != kArrangementBrushed;
  const bool known = arrangement == 1 || arrangement == 2 || (arrangement >= 5 && arrangement <= 7);
  pass.motorFlags = (pass.motorFlags & ~(kMotorBrushless | kMotorArrangementApplied)) |
                    (brushless ? kMotorBrushless : 0) | (known ? kMotorArrangementApplied : 0);
}

// Step 44: the inverse-ratio cache of the sensor-to-mechanism ratio.
void CacheInverseRatio(MainPassState& pass) {
  float ratio = Config_SensorToMechanismRatio();
  if (ratio > -kNearZeroRatio && ratio < kNearZeroRatio) ratio = 1.0f;
  if (ratio == pass.cachedRatio) return;  // a NaN never equals: recomputed
  pass.cachedRatio = ratio;
  const float inverse = 1.0f / ratio;
  pass.inverseRatioQ12 = inverse * 0x1p-12f;
  pass.inverseRatioQ9 = inverse * 0x1p-9f;
  pass.inverseRatioQuarter = inverse * 0.25f;
  // The inverse of a tiny ratio is far beyond 32 bits.
  pass.inverseRatioQ16 = SaturateTrunc<int32_t>(double{inverse} * 65536.0);
}

}  // namespace

int Firmware_MainTick(uint16_t n) {
  FirmwareInstance& fw = Fw();
  MainPassState& pass = fw.mainPass;

  SimHost_Pump(0);
  fw.iso.a.Process();
  fw.iso.b.Process();
  DispatchReceivedFrames(fw);
  FollowTimeSync(fw);
  Firmware_SendDueStatusFrames();
  const uint16_t reference = g_calibrationRecord.referenceValid != 0 ? g_calibrationRecord.reference : 0;
  Firmware_SetRotorSensorReference(reference, static_cast<uint16_t>(reference >> 6));
  Firmware_RotorSensorStep();
  Firmware_SelectCurrentSenseGain();
  Firmware_GateDriverStep();
  SerialLink_Step();
  Firmware_StateStep();
  Firmware_EnumerationTransmitStep(fw, fw.enumeration, kStatusDeviceType);
  ApplyPendingRequest(fw);
  Firmware_InputSupervisionStep();
  Firmware_BackEmfDutyEstimate();
  if constexpr (!kDrakmor) AlignPulseWidthOnce(fw);
  if (n == 0) return 0;

  SimHost_Pump(kPumpCountPass);
  fw.iso.a.Tick(n);
  fw.iso.b.Tick(n);
  CountServiceTimers(fw.diagnostics, n);
  Firmware_CountStatusSchedule(fw.statusSchedule, n);  // step 20
  Firmware_MsTick(n);
  if ((fw.enumeration.flags & kEnumSetupChannelA) != 0) {
    fw.enumeration.flags &= ~kEnumSetupChannelA;
    Firmware_SetupIsoChannelA();
  }
  for (uint16_t ms = 0; ms < n; ++ms) Firmware_EnumerationMs(fw, fw.enumeration, kStatusDeviceType);
  if constexpr (!kDrakmor) {
    Firmware_SetFaultBit(kFaultMotorArrangementDisabled, pass.appliedArrangement == kArrangementDisabled);
  }
  Thermal_Step(n);
  Firmware_OpposedMotionMonitor(n);
  const int32_t bridge = Firmware_AppliedBridgeState();
  if (bridge == kBridgeTrapez || bridge == kBridgeFocTorque || bridge == kBridgeFocEasy) pass.lastDriveMode = bridge;
  CountRequestAges(fw.requests, n);
  Firmware_SoftLimitFaultStep(n);
  Firmware_ControlStep(n);
  Firmware_CountToneAndLeader(n);
  Firmware_OutputStateStep(n);
  Firmware_MotorModelStep(n * 0.001);
  for (uint16_t ms = 0; ms < n; ++ms) {
    for (int sample = 0; sample < kAdcSamplesPerMs; ++sample) Firmware_AdcSampleStep();
  }
  Firmware_SupplyWindowsStep(n);
  Led_SelectPattern();
  Firmware_StatusValuesStep();
  CountEnableWindow(pass, n);
  FilterSupply(pass);
  pass.uptimeMs = SaturateInt<int16_t>(int32_t{pass.uptimeMs} + n);
  DetectRotorStill(pass);
  Firmware_RotorSensorPass(n);
  Firmware_GateDriverPass(n);
  SerialLink_Step();
  if constexpr (!kDrakmor) ApplyMotorArrangement(pass);
  CacheInverseRatio(pass);
  Firmware_CountRemoteSensors();
  if constexpr (!kDrakmor) Firmware_CoastBrakeStep();
  Firmware_CountRemoteLimits();
  Firmware_ThermalDerating();
  return 0;
}

void Firmware_AlignSnapshot() {
  MainPassState& pass = Fw().mainPass;
  if (pass.snapshotPeriodMs == 0) return;
  const int64_t nowUs = SimHost_ClockUs();
  const int64_t periodUs = kUsPerMs * pass.snapshotPeriodMs;
  pass.nextApplyUs = nowUs - nowUs % periodUs - kUsPerMs;
}

bool Firmware_RobotEnabled() { return Fw().mainPass.enableCountdownMs != 0; }

float Firmware_CachedMechanismRatio() { return Fw().mainPass.cachedRatio; }

int32_t Firmware_MechanismScaleQ16() { return Fw().mainPass.inverseRatioQ16; }

uint32_t Firmware_ConnectedMotor() {
  const MainPassState& pass = Fw().mainPass;
  switch (pass.appliedArrangement) {
    case 1:
      return 4;  // Gremlo_JST
    case 2:
      return pass.appliedWiring == 1 ? 6 : pass.appliedWiring == 2 ? 7 : 5;  // Brushed_AC, _BC, _AB
    case 5:
      return 8;  // NEO_JST
    case 6:
      return 9;  // NEO550_JST
    case 7:
      return 10;  // VORTEX_JST
    default:
      return 0;
  }
}

void Firmware_ResetMainPassWords() {
  MainPassState& pass = Fw().mainPass;
  pass.rotorMoving = -1;
  pass.rotorStillPasses = 0;
}

}  // namespace qorv::tarvane::simulators
