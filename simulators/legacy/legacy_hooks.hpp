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
};

// What the firmware runs today.
extern const LegacyFirmwareHooks kLegacyFirmwareHooks;
// The entries the firmware calls.
const LegacyFirmwareHooks& LegacyHooks();

}  // namespace qorv::tarvane::simulators::legacy
