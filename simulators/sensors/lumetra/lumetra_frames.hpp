// The Lumetra's own status frames: their keys and the segments they carry.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// Frame keys.
inline constexpr uint32_t kLumetraCombinedFrame = 227;  // the three segments, 32 bytes, on the device clock
inline constexpr uint32_t kLumetraDistanceFrame = 224;
inline constexpr uint32_t kLumetraStatisticsFrame = 225;
inline constexpr uint32_t kLumetraFieldOfViewFrame = 226;

// The distance segment (8 bytes): byte 0 the supply-voltage code of the
// filtered supply, bytes 1-2 the distance (mm), bytes 3-4 its measurement
// time (ms), bytes 5-6 the signal strength, byte 7 bit 0 the proximity test.
void Lumetra_DistanceSegment(uint8_t* data);
// The statistics segment: bytes 2-3 the standard-deviation code.
void Lumetra_StatisticsSegment(uint8_t* data);
// The field-of-view segment: bytes 2-5 the real centres and ranges x 8
// (taken as 8 bits), bytes 6-7 the centres in half SPADs.
void Lumetra_FieldOfViewSegment(uint8_t* data);

}  // namespace qorv::tarvane::simulators
