// Where the Auklin2 keeps what it remembers between processes: its config
// record (336 bytes, tag 0xC) and fault record (80 bytes, tag 0xB), each twice
// in the extension flash image, and its 600-byte settings record on the
// settings page, whose text buffers lie at 76 and 206 and which is read from
// a second page when the settings page holds no intact record. The sensor
// variant record takes these values for the Auklin2.
#pragma once

#include <cstdint>

#include "simulators/firmware/flash_records.hpp"
#include "simulators/firmware/flash_store.hpp"

namespace qorv::tarvane::simulators {

inline constexpr FlashStoreLayout kAuklin2ConfigRecord = {0xC0, 336, {0, 336}};
inline constexpr FlashStoreLayout kAuklin2FaultRecord = {0xB0, 80, {672, 752}};

// The settings record: sealed with payload 594, loaded with payload 336 or
// more; the device number at byte 72.
inline constexpr DeviceRecordShape kAuklin2SettingsShape = {600, 594, 336, 72};
// Each text buffer: its 16-bit length, then up to 128 bytes.
inline constexpr uint16_t kAuklin2TextBufferAt[2] = {76, 206};
// Read in place of the settings page when that holds no intact record.
inline constexpr uint32_t kAuklin2SettingsFallbackPage = 0x2A000;

}  // namespace qorv::tarvane::simulators
