// The per-device state of the emulated previous-generation controller
// firmware. The plug-in host's registry allocates it zero-filled (it derives
// from the host's SimDeviceCore, whose receive and transmit rings, receive
// callback, host table copy, device number and last-error word it uses), and
// every firmware routine reaches it through CurrentDevice, which each slot
// sets before it runs firmware code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simulators/host/sim_device.hpp"
#include "simulators/host/sim_firmware.hpp"
#include "simulators/legacy/legacy_config.hpp"

namespace qorv::tarvane::simulators::legacy {

// Records in the firmware's two frame rings.
inline constexpr int32_t kRxRingRecords = 200;
inline constexpr int32_t kTxRingRecords = 50;

inline constexpr int kMeasurementSamples = 32;
inline constexpr int kAnalogSamples = 8;
inline constexpr int kVelocityHistory = 164;
inline constexpr int kPulseHistory = 110;
inline constexpr int kPulseVelocityWindow = 64;

// inputPins: limit input levels (1 = switch open) and the IMU attached mark.
inline constexpr uint32_t kPinForwardLimit = 0x1;
inline constexpr uint32_t kPinReverseLimit = 0x2;
inline constexpr uint32_t kPinImuAttached = 0x4;

// outputFlags.
inline constexpr uint8_t kOutputBrakeInNeutral = 0x1;
inline constexpr uint8_t kOutputInverted = 0x2;

// configStatus: the flash store has been loaded.
inline constexpr uint32_t kConfigStoreLoaded = 0x2;
// configStatus: the record was initialised from the store; the gain slots
// changed (the gains are reloaded); a factory default waits for its page.
inline constexpr uint32_t kConfigRecordInitialised = 0x1;
inline constexpr uint32_t kConfigSlotsChanged = 0x4;
inline constexpr uint32_t kConfigFactoryDefaultPending = 0x8;

// statusFlags: the transmit ring was full when a reply was due.
inline constexpr uint32_t kStatusTransmitOverflow = 0x4;
// The motion-profile flags word: an underrun has happened.
inline constexpr uint32_t kProfileUnderrun = 0x4;

// The identity block's marker of a valid block, and the neutral-mode word of brake.
inline constexpr uint16_t kIdentityValid = 0xFACE;
inline constexpr uint16_t kNeutralBrake = 0xBBBB;

// The id management state of a pending device-number change, and its commit words.
inline constexpr uint8_t kEnumChangingId = 6;
inline constexpr uint16_t kNewIdCommitRequested = 0xABCD;
inline constexpr uint16_t kNewIdCommitted = 0xEF01;

// Fault bit: a selected remote sensor is missing.
inline constexpr uint16_t kFaultRemoteSensorMissing = 1u << 12;

// statusFlags: the start-up frame has gone out; the last position and
// velocity sent were divided by 8; voltage compensation is active.
inline constexpr uint32_t kStatusStartupSent = 0x1;
inline constexpr uint32_t kStatusPositionScaled = 0x10;
inline constexpr uint32_t kStatusVelocityScaled = 0x20;
inline constexpr uint32_t kStatusVoltageCompensation = 0x40;
// The motion-profile flags word: the buffer was cleared by a point with
// sequence 0; a point was needed and too few were buffered; a point was
// received (its status is due); a single point or a pair is active; points
// come in pairs.
inline constexpr uint32_t kProfileCleared = 0x1;
inline constexpr uint32_t kProfileStarved = 0x2;
inline constexpr uint32_t kProfilePointReceived = 0x8;
inline constexpr uint32_t kProfileSingleActive = 0x10;
inline constexpr uint32_t kProfilePairActive = 0x20;
inline constexpr uint32_t kProfilePairs = 0x40;

// enabledWord of an enabled device.
inline constexpr uint16_t kEnabledWord = 0xA55A;
// The periodic status frames.
inline constexpr int kStatusEntries = 16;
inline constexpr int kSupplyCurrentRing = 64;

// A closed loop's record (loop 0 on the selected sensor, loop 1 on the loop 1 sensor).
inline constexpr uint8_t kLoopIntegralValid = 0x1;
struct LegacyLoopRecord {
  int32_t lastMeasurement;
  int32_t previousMeasurement;
  int32_t target;
  int32_t secondaryTarget;
  int32_t derivedTarget;
  int32_t error;
  int32_t integral;
  int32_t derivative;
  int32_t output;
  uint16_t periodCounter;
  int16_t feedForwardTerm;
  uint8_t flags;
};

// The control and status block: what the control frames set, the time-outs
// and the status table's per-device part. The status-table reset zeroes it.
struct LegacyControlBlock {
  LegacyLoopRecord loops[2];
  // The last accepted control frame: its payload (bytes 4-7 little-endian are
  // the control word), its flags (bit 0 override soft limits, 1 override limit
  // switches, 2 no firmware frame while controlled, 3 apply invert, 4 apply
  // sensor phase) and its neutral mode (0 and 3 configured, 1 coast, 2 brake).
  uint8_t lastControlPayload[8];
  uint8_t controlFlags;
  uint8_t neutralModeRequest;
  // Ticks since the last control frame (to 100), since the last frame B (to
  // 255) and since the master's last frame (to 255); control time-outs (wrapping).
  uint8_t controlAge;
  uint8_t frameBAge;
  uint8_t followerAge;
  uint8_t controlTimeouts;
  uint16_t enabledWord;
  int8_t masterInverted;  // 0 none seen, 1 not inverted, -1 inverted
  int16_t feedForward;
  int16_t openLoopRequest;
  uint8_t motionProfileCommand;
  int16_t combinedOutput;
  // Measurements: the filtered bus-voltage sample, the bus-voltage byte (20
  // per volt above 4 V), the time under voltage (ms) and the current in 0.125 A.
  uint16_t filteredBusVoltage;
  uint8_t busVoltageByte;
  uint16_t underVoltageMs;
  uint16_t currentEighthAmps;
  // The status table: per entry its counter and period (0 = off), the entry
  // count and the due entries; the number byte of the status ids.
  uint8_t periodCounter[kStatusEntries];
  uint8_t period[kStatusEntries];
  uint8_t entryCount;
  uint16_t pending;
  uint8_t numberByte;
  // The supply-current ring with its running sum.
  uint16_t supplyCurrentRing[kSupplyCurrentRing];
  uint8_t supplyCurrentIndex;
  uint16_t supplyCurrentSum;
  uint16_t msSinceStatusReset;
  uint16_t startupCounter;
  uint16_t firmwareVersion;
  uint16_t resetCause;
  // The source of the target frames: 0 none yet, 1 Glidara, 2 motion profile.
  uint8_t targetSource;
};

// The device identity block, kept across boots: its marker, the stored
// device number, the neutral-mode word, the two names of the diagnostic
// services (each a 16-bit length and 128 bytes) and, at its end, the word a
// change of the block clears.
inline constexpr int kNameBytes = 128;
struct LegacyIdentityBlock {
  uint16_t identityMarker;
  uint16_t storedDeviceNumber;
  uint16_t neutralModeWord;
  uint16_t nameLength[2];
  uint8_t names[2][kNameBytes];
  uint8_t rest[1268];
  uint16_t lastWord;
};
static_assert(sizeof(LegacyIdentityBlock) == 1536);

// The diagnostic transport endpoint: ISO 15765-2 reassembly of requests and
// segmentation of answers on the channels its filter table opens.
inline constexpr int kDiagRequestCapacity = 1537;
inline constexpr int kServiceBufferBytes = 1538;
inline constexpr int kDiagFilterEntries = 8;
struct LegacyDiagFilter {
  uint32_t value;
  uint32_t mask;
  uint32_t replyId;
};
struct LegacyDiagEndpoint {
  // Receive: 0 idle, 1 first frame taken (flow control due), 2 taking
  // consecutive frames, 3 request complete.
  uint8_t rxState;
  // Transmit: 0 and 1 idle, 2 single frame due, 3 first frame due, 4 waiting
  // for a flow control, 5 consecutive frame due, 6 waiting the separation time.
  uint8_t txState;
  uint8_t rxBuffer[kDiagRequestCapacity];
  uint16_t rxTotal;
  uint16_t rxCount;
  uint8_t lastSequence;
  uint8_t expectedSequence;
  LegacyDiagFilter filters[kDiagFilterEntries];
  uint8_t filterCount;
  uint8_t matchedEntry;
  uint32_t flowControlId;
  const uint8_t* txData;
  uint16_t txLength;
  uint16_t txPosition;
  uint8_t txSequence;
  uint8_t separationMs;
  uint32_t txId;
  uint16_t rxTimeoutMs;
  uint16_t txTimerMs;
  // Bit 1: the valid bit a received frame must carry; bit 2: the valid bit of
  // sent frames; bit 3: the endpoint receives and sends.
  uint32_t flags;
  uint32_t requestReplyId;
};

// The pulse-velocity median filter: 33 values kept in a sorted singly linked
// list (one link per value, kMedianEnd ends it), its head, the entry the next
// push overwrites (0..32) and the entry holding the median.
inline constexpr int kMedianEntries = 33;
inline constexpr uint8_t kMedianEnd = 255;
struct LegacyMedianFilter {
  int32_t values[kMedianEntries];
  uint8_t next[kMedianEntries];
  uint8_t head;
  uint8_t insert;
  uint8_t median;
};

// The feedback sensors' own block: the sensor-invalid word (bit 0: the last
// read used an absent remote sensor), the overflow offsets of the analog and
// pulse-width positions, the last velocity measurements, the median filter,
// and the remote sensors: the cached filter settings (source kind and device
// id of each), the filter ids they give (-1 none) and the decoded values.
inline constexpr uint32_t kSensorInvalid = 0x1;
struct LegacySensorBlock {
  uint32_t invalid;
  int32_t analogOffset;
  int32_t pulseOffset;
  int32_t quadVelocityMeasurement;
  int32_t analogVelocityMeasurement;
  LegacyMedianFilter median;
  uint8_t remoteSource[2];
  uint8_t remoteDevice[2];
  int32_t remoteFilterId[2];
  int32_t remotePosition[2];
  int32_t remoteVelocity[2];
};

// The Glidara generator's position and smoothed position (16 units per
// sensor unit), which a set sensor position moves with it.
struct LegacyGlidaraPositions {
  int32_t position;
  int32_t smoothedPosition;
};

// The motion-profile buffer: a ring of 100 points of 8 bytes with its write
// and read index and count, the last accepted sequence number, the profile
// mode of the control frames (0 off, 1 run, 2 hold), the elapsed time and the
// duration of the active point (ms), the active points of both streams and
// their start copies, and the incoming points of both streams. Its flags are
// the device's motion-profile flags word.
inline constexpr int kTrajectoryPoints = 100;
inline constexpr int kPointBytes = 8;
struct LegacyTrajectoryBuffer {
  uint16_t writeIndex;
  uint16_t readIndex;
  uint16_t count;
  uint16_t lastSequence;
  uint16_t profileMode;
  uint16_t elapsed;
  uint16_t duration;
  uint8_t ring[kTrajectoryPoints][kPointBytes];
  uint8_t active[2][kPointBytes];
  uint8_t start[2][kPointBytes];
  uint8_t incoming[2][kPointBytes];
};

// The emulated serial link to an attached IMU.
struct LegacyImuSerial {
  uint32_t mode;
  uint8_t status[4];
  uint32_t baud;
  uint16_t ready;
  uint16_t attached;  // survives the boot
};

struct LegacyDeviceState : SimDeviceCore {
  // Inputs set by name (SetPhysicsInput).
  uint32_t inputPins;

