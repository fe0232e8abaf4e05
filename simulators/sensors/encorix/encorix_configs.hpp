// The Encorix's configs: the body of its 176-byte config record
// (little-endian, offsets within the record) and the fields the device model
// reads from it. The config and signal ids themselves are served through the
// sensor_device.hpp functions. An all-zero record means: direction not
// inverted, magnet offset 0, discontinuity point at half a rotation, custom
// parameters 0.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// Byte offsets in the config record.
inline constexpr uint32_t kEncorixDirectionByte = 4;   // bit 1: the direction is inverted
inline constexpr uint32_t kEncorixMagnetOffset = 8;    // 16-bit word, bits 0-12 signed (1/4096 rotation)
inline constexpr uint32_t kEncorixCustomParam0 = 10;   // 32 bits, raw
inline constexpr uint32_t kEncorixCustomParam1 = 14;   // 32 bits, raw
inline constexpr uint32_t kEncorixConfig821 = 26;      // float
inline constexpr uint32_t kEncorixDiscontinuity = 30;  // 16-bit word, bits 0-12 signed

inline constexpr uint8_t kEncorixDirectionBit = 0x02;

// Fields of the current instance's config record.
bool Encorix_Inverted();
uint16_t Encorix_MagnetOffsetWord();
uint16_t Encorix_DiscontinuityWord();

}  // namespace qorv::tarvane::simulators
