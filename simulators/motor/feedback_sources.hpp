// The feedback sources of a device: the main loop's feedback snapshot, the
// position offset and the position-set event.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct FeedbackSources {
  int32_t positionOffset;     // 1/4096 rotation, added to the own-sensor position
  uint32_t positionSetEvent;  // consumed by the control step
};

}  // namespace qorv::tarvane::simulators
