/*
 * Answers two queries for the status frames: one tests the loop's current control kind, the other
 * returns a settable global that starts at zero.
 */
#include "simulators/motor/status_inputs_stub.hpp"

#include "simulators/motor/control_step.hpp"
#include "simulators/motor/readout_stub.hpp"

namespace qorv::tarvane::simulators {

StatusInputsStub g_statusInputsStub{};

bool StatusIn_PositionLoop(ControlLoop loop) { return Firmware_ControlLoopClass(Firmware_LoopSignals(loop).kind) == 1; }
int32_t StatusIn_DiffTorqueCurrentWord() { return g_statusInputsStub.diffTorqueCurrentWord; }

}  // namespace qorv::tarvane::simulators
