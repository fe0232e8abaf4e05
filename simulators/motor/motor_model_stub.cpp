// Stand-in until the status-value model is here.
#include "simulators/motor/motor_model.hpp"

namespace qorv::tarvane::simulators {

void Firmware_InitStatusValueFilters() {}

}  // namespace qorv::tarvane::simulators
