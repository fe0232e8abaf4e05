// Stand-ins for the firmware's initialisation, state machine, millisecond
// counters, ISO 15765 channel set-up and accepted-id table, until the firmware
// core replaces them. Firmware_Init stores the identity, clears the state
// block, sets the boot time reference and pumps with 1 and then 6; each state
// step advances the state by one up to the running state 9.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct FirmwareBootStub {
  // Test switch: the state steps leave the state below the running state.
  bool holdBelowRunning;
  // Firmware_CountMs calls since the process started (any n).
  uint32_t countMsCalls;
};
extern FirmwareBootStub g_firmwareBootStub;

}  // namespace qorv::tarvane::simulators
