// The Pinnix's configs: the body of its 176-byte config record
// (little-endian, offsets within the record) and the fields the device
// model reads from it. The config and signal ids themselves are served
// through the sensor_device.hpp functions. An all-zero record means: float
// detect, close when not floating, 4096 edges per rotation, no inversion,
// offsets 0 and discontinuity points at half a rotation.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// Byte offsets in the config record.
inline constexpr uint32_t kPinnixKeepByte = 4;        // bit 1 survives a factory default
inline constexpr uint32_t kPinnixFloatStates = 5;     // bits 0-1 S1, bits 2-3 S2
inline constexpr uint32_t kPinnixCustomParam0 = 10;   // int32
inline constexpr uint32_t kPinnixCustomParam1 = 14;   // int32
inline constexpr uint32_t kPinnixInputWord = 18;      // bits 0-3 S1 close, 4-7 S2 close, 8-27 edges per rotation
inline constexpr uint32_t kPinnixDirections = 22;     // bit 0 quadrature, bit 1 PWM1, bit 2 PWM2 inverted
inline constexpr uint32_t kPinnixFloat2867 = 24;      // float, 0..1
inline constexpr uint32_t kPinnixFloat2861 = 28;      // float, 0..1
inline constexpr uint32_t kPinnixFloat2865 = 32;      // float, 0..1
inline constexpr uint32_t kPinnixAbsoluteOffset = 36;  // int16 per PWM input (1/4096 rotation), PWM2 at +2
inline constexpr uint32_t kPinnixDiscontinuity = 40;   // int16 code per PWM input, PWM2 at +2

inline constexpr uint8_t kPinnixKeepBit = 0x02;
inline constexpr uint32_t kPinnixDefaultEdges = 4096;
inline constexpr uint32_t kPinnixMaxEdges = 0xFFFFF;  // what the 20-bit field holds

// Direction bits.
inline constexpr uint8_t kPinnixQuadratureInverted = 0x01;
inline constexpr uint8_t kPinnixPwmInverted[2] = {0x02, 0x04};

// Fields of the current instance's config record.
uint32_t Pinnix_CloseState(int input);
// The configured edges per rotation; 0 reads as 4096.
uint32_t Pinnix_EdgesPerRotation();
bool Pinnix_Inverted(uint8_t directionBit);
int16_t Pinnix_AbsoluteOffset(int pwm);
int16_t Pinnix_DiscontinuityCode(int pwm);

}  // namespace qorv::tarvane::simulators
