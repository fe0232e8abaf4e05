// The status frames every sensor sends alike and its status table: the
// version, fault, device-time, store-status, LED and constant frames, the
// rows that send nothing, and the table built from a device's rows at
// firmware init.
#pragma once

#include <cstdint>
#include <span>

#include "simulators/firmware/status_schedule.hpp"
#include "simulators/sensors/sensor_instance.hpp"

namespace qorv::tarvane::simulators {

// Frame keys of the common rows.
inline constexpr uint32_t kSensorNothingFrame = 2;  // sends nothing, switches itself off
inline constexpr uint32_t kSensorFaultFrame = 182;
inline constexpr uint32_t kSensorLedFrame = 181;
inline constexpr uint32_t kSensorStoreStatusFrame = 114;
inline constexpr uint32_t kSensorConstantFrame = 117;
inline constexpr uint32_t kSensorEmptyFrame = 119;
inline constexpr uint32_t kSensorTimeFrame = 118;

// Payload builders of the common frames.
uint16_t Firmware_VersionFrame(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry);
uint16_t Firmware_FaultWordsFrame(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry);
uint16_t Firmware_StoreStatusFrame(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry);
uint16_t Firmware_LedFrame(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry);
uint16_t Firmware_ConstantFrame(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry);
// Builds nothing; the first time it is due it also switches its row off.
uint16_t Firmware_NothingFrame(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry);
// Builds nothing.
uint16_t Firmware_EmptyFrame(FirmwareInstance* instance, uint8_t* data, StatusScheduleEntry* entry);

// A store's 4 status bytes: the save state (bits 0-6) with the store's flag
// bit 7, the time in write-error state and the time since the last completed
// save (10 ms units, at most 255); byte 3 is left as it is.
void Firmware_FlashStoreStatus(const FlashStore& store, uint8_t* out);

// The device's status rows, given by its device model (in the model's folder).
std::span<const StatusFrameRow> Firmware_StatusRows();

// Builds the status table of an instance from rows (as many as it holds) and
// puts the rows of the aligned keys on the device clock: due at the last
// multiple of their period.
void Firmware_BuildStatusTable(FirmwareInstance& fw, std::span<const StatusFrameRow> rows,
                               std::span<const uint32_t> alignedKeys);

}  // namespace qorv::tarvane::simulators
