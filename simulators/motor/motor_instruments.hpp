// The motor firmware's instrument: the reader of the extension blocks, a plain
// call. The plug-in's own definition (in motor_instruments.cpp) is weak and
// reads the simulated flash; a program linked with the firmware's objects may
// give a strong one of its own. It is hidden, so a plug-in binds its call to
// its own definition and exports none.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// Reads the 16-byte extension block at `index` for the boot's state machine,
// as SimFlash_ReadExt16.
[[gnu::visibility("hidden")]] int Firmware_ReadExt16(int index, uint8_t out[16]);

}  // namespace qorv::tarvane::simulators
