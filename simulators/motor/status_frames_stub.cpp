// Stand-in until the status frames are here: the schedule stays empty.
#include "simulators/motor/status_frames.hpp"

namespace qorv::tarvane::simulators {

void Firmware_BuildStatusSchedule() {}

}  // namespace qorv::tarvane::simulators
