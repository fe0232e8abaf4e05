// The two current-limiter pairs of a device (stator and supply sub-limiters,
// each with its limiter regulator) and the Quellis coast-and-brake block.
#pragma once

namespace qorv::tarvane::simulators {

struct CurrentLimiters {};

// Initialises both limiter pairs: every sub-limiter zeroed, then its regulator
// gains and its gain k set.
void Firmware_InitCurrentLimiters();

}  // namespace qorv::tarvane::simulators
