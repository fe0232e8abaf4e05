// The feedback sources of a device: the main loop's feedback snapshot, the
// position offset and the position-set event.
#pragma once

namespace qorv::tarvane::simulators {

struct FeedbackSources {};

}  // namespace qorv::tarvane::simulators
