// Writes what a closed loop reports (its LoopSignals) into the records it is
// read from: the control step's kind and targets, the request's slot, the
// loop's state and output.
#pragma once

#include "simulators/motor/firmware_instance.hpp"
#include "simulators/motor/value_readout.hpp"

namespace qorv::tarvane::simulators::testing {

inline void SetLoopSignals(FirmwareInstance& fw, ControlLoop loop, const LoopSignals& s) {
  const bool primary = loop == ControlLoop::kPrimary;
  if (primary) {
    fw.control.effectiveKind = s.kind;
    fw.requests.active.primary.slot = static_cast<uint8_t>(s.slot);
  } else {
    fw.requests.active.differential.diffMode = s.kind;
    fw.requests.active.differential.diffSlot = static_cast<uint8_t>(s.slot);
  }
  ClosedLoopState& state = primary ? fw.closedLoops.mainState : fw.closedLoops.diffState;
  state.integral = s.integral;
  state.feedForwardTotal = s.feedForward;
  state.lastError = s.error;
  (primary ? fw.closedLoops.mainOutput : fw.closedLoops.diffOutput) = {s.proportional, s.derivative, s.output};
  (primary ? fw.control.mainTargets : fw.control.diffTargets) = {s.reference, s.referenceSlope};
}

}  // namespace qorv::tarvane::simulators::testing
