// The per-device values of the sensor firmware, chosen by the variant's build
// definition (one static library per sensor): the device name that starts its
// flash file names, its model code (whose low byte is the device type in
// status frame ids), ring sizes, status table capacity, settings page, the
// layout of its two persistent records in the extension flash image and that
// of its settings record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "simulators/firmware/flash_records.hpp"
#include "simulators/firmware/flash_store.hpp"
#if defined(TARVANE_SIM_SENSOR_AUKLIN2)
#include "simulators/sensors/auklin2/auklin2_records.hpp"
#endif

namespace qorv::tarvane::simulators {

// A two-copy record in the extension flash image.
using SensorRecordLayout = FlashStoreLayout;

// The settings record on the settings page: its shape (size, payload length,
// least payload length a load takes, device number), the byte offsets of its
// two text buffers (a 16-bit length and 128 bytes each), and the page read in
// place of the settings page when that holds no intact record (0: none).
struct SensorSettingsLayout {
  DeviceRecordShape record;
  uint16_t textAt[2];
  uint32_t fallbackPage;
};

struct SensorVariant {
  std::string_view deviceName;
  uint32_t modelCode;
  int32_t ringRecords;  // both rings
  int32_t statusCapacity;
  uint32_t settingsPage;
  size_t instanceBytes;  // 0: as large as the instance record and its rings need
  SensorRecordLayout config;
  SensorRecordLayout fault;
  SensorSettingsLayout settings;
  bool answersListenIds;  // GetListenIds answers 0 with no id; otherwise not supported
  bool acceptsIds;        // GetAcceptedIds answers its table; otherwise not supported
  // The uptime seconds are kept in the fault record (saved with it, read back
  // by the next process) rather than counted afresh in each process.
  bool uptimeInFaultRecord;
};

inline constexpr SensorRecordLayout kSensorConfigRecord = {0xB0, 176, {0, 176}};
inline constexpr SensorRecordLayout kSensorFaultRecord = {0xB0, 80, {352, 432}};
inline constexpr SensorSettingsLayout kSensorSettingsRecord = {{286, 280, 280, 6}, {26, 156}, 0};
inline constexpr uint32_t kSensorRecordMaxBytes = 336;
inline constexpr uint32_t kSensorFaultRecordBytes = 80;

#if defined(TARVANE_SIM_SENSOR_AUKLIN2)
inline constexpr SensorVariant kSensor = {
    "Auklin 2", 0x315, 1000, 45, 0x29800, 72704, kAuklin2ConfigRecord, kAuklin2FaultRecord,
    {kAuklin2SettingsShape, {kAuklin2TextBufferAt[0], kAuklin2TextBufferAt[1]}, kAuklin2SettingsFallbackPage}, false,
    true, true};
#elif defined(TARVANE_SIM_SENSOR_PINNIX)
inline constexpr SensorVariant kSensor = {
    "Pinnix", 0x60B, 50, 34, 0x29800, 11616,
    kSensorConfigRecord, kSensorFaultRecord, kSensorSettingsRecord, true, false, false};
#elif defined(TARVANE_SIM_SENSOR_LUMETRA)
inline constexpr SensorVariant kSensor = {
    "Lumetra", 0x50A, 50, 34, 0x13800, 11616,
    kSensorConfigRecord, kSensorFaultRecord, kSensorSettingsRecord, true, false, false};
#elif defined(TARVANE_SIM_SENSOR_ENCORIX)
inline constexpr SensorVariant kSensor = {
    "Encorix vers. H", 0x105, 50, 34, 0x13800, 11616,
    kSensorConfigRecord, kSensorFaultRecord, kSensorSettingsRecord, true, false, false};
#else
#error "a sensor variant definition names the device"
#endif

static_assert(kSensor.config.bytes <= kSensorRecordMaxBytes && kSensor.fault.bytes <= kSensorFaultRecordBytes);
static_assert(kSensor.config.bytes % 16 == 0 && kSensor.fault.bytes % 16 == 0);
// The config record of this sensor, as its instance keeps it.
inline constexpr uint32_t kSensorConfigRecordBytes = kSensor.config.bytes;

// The settings record of this sensor: sealed with its whole size, read from
// the head of a page image, its device number and buffers inside it.
inline constexpr DeviceRecordShape kSensorSettingsShape = kSensor.settings.record;
inline constexpr size_t kSensorSettingsBytes = kSensorSettingsShape.bytes;
static_assert(kSensorSettingsShape.payload + 6u == kSensorSettingsBytes && kSensorSettingsBytes <= kScratchBytes);
static_assert(kSensorSettingsShape.minPayload <= kSensorSettingsShape.payload &&
              kSensorSettingsShape.numberAt + 2u <= kSensorSettingsBytes);

// The status frames that follow the device clock from firmware init: due on
// the multiples of their period.
#if defined(TARVANE_SIM_SENSOR_AUKLIN2)
inline constexpr uint32_t kSensorAlignedKeys[] = {72, 76};
#elif defined(TARVANE_SIM_SENSOR_PINNIX)
inline constexpr uint32_t kSensorAlignedKeys[] = {260};
#elif defined(TARVANE_SIM_SENSOR_LUMETRA)
inline constexpr uint32_t kSensorAlignedKeys[] = {227};
#else
inline constexpr uint32_t kSensorAlignedKeys[] = {71, 75};
#endif

// The device type in status frame ids.
inline constexpr uint32_t kSensorDeviceType = kSensor.modelCode & 0xFF;

}  // namespace qorv::tarvane::simulators
