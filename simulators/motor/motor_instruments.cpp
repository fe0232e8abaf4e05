// The motor firmware's instrument in a plug-in: the simulated flash's reader.
#include "simulators/motor/motor_instruments.hpp"

#include "simulators/host/sim_flash.hpp"

namespace qorv::tarvane::simulators {

[[gnu::weak]] int Firmware_ReadExt16(int index, uint8_t out[16]) { return SimFlash_ReadExt16(index, out); }

}  // namespace qorv::tarvane::simulators
