// The motion-profile buffer: trajectory points streamed in control frames
// (api 5 for the primary stream, api 9 for the auxiliary one), kept in a ring
// of 100, made active one (or one pair) at a time and interpolated toward the
// next while the active one runs. Works on CurrentDevice.
//
// A point, 8 bytes: byte 0 bit 2 points come in pairs, bit 3 zero the sensor
// position when it becomes active, bits 4-5 reported, bits 6-7 its sequence
// number (1, 2, 3, 1, ...; 0 clears the buffer); byte 1 bits 0-6 the duration
// in ms added to the base trajectory period, bit 7 reported; byte 2 reported
// with the active point; bytes 3-4 the velocity (signed 16-bit, big-endian);
// bytes 5-7 the position (signed 24-bit, big-endian).
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators::legacy {

// The boot's reset: the buffer and its flags zeroed, no point active.
void ResetTrajectory();

// A received point of stream 0 (primary) or 1 (auxiliary): buffered when its
// sequence is the expected one and the ring has room, dropped otherwise.
void ReceiveTrajectoryPoint(const uint8_t* point, uint8_t index);

// Makes the next point (or pair) active, unless one is active; with too few
// buffered marks the buffer starved and underrun.
void AdvanceTrajectoryPoint();
// Interpolates the active point (n = 2: both points of a pair) linearly from
// its start toward the next buffered point by the elapsed part of its duration.
void InterpolateTrajectory(uint8_t n);

// The profile command of a control frame (0 off, 1 run, 2 hold): the profile
// mode reported; 0 also ends the active point.
void MotionProfileCommand(uint8_t command);

// The buffer status into the 32-bit word of `payload` (4 bytes, little-endian):
// only the bits it reports change.
void BuildTrajectoryStatus(uint8_t* payload);
// The active point of stream `index` into an 8-byte target record: bytes 0-2
// position, 3-4 velocity, 5 the point's byte 2, byte 7 bit 2 valid.
void FillActivePointStatus(uint8_t* record, uint8_t index);

}  // namespace qorv::tarvane::simulators::legacy
