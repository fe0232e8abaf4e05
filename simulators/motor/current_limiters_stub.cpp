// Stand-in until the current limiters are here.
#include "simulators/motor/current_limiters.hpp"

namespace qorv::tarvane::simulators {

void Firmware_InitCurrentLimiters() {}

}  // namespace qorv::tarvane::simulators
