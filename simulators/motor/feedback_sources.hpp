// The feedback sources of a device: the main loop's feedback snapshot, the
// position offset and the position-set event.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// Bits of FeedbackSnapshot::flags.
inline constexpr uint32_t kFeedbackPositionValid = 0x1;
inline constexpr uint32_t kFeedbackVelocityValid = 0x2;
inline constexpr uint32_t kFeedbackAccelerationValid = 0x4;

// What the loops, the profile generators and the soft limits see of the
// mechanism in one step (the differential snapshot has the same layout).
struct FeedbackSnapshot {
  int32_t position;      // 1/4096 mechanism rotation
  int32_t velocity;      // 1/512 mechanism rotation per second
  int32_t acceleration;
  float positionRotations;
  float velocityRps;      // rotations per second
  float accelerationRps2; // rotations per second squared
  uint16_t sampleTime;    // 5.12 µs units
  uint32_t flags;
};

struct FeedbackSources {
  int32_t positionOffset;     // 1/4096 rotation, added to the own-sensor position
  uint32_t positionSetEvent;  // consumed by the control step
  FeedbackSnapshot snapshot;  // the main loop's
};

}  // namespace qorv::tarvane::simulators
