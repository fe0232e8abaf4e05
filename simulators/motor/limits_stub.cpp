/*
 * Keeps one shared profile flag word, initially zero, which callers modify in place.
 */
#include "simulators/motor/limits_stub.hpp"

namespace qorv::tarvane::simulators {

FirmwareLimitsStub g_firmwareLimitsStub{};

uint32_t& Firmware_ProfileFlags() { return g_firmwareLimitsStub.profileFlags; }

}  // namespace qorv::tarvane::simulators
