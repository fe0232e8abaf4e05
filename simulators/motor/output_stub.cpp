#include "simulators/motor/output_stub.hpp"

namespace qorv::tarvane::simulators {

FirmwareOutputStub g_firmwareOutputStub{};

int32_t Firmware_DifferentialOutput() { return g_firmwareOutputStub.differentialOutput; }

void Firmware_GateDriverDefaults() { ++g_firmwareOutputStub.gateDriverDefaults; }

void Firmware_StartGateDriverSequencer() { ++g_firmwareOutputStub.gateDriverStarts; }

}  // namespace qorv::tarvane::simulators
