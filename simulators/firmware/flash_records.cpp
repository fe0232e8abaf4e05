/*
 * Checks, loads, seals and stores the checksummed records of a flash page. A load goes from the
 * page into the scratch area, is validated there, and only then reaches the device record, which
 * is zeroed when validation fails. A store runs the other way: the record is sealed, padded to a
 * scratch area and written as a whole page.
 */
#include "simulators/firmware/flash_records.hpp"

#include <algorithm>
#include <cstring>

#include "simulators/firmware/frame_words.hpp"
#include "simulators/host/sim_firmware.hpp"
#include "simulators/host/sim_flash.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr size_t kRecordHeaderBytes = 6;
constexpr size_t kLengthOffset = 4;

}  // namespace

// Words 0x1603 and 0x0002 sum to 0x1605 and give 0xE9FB. An odd last byte is left out of the sum.
uint16_t Firmware_Checksum16(const uint8_t* image, size_t bytes) {
  uint16_t sum = 0;
  for (size_t i = 0; i + 1 < bytes; i += 2) sum = static_cast<uint16_t>(sum + ReadLe16(image, i));
  return static_cast<uint16_t>(-sum);
}

int Firmware_FlashRecordLength(const uint8_t scratch[kScratchBytes]) {
  if (ReadLe16(scratch, 0) != kFlashRecordMagic) return -1;
  const uint16_t length = ReadLe16(scratch, kLengthOffset);
  // The sum runs over whole words, so an odd length would leave its last byte unchecked.
  if (length % 2 != 0 || length > kFlashRecordMaxLength) return -1;
  // A longer record than the bytes read counts as absent: its checksum would
  // take bytes beyond the scratch area.
  if (length + kRecordHeaderBytes > kScratchBytes) return -1;
  if (Firmware_Checksum16(scratch, length + kRecordHeaderBytes) != 0) return -1;
  return length;
}

void Firmware_ReadFlashPage(uint32_t address, uint8_t scratch[kScratchBytes]) {
  uint8_t page[kFlashPageBytes];
  static_cast<void>(SimFlash_ReadPage(address, page));  // a page that is not read is all zero
  std::memcpy(scratch, page, kScratchBytes);
}

int Firmware_DeviceRecordLength(const uint8_t scratch[kScratchBytes], const DeviceRecordShape& shape) {
  const int length = Firmware_FlashRecordLength(scratch);
  // The minimum is promoted to int, so -1 stays below it even when the minimum is 0.
  return length >= shape.minPayload ? length : -1;
}

void Firmware_TakeDeviceRecord(const uint8_t scratch[kScratchBytes], const DeviceRecordShape& shape,
                               uint8_t* record) {
  std::memset(record, 0, shape.bytes);
  const int length = Firmware_DeviceRecordLength(scratch, shape);
  if (length >= 0) {
    // A payload of 400 spans 406 bytes, but only 286 fit the motor's record. The copied header
    // still says 400 until the record is sealed again.
    std::memcpy(record, scratch, std::min<size_t>(static_cast<size_t>(length) + kRecordHeaderBytes, shape.bytes));
  }
}

uint16_t Firmware_DeviceRecordNumber(uint8_t* record, const DeviceRecordShape& shape) {
  uint16_t number = ReadLe16(record, shape.numberAt);
  if (number >= kDeviceNumberLimit) {
    number = 0;
    // Changing the number makes the check word stale; sealing before a store recomputes it.
    WriteLe16(record + shape.numberAt, number);
  }
  return number;
}

void Firmware_LoadDeviceRecord(SimDeviceCore& instance, FlashRecordArea& flash) {
  Firmware_ReadFlashPage(kSimPlugin.settingsPage, flash.scratch);
  Firmware_TakeDeviceRecord(flash.scratch, kDeviceRecordShape, flash.deviceRecord);
  instance.deviceNumber = Firmware_DeviceRecordNumber(flash.deviceRecord, kDeviceRecordShape);
}

int Firmware_WriteSettingsPage(const uint8_t* source) {
  if (source == nullptr) return SimFlash_ClearPage();
  // The new page replaces the old one at once: erasing it first would lose the
  // old record when the write then fails.
  uint8_t page[kFlashPageBytes] = {};
  // The source must hold all 1536 bytes, whatever the size of the record in it.
  std::memcpy(page, source, kScratchBytes);
  return SimFlash_WritePage(page);
}

void Firmware_SealDeviceRecord(uint8_t* record, const DeviceRecordShape& shape) {
  WriteLe16(record, kFlashRecordMagic);
  // The check word lies inside the summed range, so it must be zero while the sum is taken. The
  // sum covers shape.bytes and a load sums payload + 6, so the two must agree, as 286 and 280 do.
  WriteLe16(record + 2, 0);
  WriteLe16(record + kLengthOffset, shape.payload);
  WriteLe16(record + 2, Firmware_Checksum16(record, shape.bytes));
}

int Firmware_StoreDeviceRecord(FlashRecordArea& flash) {
  uint8_t* const record = flash.deviceRecord;
  Firmware_SealDeviceRecord(record);
  // The page writer takes a whole scratch area.
  uint8_t page[kScratchBytes] = {};
  // The record is only 286 bytes long, so passing it directly would make the page writer read past
  // its end.
  std::memcpy(page, record, kDeviceRecordBytes);
  return Firmware_WriteSettingsPage(page);
}

}  // namespace qorv::tarvane::simulators
