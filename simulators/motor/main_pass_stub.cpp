// Stand-in for the firmware's main pass until it is here: it exchanges frames
// (pump with 0, and with 0x10 when time has elapsed), steps the firmware state
// machine and counts its milliseconds, so that a running device saves its
// configuration stores.
#include "simulators/host/sim_firmware.hpp"
#include "simulators/host/sim_frame_pump.hpp"
#include "simulators/motor/main_pass.hpp"

namespace qorv::tarvane::simulators {

int Firmware_MainTick(uint16_t n) {
  SimHost_Pump(0);
  Firmware_StateStep();
  if (n == 0) return 0;
  SimHost_Pump(kPumpCountPass);
  Firmware_CountMs(n);
  return 0;
}

void Firmware_AlignSnapshot() {}

}  // namespace qorv::tarvane::simulators
