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

// The raw position (1/4096 sensor rotation), velocity (1/512 per second) and
// acceleration of the selected feedback source; 0 for a source this firmware
// does not have. The own sensor's position (source 0) carries the position offset.
int32_t Firmware_FeedbackPosition();
int32_t Firmware_FeedbackVelocity();
int32_t Firmware_FeedbackAcceleration();

// Fills the snapshot from the selected source, scaled to the mechanism by the
// main pass's inverse-ratio cache; returns the source kind. A source that does
// not exist clears the position and velocity flags and nothing else.
uint32_t Firmware_TakeFeedbackSnapshot(FeedbackSnapshot& snapshot);

// Sets the mechanism position (rotations) of the selected source: the own
// sensor through the position offset, the Quellis quadrature and pulse-width
// sensors through their counts; the synchronised and remote sources are left
// alone. `event` becomes the position-set event when a position was set.
// Returns 0.
int Firmware_SetPosition(float rotations, uint32_t event);

}  // namespace qorv::tarvane::simulators
