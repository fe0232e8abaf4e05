// The firmware's activities that the boot, the tick and the receive dispatch
// call into, one entry each: control frames and frames of other devices,
// diagnostics, id management, status frames, sensors, control loops and
// bridge, output stage, trajectory buffer, configuration and flash store.
// Every entry works on CurrentDevice. The firmware calls them through
// LegacyHooks(), which the plug-in defines beside its export to give the
// constant kLegacyFirmwareHooks; a binary that links the firmware without the
// plug-in's export gives its own table.
#pragma once

#include <cstdint>

#include "simulators/host/sim_device.hpp"

namespace qorv::tarvane::simulators::legacy {

struct LegacyFirmwareHooks {
  // Control frames and frames of other devices.
  void (*listenIdFrame)(const FirmwareRxFrame& frame);  // every received record, first
  void (*controlFrame)(uint32_t baseId, const FirmwareRxFrame& frame);  // own frames, number cleared

  // Diagnostic transport and services.
  void (*diagFrame)(const FirmwareRxFrame& frame);  // the transport's receive of one frame
  void (*diagReceiveService)();
  void (*diagServeRequest)();  // serves a complete request held by the endpoint, if any
  void (*diagTimerMs)();       // the transport endpoint's timers, one millisecond
  void (*diagCountdowns)();    // the services' two countdowns, once per tick
  void (*setupDiagEndpoint)();  // the endpoint's receive filters from the device number
  void (*resetDiagServices)();  // zeroes the services' work area and stores their callback
  void (*loadCalibration)();    // the module-wide calibration set from the endpoint's buffer

  // Id management and enumeration.
  void (*idManagementFrame)(const FirmwareRxFrame& frame);  // broadcast frames
  void (*enumerationStep)();
  void (*enumerationTimerMs)();

  // Status frames and the per-tick supervisor.
  void (*resetStatusTable)(uint16_t deviceNumber);
  void (*statusScheduler)();
  void (*supervisor)(uint16_t ms);

  // Feedback sensors: the boot's reset (median filter, sensor-position hook,
  // feedback selection cache, velocity measurement rings, remote-sensor filter
  // cache and ids), the refresh of
  // the remote filters when their settings changed, the analog velocity
  // measurement, and the pulse-velocity median filter (push, then the median).
  void (*resetSensors)();
  void (*refreshRemoteFilters)();
  int32_t (*analogVelocity)();
  int32_t (*pushPulseVelocity)(int32_t value);

  // Control loops and bridge: the boot's resets of the current limiter and of
  // the bridge's neutral thresholds, and whether the bridge is driving.
  void (*resetCurrentLimiter)();
  void (*resetBridge)();
  bool (*bridgeDriving)();

  // Output stage: the boot's reset of the indicator channels, the LED
  // sequencer (once per tick) and one millisecond of the output stage.
  void (*resetLeds)();
  void (*ledSequencerTick)();
  void (*outputStageMs)();

  // Trajectory buffer: the boot's reset.
  void (*resetTrajectory)();

  // Configuration record and flash store: the boot's reset of the store
  // block, one store step, and the store's timers (once per tick).
  void (*resetFlashStore)();
  void (*flashStoreStep)();
  void (*flashTimersTick)();

  // Parameters the parameter frames answer from other activities' state: the
  // period in ms of the status frame of an id base (0 when it has none) and
  // its change; the sensor positions of numbers 331 (ordinal 0 the selected
  // sensor, 1 the loop 1 sensor; set with ordinal 0 only), 400 (analog), 401
  // (quadrature) and 402 (pulse width); the integral accumulator of loop 0 or 1.
  uint8_t (*statusFramePeriod)(uint32_t idBase);
  void (*setStatusFramePeriod)(uint32_t idBase, uint8_t periodMs);
  int32_t (*sensorParameter)(uint16_t number, uint8_t ordinal);
  void (*setSensorParameter)(uint16_t number, uint8_t ordinal, int32_t value);
  int32_t (*integralAccumulator)(uint8_t loop);
  void (*setIntegralAccumulator)(uint8_t loop, int32_t value);

  // Feedback sensors read by the control and status frames: the selected
  // sensor and the loop 1 sensor (bit 0 of `flags`, when given, set after a
  // read of an absent remote sensor), the quadrature velocity measurement, and
  // a remote sensor's frame (sensor 0 or 1, the 8 payload bytes) to decode.
  int32_t (*selectedSensorPosition)(uint32_t* flags);
  int32_t (*selectedSensorVelocity)(uint32_t* flags);
  int32_t (*auxSensorPosition)(uint32_t* flags);
  int32_t (*auxSensorVelocity)(uint32_t* flags);
  int32_t (*quadVelocity)();
  void (*remoteSensorFrame)(uint8_t sensor, const uint8_t* payload);

  // Control loops and bridge: one evaluation of the control mode (non-zero
  // when it read an absent remote sensor), the final output step, the bridge
  // command, the Glidara generator (its reset, the start of a move to the
  // targets of a control frame, its outputs: position / 16, velocity / 16 and
  // the loop 1 reference), whether the current limiter is limiting, the bus
  // and current measurements, the LED pattern, and the re-initialisation of
  // the measurement filters by the status-table reset.
  int (*controlStep)(uint16_t ms);
  void (*applyOutput)(int16_t output);
  void (*commandBridge)(int16_t output);
  void (*glidaraReset)();
  void (*glidaraStart)(int32_t demand0, int32_t demand1, bool dual);
  void (*glidaraOutputs)(int32_t* position, int32_t* velocity, int32_t* loop1Reference);
  bool (*currentLimiting)();
  void (*measureBusAndCurrent)();
  void (*selectLedPattern)();
  void (*resetMeasurements)();

  // Output stage: the settings of an accepted control frame, an immediate
  // demand, and the neutral output (clearing the request with 1).
  void (*configureOutputStage)(uint16_t overrideLimits, uint16_t ramp, uint16_t neutralMode,
                               uint16_t overrideSoftLimits, uint8_t currentLimit);
  void (*setDemandDirect)(int16_t demand);
  void (*neutralOutput)(uint8_t clearRequest);

  // Trajectory buffer: a received point (index 0 primary, 1 auxiliary), the
  // profile command of a control frame (0 stop, 1 start, 2 release the hold),
  // the 4-byte buffer status and the active point's 8-byte report; for the
  // trajectory executor, the advance to the next point (or pair) and the
  // interpolation of the active one (n = 2 for a pair).
  void (*trajectoryPoint)(const uint8_t* point, uint8_t index);
  void (*motionProfileCommand)(uint8_t command);
  void (*buildTrajectoryStatus)(uint8_t* payload);
  void (*fillActivePointStatus)(uint8_t* record, uint8_t index);
  void (*advanceTrajectoryPoint)();
  void (*interpolateTrajectory)(uint8_t n);

  // Diagnostic services and id management: the loop-status layout (1 the
  // wide one), whether the special mode is on, and whether the plug-in-wide
  // calibration set the boot took is valid.
  uint8_t (*loopStatusFormat)();
  bool (*specialModeActive)();
  bool (*calibrationValid)();
};

// What the firmware runs today.
extern const LegacyFirmwareHooks kLegacyFirmwareHooks;
// The entries the firmware calls.
const LegacyFirmwareHooks& LegacyHooks();

}  // namespace qorv::tarvane::simulators::legacy