  int32_t quadPosition;
  int32_t quadRawPosition;
  int32_t quadVelocity;
  int32_t quadVelocityHistory[kVelocityHistory];
  uint8_t quadHistoryIndex;

  int32_t analogRaw;
  int32_t analogPosition;
  int32_t analogSamples[kAnalogSamples];
  uint8_t analogSampleIndex;
  int64_t analogSampleSum;
  int32_t analogVelocityInput;
  int32_t analogVelocityHistory[kVelocityHistory];
  uint8_t analogHistoryIndex;

  uint32_t pulseWidthNs;
  uint8_t pulseWidthConnected;
  int32_t pulsePosition;
  int32_t pulsePositionHeld;
  int32_t pulseRotations;
  int32_t pulseVelocity;
  int32_t pulseHistory[kPulseHistory];
  uint8_t pulseHistoryIndex;
  int32_t pulseVelocityRing[kPulseVelocityWindow];
  uint8_t pulseVelocityIndex;
  int64_t pulseVelocitySum;

  // Measurement buffers: supply current (channel 1), stator current, bus
  // voltage (channel 6), and the analog channels 7 and 8.
  uint16_t supplyCurrentSamples[kMeasurementSamples];
  uint16_t statorCurrentSamples[kMeasurementSamples];
  uint16_t busVoltageSamples[kMeasurementSamples];
  uint16_t channel7Samples[kMeasurementSamples];
  uint16_t channel8Samples[kMeasurementSamples];

