// The records a device's firmware keeps in its flash pages, and the device
// record on the plug-in's settings page (its description's settingsPage), with
// the device number and the two user blocks. Records are read through a
// scratch area of the instance. A record starts with the magic 0x1603 (bytes
// 0-1) and its payload length L (bytes 4-5), its payload follows from byte 6,
// and its first L + 6 bytes sum to 0 in 16-bit little-endian words (the check
// word is bytes 2-3).
#pragma once

#include <cstddef>
#include <cstdint>

#include "simulators/host/sim_device.hpp"

namespace qorv::tarvane::simulators {

// Flash records are read into the first 1536 bytes of a 2048-byte page.
inline constexpr size_t kScratchBytes = 1536;
inline constexpr size_t kDeviceRecordBytes = 286;
inline constexpr uint16_t kFlashRecordMagic = 0x1603;
inline constexpr uint16_t kFlashRecordMaxLength = 3066;
// The device record's payload length; a shorter record read counts as absent.
inline constexpr uint16_t kDeviceRecordPayload = 280;
// Device numbers run from 0 to 62.
inline constexpr uint16_t kDeviceNumberLimit = 63;

// The shape of a device record: its size in bytes, the payload length it is
// sealed with (bytes - 6), the least payload length a load takes, and the byte
// of its 16-bit device number. Devices whose record is not the motor's give
// their own.
struct DeviceRecordShape {
  uint16_t bytes;
  uint16_t payload;
  uint16_t minPayload;
  uint16_t numberAt;
};
inline constexpr DeviceRecordShape kDeviceRecordShape = {kDeviceRecordBytes, kDeviceRecordPayload,
                                                         kDeviceRecordPayload, 6};

// The two user blocks in the device record: each a 16-bit little-endian length
// followed by up to 128 bytes.
inline constexpr uint16_t kUserBlockBytes = 128;
inline constexpr size_t kUserBlockOffsets[2] = {8, 8 + 2 + kUserBlockBytes};
static_assert(kUserBlockOffsets[1] + 2 + kUserBlockBytes <= kDeviceRecordBytes, "both blocks lie in the device record");

struct FlashRecordArea {
  uint8_t deviceRecord[kDeviceRecordBytes];  // the device number is its word at byte 6
  uint8_t scratch[kScratchBytes];
};

// The two's complement of the sum of the image's 16-bit little-endian words
// (bytes / 2 of them), modulo 65536: 0 for an intact record.
uint16_t Firmware_Checksum16(const uint8_t* image, size_t bytes);
// The payload length of an intact record in the scratch area: the magic
// matches, L is even and at most 3066, the record lies within the scratch area
// (L + 6 <= 1536), and its words sum to 0; otherwise -1.
int Firmware_FlashRecordLength(const uint8_t scratch[kScratchBytes]);
// Reads a page of the current instance and keeps its first 1536 bytes in the
// scratch area; all zero when the read fails.
void Firmware_ReadFlashPage(uint32_t address, uint8_t scratch[kScratchBytes]);

// The payload length of an intact device record of `shape` in the scratch area
// (as Firmware_FlashRecordLength, and at least the shape's least payload);
// otherwise -1.
int Firmware_DeviceRecordLength(const uint8_t scratch[kScratchBytes], const DeviceRecordShape& shape);
// Fills a device record of `shape` from the scratch area: its first
// min(L + 6, bytes) bytes and zeros after them when it holds an intact record
// of payload L, all zero otherwise.
void Firmware_TakeDeviceRecord(const uint8_t scratch[kScratchBytes], const DeviceRecordShape& shape,
                               uint8_t* record);
// The device number of a record of `shape`: its number, or 0 (written back into
// the record) when that is 63 or more.
uint16_t Firmware_DeviceRecordNumber(uint8_t* record, const DeviceRecordShape& shape);
// Loads the device record of the current instance from the settings page (all
// zero when it is absent, not intact or shorter than 280 bytes of payload) and
// sets its device number: the record's, or 0 (written back into the record)
// when that is 63 or more.
void Firmware_LoadDeviceRecord(SimDeviceCore& instance, FlashRecordArea& flash);
// Writes the settings page of the current instance: with a source, a
// 2048-byte page of the source's first 1536 bytes and 512 zero bytes, which
// replaces the old page at once; without, the page is emptied. 0, or -1 with
// the old page left as it was.
int Firmware_WriteSettingsPage(const uint8_t* source);
// Gives a device record of `shape` its header (magic, the shape's payload
// length) and the check word that makes its bytes sum to 0.
void Firmware_SealDeviceRecord(uint8_t* record, const DeviceRecordShape& shape = kDeviceRecordShape);
// Gives the device record its header and checksum and writes it, with the user
// blocks, to the settings page: 0, or -1 when the page was not written.
int Firmware_StoreDeviceRecord(FlashRecordArea& flash);

}  // namespace qorv::tarvane::simulators
