// Stand-in for the physics names until they are here: no name is known.
#include "simulators/host/sim_firmware.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::simulators {

int Firmware_SetPhysicsInput(std::string_view, double) { return StatusCode::SimPhysicsTypeNotSupported; }

bool Firmware_GetPhysicsValue(std::string_view, double&) { return false; }

}  // namespace qorv::tarvane::simulators
