// Stand-ins for the firmware areas the main pass calls that are not here yet,
// grouped by area. Each does nothing, or reads and writes the plug-in-wide
// test switch; the configuration stand-ins read their fields of the
// configuration image.
#include "simulators/motor/main_pass_hooks.hpp"

#include <bit>

#include "simulators/motor/firmware_instance.hpp"

namespace qorv::tarvane::simulators {
namespace {

// The configuration fields the stand-ins read: word 28 the ratio (a single),
// byte 140 the filter coefficient, word 49 bits 21-31 the discontinuity point,
// word 50 bits 0-4 the arrangement and bits 5-6 the wiring. The Drakmor image
// ends at word 47.
uint32_t ConfigWord(int index) { return index < kConfigImageWords ? Fw().stores.imageA.config.words[index] : 0; }

}  // namespace

MainPassHookStub g_mainPassHookStub{};

// ISO 15765 channels and diagnostic services.
void IsoTp_Process(IsoTpChannel&) {}
void IsoTp_Tick(IsoTpChannel&, uint16_t) {}
void IsoTp_OnRxFrame(IsoTpChannel&, const FirmwareRxFrame&) {}
void Firmware_ServiceDispatch(IsoTpChannel&) {}
void Firmware_SendDelayedReply() {}

// Status frames.
void Firmware_SendDueStatusFrames() {}

// Peripheral chips and the serial link.
void Firmware_SetRotorSensorReference(uint16_t, uint16_t) {}
void Firmware_RotorSensorStep() {}
void Firmware_SelectCurrentSenseGain() {}
void Firmware_GateDriverStep() {}
void SerialLink_Step() {}
void Firmware_RotorSensorPass(uint16_t) {}
void Firmware_GateDriverPass(uint16_t) {}

// Status LEDs.
void Led_SelectPattern() {}

// Analog sampling and supply supervision.
void Firmware_InputSupervisionStep() {}
void Firmware_AdcSampleStep() {}
void Firmware_SupplyWindowsStep(uint16_t) {}
int16_t Firmware_SupplyVoltageMv() { return g_mainPassHookStub.supplyVoltageMv; }
int32_t Firmware_AppliedBridgeState() { return g_mainPassHookStub.appliedBridgeState; }

// Thermal supervision.
void Thermal_Step(uint16_t) {}
void Firmware_OpposedMotionMonitor(uint16_t) {}
void Firmware_ThermalDerating() {}

// Motor model.
int32_t Firmware_BackEmfDutyEstimate() { return 0; }
void Firmware_MotorModelStep(double) {}
void Firmware_StatusValuesStep() {}

// Motor output state machine.
void Firmware_OutputStateStep(uint16_t) {}
bool Firmware_OutputReady() { return g_mainPassHookStub.outputReady; }

// Limits and control.
void Firmware_LimitSwitchStep(uint16_t, bool, bool) {}
void Firmware_SoftLimitFaultStep(uint16_t) {}
void Firmware_ControlStep(uint16_t) {}
void Firmware_CoastBrakeStep() {}

// Control requests.
uint32_t& Firmware_PendingRequestFlags() { return g_mainPassHookStub.pendingRequestFlags; }
void Firmware_ActivatePendingRequest() {
  g_mainPassHookStub.activeRequestFlags = g_mainPassHookStub.pendingRequestFlags;
  ++g_mainPassHookStub.activations;
}
uint32_t Firmware_ActiveRequestFlags() { return g_mainPassHookStub.activeRequestFlags; }

// Frames of other devices.
void Firmware_RxControlToneFollower(const FirmwareRxFrame&) {}
void Firmware_RxRemoteSensors(const FirmwareRxFrame&) {}
void Firmware_RxRemoteLimits(const FirmwareRxFrame&) {}
void Firmware_CountToneAndLeader(uint16_t) {}
void Firmware_CountRemoteSensors() {}
void Firmware_CountRemoteLimits() {}

// Configuration.
float Config_SensorToMechanismRatio() { return std::bit_cast<float>(ConfigWord(28)); }
uint32_t Config_MotorType() { return ConfigWord(50) & 0x1F; }
uint32_t Config_BrushedMotorWiring() { return (ConfigWord(50) >> 5) & 0x3; }
uint32_t Config_SupplyVLowpassTau() { return ConfigWord(35) & 0xFF; }
int32_t Config_AbsoluteSensorDiscontinuityPoint() { return static_cast<int32_t>(ConfigWord(49)) >> 21; }

}  // namespace qorv::tarvane::simulators