  // The bridge: its output after inversion (-1023..1023), its state and the
  // motor direction state (1, 2 forward; 3, 4 reverse).
  int16_t appliedOutput;
  uint8_t outputFlags;
  uint8_t bridgeState;
  uint8_t motorDirection;

  LegacyImuSerial imuSerial;

  // The ids of other devices' frames the device consumes, -1 = none, in the
  // order GetListenIds reports them.
  int32_t followMasterId;
  int32_t remoteFwdLimitId;
  int32_t remoteRevLimitId;
  int32_t remoteFilter0Id;
  int32_t remoteFilter1Id;

  // Receive side: ticks since the last robot enable (255 = disabled), and the
  // number of frames received with id 0 (wrapping).
  uint8_t enableAge;
  uint8_t rxId0Count;

  LegacyIdentityBlock identity;

  // Id management: its state, the random bytes of its frames (the first six
  // are sent), the back-off counter and limit in ms, the ms since boot
  // (saturating), the new number of a pending change, the countdown of a
  // delayed query answer, the commit and special-mode words, and the
  // changed-number flag.
  uint8_t enumState;
  uint8_t enumRandomBytes[8];
  uint16_t enumBackoffCounter;
  uint16_t enumBackoffLimit;
  uint16_t enumClock;
  uint16_t pendingNewId;
  uint8_t enumReplyCountdown;
  uint16_t newIdCommit;
  uint16_t specialModeWord;
  uint8_t deviceNumberChanged;

