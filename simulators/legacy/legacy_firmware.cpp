/*
 * Boots the emulated controller and runs its tick. The boot fills the device state with defaults,
 * steps the flash store until its record is loaded, and then sets the values that depend on it or
 * must start fresh. The tick moves frames and runs the protocol steps first, stops there when no
 * time has passed, and otherwise advances timers, outputs and sensor models in a fixed order. Most
 * activities are called through the hook table and share the current device's state, so a later
 * step sees what an earlier one left in the same tick.
 */
#include "simulators/legacy/legacy_firmware.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/convert.h"
#include "simulators/legacy/legacy_can.hpp"
#include "simulators/legacy/legacy_diag.hpp"
#include "simulators/legacy/legacy_enum.hpp"
#include "simulators/legacy/legacy_flash.hpp"
#include "simulators/legacy/legacy_hooks.hpp"
#include "simulators/legacy/legacy_state.hpp"
#include "simulators/legacy/legacy_status.hpp"
#include "simulators/legacy/legacy_variant.hpp"

namespace qorv::tarvane::simulators::legacy {
namespace {

// The variant's block.
static_assert(kDeviceInformationBytes == kLegacyDeviceInformationBytes);
constexpr const uint8_t (&kDeviceInformationAtBoot)[kDeviceInformationBytes] = kLegacyVariant.deviceInformation;
uint8_t g_deviceInformation[kDeviceInformationBytes] = {};

// An age at the top of its range; the counters saturate there, so a lost source does not become
// fresh again by wrapping.
constexpr uint16_t kAgeLost = 0xFFFF;
constexpr uint16_t kRemoteSensorAbsentAge = 120;
constexpr uint16_t kFaultGraceTicks = 270;
constexpr uint8_t kIdleTicks = 100;
constexpr int kMovingOutput = 80;
constexpr uint32_t kImuBaudAtBoot = 115200;
constexpr uint32_t kImuBaudRunning = 1000000;
constexpr uint32_t kImuModeAttached = 5;
constexpr uint32_t kPulseWidthAtBoot = 4'000'000;
constexpr uint16_t kChannel8AtBoot = 1000;
constexpr int32_t kNoListenId = -1;

// Takes the field by reference so that sizeof covers a whole array or struct; passed by value, an
// array would decay to a pointer.
template <class T>
void Zero(T& field) {
  std::memset(&field, 0, sizeof field);
}

void FillSamples(uint16_t (&samples)[kMeasurementSamples], uint16_t value) {
  std::fill(std::begin(samples), std::end(samples), value);
}

// The order matters: the identity gives the device number that the enumeration back-off and the
// status table use, and configStatus is cleared before the store is stepped so that FirmwareBoot
// waits for a fresh load.
void LoadFirmwareDefaults(LegacyDeviceState& d) {
  // 1. Device information, indicator channels.
  std::memcpy(g_deviceInformation, kDeviceInformationAtBoot, sizeof g_deviceInformation);
  LegacyHooks().resetLeds();
  // 2, 3 (a build with the sensor inputs).
  if constexpr (kLegacyVariant.sensorInputs) {
    // 2. The analog block, then its start value of 98 to 101.
    d.analogRaw = d.analogPosition = 0;
    Zero(d.analogSamples);
    d.analogSampleIndex = 0;
    // The running sum must equal the total of the ring, so both are zeroed together before
    // SetAnalogSample works by differences.
    d.analogSampleSum = 0;
    d.analogVelocityInput = 0;
    Zero(d.analogVelocityHistory);
    d.analogHistoryIndex = 0;
    SetAnalogSample(98 + (std::rand() & 3));
    // 3. The pulse-width input: connected, 4 ms.
    d.pulseWidthNs = kPulseWidthAtBoot;
    d.pulseWidthConnected = 1;
    d.pulsePosition = d.pulsePositionHeld = d.pulseRotations = d.pulseVelocity = 0;
    Zero(d.pulseHistory);
    d.pulseHistoryIndex = 0;
    Zero(d.pulseVelocityRing);
    d.pulseVelocityIndex = 0;
    d.pulseVelocitySum = 0;
  }
  // 4. The trajectory buffer.
  LegacyHooks().resetTrajectory();
  // 5. The identity block and the device number.
  LoadDeviceIdentity();
  // 6. The enumeration block and its back-off limit.
  ResetEnumeration(false);
  // 7. The flash store block, which holds the configuration record.
  d.configStatus = 0;
  LegacyHooks().resetFlashStore();
  // 8 (a build with the IMU port).
  if constexpr (kLegacyVariant.imuPort) {
    // 8. The attached-IMU serial block, all but its attached word.
    const uint16_t attached = d.imuSerial.attached;
    Zero(d.imuSerial);
    d.imuSerial.attached = attached;
    d.imuSerial.baud = kImuBaudAtBoot;
  }
  // 9. The calibration set.
  LegacyHooks().loadCalibration();
  // 10. The diagnostic endpoint, the status table and the measurement buffers.
  SetupDiagEndpoint();
  CountBoot();
  LegacyHooks().resetStatusTable(d.deviceNumber);
  ResetAnalogChannels();
  // 11. The diagnostic services, the bridge and the neutral mode.
  LegacyHooks().resetDiagServices();
  d.appliedOutput = 0;
  d.bridgeState = 0;
  d.motorDirection = 0;
  d.outputFlags = 0;
  LegacyHooks().resetBridge();
  // Set after outputFlags is zeroed; earlier, the brake choice from the identity block would be
  // lost.
  if (d.identity.neutralModeWord == kNeutralBrake) d.outputFlags |= kOutputBrakeInNeutral;
  // 12. Two frame pumps.
  FramePump();
  FramePump();
}

// The emulated sensor: integrates the bridge output; after more than 100
// idle ticks only outputs of 80 or more move it. The accumulator wraps on 32
// bits as the firmware's register does.
void EmulatedSensorTick(LegacyDeviceState& d) {
  int32_t g = 0;
  if (LegacyHooks().bridgeDriving()) g = (d.outputFlags & kOutputInverted) != 0 ? -d.appliedOutput : d.appliedOutput;
  d.sensorAccumulatorPrevious = d.sensorAccumulator;
  const auto accumulate = [&d, g] {
    // Adding as unsigned makes the wrap well defined, where signed overflow would not be.
    d.sensorAccumulator = static_cast<int32_t>(static_cast<uint32_t>(d.sensorAccumulator) + static_cast<uint32_t>(g));
  };
  // The count covers zero-output ticks since it was last cleared, not a run of them: 60 idle
  // ticks, some motion and 41 more idle ticks reach 101. From then on an output of 79 leaves the
  // sensor still, while 80 moves it and clears the count.
  if (d.sensorIdleCount <= kIdleTicks) {
    accumulate();
    if (g == 0) ++d.sensorIdleCount;
  } else if (std::abs(g) >= kMovingOutput) {
    accumulate();
    d.sensorIdleCount = 0;
  }
}

// The tachometer: about 102 400 000 000 / pulse width, signed by the motor direction.
void TachometerTick(LegacyDeviceState& d) {
  uint32_t v = 0;
  const uint32_t m = d.pulseWidthNs;
  if (d.pulseWidthConnected != 0 && m != 0) {
    if ((m >> 16) > 1000) {
      v = 50'000'000u / (m >> 11);
    } else if ((m >> 16) > 122) {
      v = 100'000'000u / (m >> 10);
    } else if ((m >> 7) != 0) {
      v = 800'000'000u / (m >> 7);
    }
  }
  // Other motor directions keep the last sign, so a coasting motor still reads with its old
  // direction. Before the first drive the sign is 0 and so is the velocity.
  if (d.motorDirection == 1 || d.motorDirection == 2) {
    d.tachDirection = 1;
  } else if (d.motorDirection == 3 || d.motorDirection == 4) {
    d.tachDirection = -1;
  }
  d.tachVelocity = d.tachDirection * static_cast<int32_t>(v & 0xFFFF);
}

// Stores one entry per elapsed millisecond. The count is capped at the ring length because further
// pushes would just overwrite the same value.
void PushHistory(int32_t (&history)[kVelocityHistory], uint8_t& index, int32_t value, uint16_t ms) {
  const int pushes = std::min<int>(ms, kVelocityHistory);
  for (int i = 0; i < pushes; ++i) {
    history[index] = value;
    index = static_cast<uint8_t>(index + 1 >= kVelocityHistory ? 0 : index + 1);
  }
}

// A sensor counts as present while its age is below 120, so an age set to 0 lasts 120 ticks. The
// age then stops at 120, and the boot value of 0xFFFF reads as absent.
void RemoteSensorsTick(LegacyDeviceState& d) {
  for (int i = 0; i < 2; ++i) {
    if (d.remoteSensorAge[i] < kRemoteSensorAbsentAge) {
      ++d.remoteSensorAge[i];
      d.remoteSensorPresent[i] = 1;
    } else {
      d.remoteSensorPresent[i] = 0;
    }
  }
  SaturatingIncrement(d.remoteSensorMissing);
}

// A low count means a sensor was reported missing recently, so the fault is raised below 120 and
// cleared from 120 on. During the first 270 ticks a low count leaves the flags as they are. The
// sticky bit outlasts the fault, and copying it to the mirror is what makes the flash store keep
// it.
void RemoteSensorFaultTick(LegacyDeviceState& d) {
  if (d.remoteSensorMissing < kRemoteSensorAbsentAge) {
    if (d.msSinceBoot >= kFaultGraceTicks) {
      d.faults |= kFaultRemoteSensorMissing;
      d.stickyFaults |= kFaultRemoteSensorMissing;
      d.stickyFaultsMirror = d.stickyFaults;
    }
  } else {
    d.faults &= static_cast<uint16_t>(~kFaultRemoteSensorMissing);
  }
}

void PulseWidthTick(LegacyDeviceState& d) {
  d.pulsePosition = d.pulsePositionHeld;
  d.pulseHistory[d.pulseHistoryIndex] = d.pulsePosition;
  d.pulseHistoryIndex = static_cast<uint8_t>(d.pulseHistoryIndex + 1 >= kPulseHistory ? 0 : d.pulseHistoryIndex + 1);
  // The mean of the last 64 velocities.
  int32_t& oldest = d.pulseVelocityRing[d.pulseVelocityIndex];
  d.pulseVelocitySum += static_cast<int64_t>(d.pulseVelocity) - oldest;
  oldest = d.pulseVelocity;
  d.pulseVelocityIndex = static_cast<uint8_t>((d.pulseVelocityIndex + 1) % kPulseVelocityWindow);
  // The shift by 6 divides by 64 and must match the window length. With an empty ring, a velocity
  // of 640 gives a sum of 640 and a mean of 10.
  d.pulseVelocity = static_cast<int32_t>(d.pulseVelocitySum >> 6);
}

// The first tick with time in it raises the baud rate from its boot value. The mode follows the
// input pin on every such tick, while the attached word is set whatever the pin says.
void ImuSerialTick(LegacyDeviceState& d) {
  d.imuSerial.baud = kImuBaudRunning;
  std::fill(std::begin(d.imuSerial.status), std::end(d.imuSerial.status), uint8_t{1});
  d.imuSerial.ready = 1;
  d.imuSerial.attached = 1;
  d.imuSerial.mode = (d.inputPins & kPinImuAttached) != 0 ? kImuModeAttached : 0;
}

}  // namespace

const uint8_t* DeviceInformation() { return g_deviceInformation; }

// Clears data shared by every device of the plug-in, so it is not a way to reset a single device.
void ResetModuleData() {
  Zero(g_deviceInformation);
  ClearFlashRegion();
  ResetBootCount();
  ResetDiagModuleData();
}

// Filling the whole ring makes the average jump to the new value at once. From zero, a value of
// 100 brings the sum to 800 over eight samples, and a following 50 takes it down to 400. The index
// ends where it began.
void SetAnalogSample(int32_t value) {
  LegacyDeviceState& d = *CurrentDevice();
  d.analogRaw = value;
  for (int i = 0; i < kAnalogSamples; ++i) {
    int32_t& sample = d.analogSamples[d.analogSampleIndex];
    d.analogSampleSum += static_cast<int64_t>(value) - sample;
    sample = value;
    d.analogSampleIndex = static_cast<uint8_t>(d.analogSampleIndex + 1 >= kAnalogSamples ? 0 : d.analogSampleIndex + 1);
  }
  d.analogPosition = d.analogRaw;
}

uint16_t ReadAnalogChannel(int channel) {
  const LegacyDeviceState& d = *CurrentDevice();
  switch (channel) {
    case 1: return d.supplyCurrentSamples[0];
    case 6: return d.busVoltageSamples[0];
    case 7: return d.channel7Samples[0];
    case 8: return d.channel8Samples[0];
    default: return 0;
  }
}

void ResetAnalogChannels() {
  LegacyDeviceState& d = *CurrentDevice();
  FillSamples(d.supplyCurrentSamples, 0);
  FillSamples(d.statorCurrentSamples, 0);
  FillSamples(d.busVoltageSamples, kBusVoltage12V);
  FillSamples(d.channel7Samples, 0);
  FillSamples(d.channel8Samples, kChannel8AtBoot);
}

void LoadDeviceIdentity() {
  LegacyDeviceState& d = *CurrentDevice();
  // Without a valid marker the whole block is zeroed, the neutral mode word included, and the
  // stored number of 0 then passes the range check below.
  if (d.identity.identityMarker != kIdentityValid) {
    Zero(d.identity);
    d.deviceNumber = 0;
  }
  if (d.identity.storedDeviceNumber < kBroadcastNumber) {
    d.deviceNumber = d.identity.storedDeviceNumber;
  } else {
    d.identity.storedDeviceNumber = 0;
    d.deviceNumber = 0;
  }
}

void SetupDiagEndpoint() { LegacyHooks().setupDiagEndpoint(); }

// For use after the device number has changed: the endpoint's filters and the status table both
// depend on it, so they are rebuilt together.
void ReapplyDeviceNumber() {
  SetupDiagEndpoint();
  LegacyHooks().resetStatusTable(CurrentDevice()->deviceNumber);
}

int FirmwareBoot() {
  LegacyDeviceState& d = *CurrentDevice();
  LoadFirmwareDefaults(d);
  // The store loads with no time passing.
  while ((d.configStatus & kConfigStoreLoaded) == 0) LegacyHooks().flashStoreStep();
  d.faults = 0;
  d.msSinceBoot = 0;
  // Must follow the load, which reads retainedFaults. The load sets the mirror to the same value,
  // so no snapshot is due until a new fault appears.
  d.stickyFaults = d.retainedFaults;
  // The emulated sensor, the tachometer and the output stage; both limit
  // inputs open, both remote limits lost until their first frame.
  d.sensorAccumulator = d.sensorAccumulatorPrevious = 0;
  d.sensorIdleCount = 0;
  if constexpr (kLegacyVariant.sensorInputs) {
    d.tachVelocity = 0;
    d.tachDirection = 0;
  }
  d.targetOutput = d.rampedOutput = d.requestedOutput = 0;
  d.limitStatus = 0;
  d.inputPins |= kPinForwardLimit | kPinReverseLimit;
  d.remoteFwdLimitAge = d.remoteRevLimitAge = kAgeLost;
  if constexpr (kLegacyVariant.currentMeasurement) LegacyHooks().resetCurrentLimiter();
  // The quadrature block with its velocity history.
  if constexpr (kLegacyVariant.sensorInputs) {
    d.quadPosition = d.quadRawPosition = d.quadVelocity = 0;
    Zero(d.quadVelocityHistory);
    d.quadHistoryIndex = 0;
  }
  // The remote sensors: absent, and missing for long.
  d.remoteSensorAge[0] = d.remoteSensorAge[1] = kAgeLost;
  d.remoteSensorPresent[0] = d.remoteSensorPresent[1] = 0;
  // Starting above the limit of 120 keeps the missing-sensor fault clear after boot.
  d.remoteSensorMissing = kAgeLost;
  // No frames of other devices are consumed until an activity sets their ids.
  d.followMasterId = d.remoteFwdLimitId = d.remoteRevLimitId = kNoListenId;
  d.remoteFilter0Id = d.remoteFilter1Id = kNoListenId;
  LegacyHooks().resetSensors();
  return 0;
}

void FirmwareTick(uint16_t ms) {
  LegacyDeviceState& d = *CurrentDevice();
  FramePump();                            // 1
  LegacyHooks().diagReceiveService();     // 2
  ReceiveDispatch();                      // 3
  LegacyHooks().statusScheduler();        // 4
  LegacyHooks().enumerationStep();        // 5
  LegacyHooks().flashStoreStep();         // 6
  // A tick of 0 ms still moves frames and steps the protocols and the store, but no timer, output
  // or sensor advances.
  if (ms == 0) return;                    // 7
  FramePump();                            // 8
  for (uint16_t i = 0; i < ms; ++i) LegacyHooks().diagTimerMs();  // 9
  LegacyHooks().diagCountdowns();         // 10
  LegacyHooks().supervisor(ms);           // 11
  LegacyHooks().ledSequencerTick();       // 12
  // Advances by one per tick whatever ms is, so the fault grace is counted in ticks.
  SaturatingIncrement(d.msSinceBoot);     // 13
  if (d.deviceNumberChanged != 0) {       // 14
    d.deviceNumberChanged = 0;
    SetupDiagEndpoint();
  }
  // Commits when the special-mode request and the confirmed id change have both arrived, in either
  // order. The low six bits are taken, so a pending 0x45 becomes 5. The number is set before the
  // endpoint and the status table are rebuilt from it, and marking it committed stops the next
  // tick from doing this again.
  if (d.newIdCommit == kNewIdCommitRequested && d.enumState == kEnumChangingId) {  // 15
    d.deviceNumber = static_cast<uint16_t>(d.pendingNewId & 0x3F);
    d.identity.storedDeviceNumber = d.deviceNumber;
    SetupDiagEndpoint();
    LegacyHooks().resetStatusTable(d.deviceNumber);
    d.newIdCommit = kNewIdCommitted;
  }
  // Runs before this tick's output stage, so it integrates the output as it stood before that
  // stage, once per tick.
  EmulatedSensorTick(d);                  // 16
  if constexpr (kLegacyVariant.sensorInputs) TachometerTick(d);  // 17
  for (uint16_t i = 0; i < ms; ++i) LegacyHooks().outputStageMs();  // 18
  LegacyHooks().flashTimersTick();        // 19
  // An announcement that falls due here is sent by the enumeration step of the next tick.
  for (uint16_t i = 0; i < ms; ++i) LegacyHooks().enumerationTimerMs();  // 20
  if constexpr (kLegacyVariant.sensorInputs) {
    PushHistory(d.quadVelocityHistory, d.quadHistoryIndex, d.quadVelocity, ms);  // 21
  }
  RemoteSensorsTick(d);                   // 22
  LegacyHooks().refreshRemoteFilters();   // 23
  RemoteSensorFaultTick(d);               // 24
  if constexpr (kLegacyVariant.sensorInputs) {
    PulseWidthTick(d);                    // 25, 26
    PushHistory(d.analogVelocityHistory, d.analogHistoryIndex, d.analogVelocityInput, ms);  // 27
  }
  if constexpr (kLegacyVariant.imuPort) ImuSerialTick(d);  // 28
}

}  // namespace qorv::tarvane::simulators::legacy
