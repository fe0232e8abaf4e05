// Stand-in for the firmware's main pass until it is here: it only exchanges
// frames (pump with 0, and with 0x10 when time has elapsed).
#include "simulators/host/sim_firmware.hpp"
#include "simulators/host/sim_frame_pump.hpp"

namespace qorv::tarvane::simulators {

int Firmware_MainTick(uint16_t n) {
  SimHost_Pump(0);
  if (n != 0) SimHost_Pump(kPumpCountPass);
  return 0;
}

}  // namespace qorv::tarvane::simulators
