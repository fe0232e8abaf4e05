// What a sensor keeps between processes: the config record and the fault
// record, each stored twice in the extension flash image and written back 16
// bytes at a time when changed, and the settings record on its settings page.
// The boot state machine reads both copies of both records in 16-byte steps,
// loads them and then runs the stores.
#pragma once

#include <cstdint>

#include "simulators/firmware/flash_records.hpp"
#include "simulators/firmware/flash_store.hpp"
#include "simulators/firmware/ms_tick.hpp"
#include "simulators/host/sim_device.hpp"
#include "simulators/sensors/sensor_variant.hpp"

namespace qorv::tarvane::simulators {

// Boot states.
enum : int32_t {
  kSensorBootReadFault0 = 3,  // then fault copy 1, config copy 0, config copy 1
  kSensorBootLoad = 7,
  kSensorBootRestart = 10,
};

// The fault record: the low 40 bits of the sticky fault word at bytes 8-12,
// and, for a sensor that keeps its uptime there, the uptime seconds at 4-7.
inline constexpr uint32_t kStickyFaultOffset = 8;
inline constexpr uint32_t kFaultUptimeOffset = 4;

// The settings record, laid out as the sensor's variant says (its device
// number and two text buffers at their offsets). The page image it is loaded
// from and saved into is read for each load and each save and lives only for
// that call: the settings page, or the fallback page when the settings page
// holds no intact record and the sensor has one. A save keeps the image's
// bytes beyond the record, which are the bytes the last load or save left
// there.
struct SensorSettings {
  uint8_t deviceRecord[kSensorSettingsBytes];
};

struct SensorStorage {
  // state: the boot state (0 to 11), timerMs: its watchdog, blockIndex: the
  // read offset into the copy being read.
  FirmwareStateBlock boot;
  uint8_t configCopies[2][kSensorConfigRecordBytes];  // as read at boot
  uint8_t faultCopies[2][kSensorFaultRecordBytes];
  FlashStore config;
  FlashStore fault;
  uint8_t configRecord[kSensorConfigRecordBytes];  // the live records
  uint8_t faultRecord[kSensorFaultRecordBytes];
  uint8_t configStaging[kSensorConfigRecordBytes];
  uint8_t faultStaging[kSensorFaultRecordBytes];
  uint8_t configLoaded[kSensorConfigRecordBytes];
  uint8_t faultLoaded[kSensorFaultRecordBytes];
  uint16_t msSinceChunk;  // since the last chunk written to the image, either record
  SensorSettings settings;
  uint32_t uptimeSeconds;  // counted here unless the fault record keeps them
};

// A record in the middle of a write this long in write-error state has its
// write restarted.
inline constexpr uint16_t kSensorStoreErrorRestartMs = 500;

// One step of the boot state machine; in states 8 and 9 both stores first
// take one store step (config record first).
void Firmware_BootStep(SensorStorage& storage);
// The per-millisecond counters of the boot machine, the stores and the uptime.
void Firmware_StorageMsTick(SensorStorage& storage, uint16_t ms);
// The uptime in seconds (config 413): counted while running, saturating.
uint32_t Firmware_UptimeSeconds(const SensorStorage& storage);
// Asks for a record to be written back.
inline void Firmware_MarkDirty(FlashStore& store) { store.saveRequest = 1; }

// Reads the page image and the settings record from it (all zero when the
// image holds no intact record), and the device number from the record: the
// record's, or 0 (written back into the record) when that is 63 or more.
void Firmware_LoadSettings(SimDeviceCore& instance, SensorStorage& storage);
// Seals the settings record and writes it, in the page image, as the
// settings page: 0, or -1 with the old page left as it was.
int Firmware_SaveSettings(SensorStorage& storage);

}  // namespace qorv::tarvane::simulators
