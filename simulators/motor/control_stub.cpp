// Stand-ins for what the feedback snapshot reads of the synchronised Encorix
// source, which no firmware area keeps yet: never synchronised, no errors.
#include "simulators/motor/feedback_readouts.hpp"

namespace qorv::tarvane::simulators {

bool Firmware_SyncAchieved() { return false; }
uint32_t Firmware_SyncErrorCount() { return 0; }

}  // namespace qorv::tarvane::simulators
