// The feedback sensor readouts of a device: the differential feedback snapshot
// and what the readouts keep between passes.
#pragma once

namespace qorv::tarvane::simulators {

struct FeedbackReadouts {};

}  // namespace qorv::tarvane::simulators
