// The sensor's configs and commands: the config record block (format number
// 13 in a 4-byte header, then 6-byte records of a 16-bit id and a 32-bit value,
// little-endian) that the config readout and apply carry, the config values
// every sensor knows, and the command service's sub-commands.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

inline constexpr uint8_t kConfigBlockFormat = 13;
inline constexpr uint16_t kConfigBlockHeaderBytes = 4;
inline constexpr uint16_t kConfigRecordBytes = 6;

// Result codes of the config apply and the commands (also their negative-reply codes).
inline constexpr uint8_t kConfigBlockNotFormat13 = 0xEF;
inline constexpr uint8_t kCommandUnknown = 0x03;
inline constexpr uint8_t kCommandBadLength = 0xF6;
inline constexpr uint8_t kCommandBadRecords = 0xFA;

// The config readout of the current instance into `buffer`: the header and one
// record per id of the readout list that fits; 0 bytes when fewer than 10 fit.
uint16_t Firmware_ReadConfigRecords(uint8_t* buffer, uint16_t capacity);
// Applies a config record block (the factory default first with `reset`):
// 0, or the first non-zero result of a record; kConfigBlockNotFormat13 when
// the block does not start with 13 (nothing applied).
uint8_t Firmware_ApplyConfigRecords(const uint8_t* block, uint16_t length, bool reset);
// The command [0xC5, sub-command, ...] of `length` bytes: 0 with its output
// (at most `capacity` bytes) in `output`, or a result code.
uint8_t Firmware_Command(const uint8_t* request, uint16_t length, uint8_t* output, uint16_t& outputLength,
                         uint16_t capacity);
// A config or signal value of the current instance (0 for an id it does not know).
uint32_t Firmware_GetConfigValue(uint16_t id);
// Sets a config value: marks the config record dirty and gives 0.
uint8_t Firmware_SetConfigValue(uint16_t id, uint32_t value);
// The factory default: the config record cleared but for bit 1 of its byte 4;
// the record is marked dirty.
void Firmware_FactoryDefault();
// A status-period config value (key in bits 0-15, period in ms in bits
// 16-31) applied to the status table: 0, or kConfigUnknownFrame for a key the
// table does not hold.
inline constexpr uint8_t kConfigUnknownFrame = 0xEE;
uint8_t Firmware_SetStatusPeriodConfig(uint32_t value);

}  // namespace qorv::tarvane::simulators
