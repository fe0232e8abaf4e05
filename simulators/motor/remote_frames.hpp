// What a device keeps of the frames of other devices: the remote sample slots
// of its feedback and differential sources, the remote limit states, and the
// leader and tone block of the follower and music controls (the follower
// request sets the leader id and follower flags).
#pragma once

namespace qorv::tarvane::simulators {

struct RemoteFrameState {};

}  // namespace qorv::tarvane::simulators
