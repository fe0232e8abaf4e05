// The motor firmware's instrument in a test program: linked with
// sim_motor_instruments.cpp, whose strong definition takes the place of the
// plug-in's, the boot reads its extension blocks with the reader a test set
// (the simulated flash's until one is set, and again after null is set).
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// Set it only while no plug-in call runs.
using FirmwareExtReadFn = int (*)(int index, uint8_t out[16]);
void Firmware_SetExtReadForTests(FirmwareExtReadFn read);

}  // namespace qorv::tarvane::simulators
