// The Auklin2's own status frames: their keys and the payloads they carry.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// Frame keys.
inline constexpr uint32_t kAuklin2AllInOneFrame = 72;  // 64 bytes, on the device clock
inline constexpr uint32_t kAuklin2RatesFrame = 103;    // supply word and device rates, 16 bytes
inline constexpr uint32_t kAuklin2CompassFrame = 104;  // compass and magnetic fields, 24 bytes
inline constexpr uint32_t kAuklin2SupplyFrame = 98;    // the supply word, classic only
inline constexpr uint32_t kAuklin2FaultBitsFrame = 97;
inline constexpr uint32_t kAuklin2VersionBytesFrame = 285;
inline constexpr uint32_t kAuklin2SilentFrame = 284;

inline constexpr uint16_t kAuklin2AllInOneBytes = 64;
inline constexpr uint16_t kAuklin2RatesBytes = 16;
inline constexpr uint16_t kAuklin2CompassBytes = 24;

// The supply word: bits 0-15 the supply voltage x 2048, bits 16-23 the
// calibration state, bits 24-63 the device clock in 256 µs (1 for 0).
uint64_t Auklin2_SupplyWord();
// The payloads of the current instance (zeroed first).
void Auklin2_AllInOne(uint8_t* data);
void Auklin2_Rates(uint8_t* data);

}  // namespace qorv::tarvane::simulators
