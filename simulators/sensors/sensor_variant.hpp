// The per-device values of the sensor firmware, chosen by the variant's build
// definition (one static library per sensor): the device name that starts its
// flash file names, its model code (whose low byte is the device type in
// status frame ids), ring sizes, status table capacity, settings page and the
// layout of its two persistent records in the extension flash image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "simulators/firmware/flash_store.hpp"

namespace qorv::tarvane::simulators {

// A two-copy record in the extension flash image.
using SensorRecordLayout = FlashStoreLayout;

struct SensorVariant {
  std::string_view deviceName;
  uint32_t modelCode;
  int32_t ringRecords;  // both rings
  int32_t statusCapacity;
  uint32_t settingsPage;
  size_t instanceBytes;  // 0: as large as the instance record and its rings need
  SensorRecordLayout config;
  SensorRecordLayout fault;
  bool answersListenIds;  // GetListenIds answers 0 with no id; otherwise not supported
  bool acceptsIds;        // GetAcceptedIds answers its table; otherwise not supported
};

inline constexpr SensorRecordLayout kSensorConfigRecord = {0xB0, 176, {0, 176}};
inline constexpr SensorRecordLayout kSensorFaultRecord = {0xB0, 80, {352, 432}};
inline constexpr uint32_t kSensorRecordMaxBytes = 336;
inline constexpr uint32_t kSensorFaultRecordBytes = 80;

#if defined(TARVANE_SIM_SENSOR_AUKLIN2)
inline constexpr SensorVariant kSensor = {
    "Auklin 2", 0x315, 1000, 45, 0x29800, 72448, {0xC0, 336, {0, 336}}, {0xB0, 80, {672, 752}}, false, true};
#elif defined(TARVANE_SIM_SENSOR_PINNIX)
inline constexpr SensorVariant kSensor = {
    "Pinnix", 0x60B, 50, 34, 0x29800, 11616, kSensorConfigRecord, kSensorFaultRecord, true, false};
#elif defined(TARVANE_SIM_SENSOR_LUMETRA)
inline constexpr SensorVariant kSensor = {
    "Lumetra", 0x50A, 50, 34, 0x13800, 11616, kSensorConfigRecord, kSensorFaultRecord, true, false};
#elif defined(TARVANE_SIM_SENSOR_ENCORIX)
inline constexpr SensorVariant kSensor = {
    "Encorix vers. H", 0x105, 50, 34, 0x13800, 11616, kSensorConfigRecord, kSensorFaultRecord, true, false};
#else
#error "a sensor variant definition names the device"
#endif

static_assert(kSensor.config.bytes <= kSensorRecordMaxBytes && kSensor.fault.bytes <= kSensorFaultRecordBytes);
static_assert(kSensor.config.bytes % 16 == 0 && kSensor.fault.bytes % 16 == 0);
// The config record of this sensor, as its instance keeps it.
inline constexpr uint32_t kSensorConfigRecordBytes = kSensor.config.bytes;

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
