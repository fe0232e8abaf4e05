// The Pinnix's own status frames: their keys and the segments they carry.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// Frame keys.
inline constexpr uint32_t kPinnixCombinedFrame = 260;  // the four segments, 48 bytes, on the device clock
inline constexpr uint32_t kPinnixDigitalFrame = 233;
inline constexpr uint32_t kPinnixOutputFrame = 234;
inline constexpr uint32_t kPinnixPwm1Frame = 235;
inline constexpr uint32_t kPinnixPwm2Frame = 236;
inline constexpr uint32_t kPinnixQuadratureFrame = 259;

// The digital segment (8 bytes): byte 0 the input states (bits 0-1 S1, 2-3
// S2), overcurrent (bit 4) and closed flags (bit 5 S1, bit 6 S2); byte 2 the
// supply-voltage code; byte 3 the output current in 2 mA.
void Pinnix_DigitalSegment(uint8_t* data);
// A pulse-width segment: bits 0-26 the reported position, 27-45 the velocity
// (1/512 rotation per second), bit 46 a valid period, bits 48-63 the
// rise-to-rise time halved.
uint64_t Pinnix_PwmSegment(int pwm);
// The quadrature segment: bits 0-26 the position, 27-45 the velocity, bit 46 set.
uint64_t Pinnix_QuadratureSegment();
// The combined frame's 40-bit time stamp: the device clock in 256 µs, 1 for 0.
uint64_t Pinnix_CombinedStamp(uint64_t nowUs);

}  // namespace qorv::tarvane::simulators
