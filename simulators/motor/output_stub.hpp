// Stand-ins for what the output stages and the output state machine call in
// firmware areas that are not here yet: the differential output of the control
// step. It reads the plug-in-wide test switch; an area that arrives declares its routine in its
// own header and deletes its stand-in here.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct FirmwareOutputStub {
  int32_t differentialOutput;
};
extern FirmwareOutputStub g_firmwareOutputStub;

// Control step: the differential loop's output (duty × 16384, or voltage or
// current × 100).
int32_t Firmware_DifferentialOutput();

}  // namespace qorv::tarvane::simulators
