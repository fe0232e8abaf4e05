#include "simulators/motor/limits_stub.hpp"

namespace qorv::tarvane::simulators {

FirmwareLimitsStub g_firmwareLimitsStub{};

uint32_t& Firmware_ProfileFlags() { return g_firmwareLimitsStub.profileFlags; }

uint32_t Firmware_BackEmfDutyWord() { return g_firmwareLimitsStub.backEmfWord; }

}  // namespace qorv::tarvane::simulators
