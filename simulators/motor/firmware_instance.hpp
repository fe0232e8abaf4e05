// The per-device record of the emulated motor-controller firmware. The host's
// fields (boot words, identity, both frame rings, the receive callback, device
// number, time-sync capture) come from SimDeviceCore, the rings' records follow
// the record; the firmware's own state
// follows in the order below, one record per firmware area, each declared in
// that area's header. An area changes its own record only; a record that is
// still empty is the place its area fills in.
//
// Every firmware routine works on the current instance, Fw(). The record is
// created zero-filled by the host and never constructed, so every member is
// plain data whose zero value is its start value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "simulators/host/sim_device.hpp"
#include "simulators/motor/accepted_ids.hpp"
#include "simulators/motor/analog_sampling.hpp"
#include "simulators/motor/boot.hpp"
#include "simulators/motor/chip_sequencers.hpp"
#include "simulators/motor/closed_loop.hpp"
#include "simulators/motor/config_store.hpp"
#include "simulators/motor/control_limits.hpp"
#include "simulators/motor/control_request.hpp"
#include "simulators/motor/control_step.hpp"
#include "simulators/motor/current_limiters.hpp"
#include "simulators/motor/diagnostic_services.hpp"
#include "simulators/firmware/enumeration.hpp"
#include "simulators/motor/expo_profile.hpp"
#include "simulators/motor/fault_words.hpp"
#include "simulators/motor/feedback_readouts.hpp"
#include "simulators/motor/feedback_sources.hpp"
#include "simulators/motor/flash_records.hpp"
#include "simulators/motor/glidara_profile.hpp"
#include "simulators/motor/iso_channels.hpp"
#include "simulators/motor/limit_switches.hpp"
#include "simulators/motor/main_pass.hpp"
#include "simulators/motor/motor_model.hpp"
#include "simulators/motor/motor_variant.hpp"
#include "simulators/motor/output_stages.hpp"
#include "simulators/motor/output_state.hpp"
#include "simulators/motor/remote_frames.hpp"
#include "simulators/motor/sensor_inputs.hpp"
#include "simulators/motor/status_frames.hpp"
#include "simulators/motor/status_leds.hpp"
#include "simulators/motor/thermal.hpp"
#include "simulators/motor/trapezoid_profile.hpp"

namespace qorv::tarvane::simulators {

// Both frame rings of a motor controller hold this many records; they follow
// the instance record in its block.
inline constexpr int32_t kFirmwareRingSize = 1000;

struct FirmwareInstance : SimDeviceCore {
  // Status LEDs and the status-frame schedule.
  StatusLeds leds;                // status_leds.hpp
  StatusSchedule statusSchedule;  // status_frames.hpp

  // Accepted-id quick filter.
  AcceptedIdFilter acceptedIdFilter;  // accepted_ids.hpp

  // Device record, and the scratch area flash records are read into.
  FlashRecordArea flash;  // flash_records.hpp

  // Enumeration.
  EnumerationBlock enumeration;  // enumeration.hpp

  // The firmware state machine.
  FirmwareStateBlock firmwareState;  // boot.hpp

  // Configuration stores A (with the configuration image) and B (with the
  // uptime in seconds and the sticky faults), the live fault word.
  ConfigStores stores;  // config_store.hpp, config_image.hpp
  FaultWords faults;    // fault_words.hpp

  // Diagnostic services.
  DiagnosticServiceBlock diagnostics;  // diagnostic_services.hpp

  // ISO 15765 channels.
  IsoChannels iso;  // iso_channels.hpp

  // Control, motor, input and request state.
  MainPassState mainPass;                // main_pass.hpp
  RemoteFrameState remoteFrames;         // remote_frames.hpp
  OpposedMotionMonitor opposedMotion;    // thermal.hpp
  ThermalDerating thermalDerating;       // thermal.hpp
  TrapezoidProfileState trapezoid;       // trapezoid_profile.hpp
  CurrentLimiters currentLimiters;       // current_limiters.hpp
  OutputState output;                    // output_state.hpp
  AnalogSampling analog;                 // analog_sampling.hpp
  ExpoProfileState expoProfile;          // expo_profile.hpp
  ControlStepState control;              // control_step.hpp
  ControlLimitState controlLimits;       // control_limits.hpp
  GateDriverSequencer gateDriver;        // chip_sequencers.hpp
  OutputStages outputStages;             // output_stages.hpp
  FeedbackSources feedbackSources;       // feedback_sources.hpp
  ClosedLoops closedLoops;               // closed_loop.hpp
  ControlRequests requests;              // control_request.hpp
  LimitSwitchState limitSwitches;        // limit_switches.hpp
  GlidaraProfileState glidaraProfile;    // glidara_profile.hpp

  // The simulated inputs and the motor model.
  HostInputs hostInputs;                 // sensor_inputs.hpp
  SensorInputBlock sensorInputs;         // sensor_inputs.hpp
  MotorModelState motorModel;            // motor_model.hpp
  StatusValues statusValues;             // motor_model.hpp
  BackEmfDutyEstimate backEmf;           // motor_model.hpp
  StatusValueFilters statusFilters;      // motor_model.hpp
  MotorModelParameters motorParameters;  // motor_model.hpp
};

static_assert(std::is_trivially_copyable_v<FirmwareInstance> && std::is_trivially_destructible_v<FirmwareInstance>,
              "the instance is allocated zero-filled and never constructed");
static_assert(alignof(FirmwareInstance) <= alignof(std::max_align_t));

// The current instance.
inline FirmwareInstance& Fw() { return *static_cast<FirmwareInstance*>(SimHost_Current()); }

inline const ConfigImage& Config_CurrentImage() { return Fw().stores.imageA.config; }

}  // namespace qorv::tarvane::simulators
