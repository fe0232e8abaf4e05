// What a device keeps of the frames of other devices: the remote sample slots
// of its feedback and differential sources, the remote limit states, and the
// leader and tone block of the follower and music controls (the follower
// request sets the leader id and follower flags).
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct RemoteFrameState {
  // Bits 0-1 direction mode, bit 2 following on, bit 3 use the second leader
  // frame pair, bit 4 received direction, bit 5 a leader frame was seen.
  uint32_t followerFlags;
};

}  // namespace qorv::tarvane::simulators
