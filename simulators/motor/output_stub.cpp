/*
 * Serves the differential output from one shared global, zero until code writes it.
 */
#include "simulators/motor/output_stub.hpp"

namespace qorv::tarvane::simulators {

FirmwareOutputStub g_firmwareOutputStub{};

int32_t Firmware_DifferentialOutput() { return g_firmwareOutputStub.differentialOutput; }

}  // namespace qorv::tarvane::simulators
