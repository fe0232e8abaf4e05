// The config services of a device: read all configs (0xC3), write configs
// (0xC4) and the command service (0xC5: clear sticky faults, factory default,
// read or replace the configuration, status-frame periods, a snapshot of all
// signals). Configs and values travel as a config block: the 32-bit
// little-endian header 13, then 6-byte elements (16-bit id, 32-bit value).
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// The first byte of a config block.
inline constexpr uint8_t kConfigBlockHeader = 13;

// Writes the block of every config of the readout list into `buffer`, as many
// elements as fit in `room`; its length. Nothing (0) with room below 10.
uint16_t Firmware_ReadConfigBlock(uint8_t* buffer, uint16_t room);
// Applies the whole elements of a block (after zeroing the configuration when
// `resetFirst`): 0, -17 for a block that does not start with 13, else the first
// non-zero result of an element. A failing element does not stop the others.
int Firmware_ApplyConfigBlock(const uint8_t* block, uint16_t length, bool resetFirst);
// Runs a command-service request (0xC5, sub-command, payload) and writes the
// reply data, at most `room` bytes: 0 and the data's length in `dataLength`,
// or a negative-reply code.
uint8_t Firmware_CommandService(const uint8_t* request, uint16_t requestLength, uint8_t* data, uint16_t room,
                                uint16_t& dataLength);

}  // namespace qorv::tarvane::simulators