  // Diagnostic transport and services: the endpoint, the buffer every answer
  // is built in (its first 1536 bytes are the service page), and the identify
  // request's countdown (ticks) and number.
  LegacyDiagEndpoint diag;
  uint8_t serviceBuffer[kServiceBufferBytes];
  uint16_t identifyCountdown;
  uint32_t identifyNumber;

  // Flash store and faults.
  uint32_t configStatus;
  uint16_t retainedFaults;
  uint16_t faults;
  uint16_t stickyFaults;
  uint16_t stickyFaultsMirror;
  uint16_t msSinceBoot;

  // Output stage.
  int16_t requestedOutput;
  int16_t targetOutput;
  int16_t rampedOutput;
  uint32_t limitStatus;
  uint16_t remoteFwdLimitAge;
  uint16_t remoteRevLimitAge;

  // The emulated sensor that integrates the output, and the tachometer.
  int32_t sensorAccumulator;
  int32_t sensorAccumulatorPrevious;
  uint8_t sensorIdleCount;
  int32_t tachVelocity;
  int8_t tachDirection;

  // Remote sensors 0 and 1: ages in ticks (120 = absent), presence marks, and
  // the ticks since a selected remote sensor was read absent.
  uint16_t remoteSensorAge[2];
  uint8_t remoteSensorPresent[2];
  uint16_t remoteSensorMissing;

  // The configuration record and the gain slots of loop 0 and loop 1.
  LegacyConfigRecord config;
  uint16_t primarySlot;
  uint16_t auxSlot;

  // The flash store: its state and time-out (0 = none), its tick counters
  // (saturating), the next page's tag and slot, the page write's range in the
  // flash region and its cursor in the shadow, the shadow of the record as last
  // loaded or written, the comparison's position and the pending mark, the page
  // writes started since boot (saturating) and in all, and the sticky faults of the last
  // snapshot.
  uint16_t storeState;
  uint16_t storeTimeout;
  uint16_t ticksSinceSave;
  uint16_t ticksSinceStep;
  uint16_t ticksSinceSnapshot;
  uint16_t ticksSinceDefault;
  uint16_t nextPageTag;
  uint16_t pageIndex;
  uint16_t writeOffset;
  uint16_t writeEnd;
  uint16_t writeCursor;
  uint8_t pageShadow[kConfigRecordBytes];
  uint8_t compareIndex;
  uint8_t storeFlags;
  uint8_t savesSinceBoot;
  uint16_t saveCount;
  uint16_t snapshotFaults;

  // Status bits the status frames report (bit 2: transmit overflow).
  uint32_t statusFlags;
  LegacyControlBlock control;
  // The process-wide boot count as this device's boot left it, for its
  // start-up frame: devices that boot later do not change it.
  uint32_t bootCount;
  // The primary loop feedback sensor kind, copied from the record every tick.
  uint8_t selectedSensorKind;
  // The motion-profile flags word (bit 2: an underrun has happened).
  uint32_t motionProfileFlags;
  LegacyTrajectoryBuffer trajectory;
  LegacySensorBlock sensors;
  // Called with the selected sensor's position after every change of it;
  // the boot installs it.
  void (*sensorPositionHook)(int32_t position);
  LegacyGlidaraPositions glidara;
};

// The instance record of a device: the state, then both rings' records.
inline constexpr size_t kLegacyInstanceBytes = SimInstanceBytes<LegacyDeviceState>(kRxRingRecords, kTxRingRecords);

// The device every firmware routine works on; null before any slot selected one.
LegacyDeviceState* CurrentDevice();
void SetCurrentDevice(LegacyDeviceState* device);

}  // namespace qorv::tarvane::simulators::legacy
