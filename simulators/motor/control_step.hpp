// The control step of a device: the active request blocks, the profile flags,
// the effective control kinds, the last outputs per output type and the tone
// and differential bookkeeping.
#pragma once

namespace qorv::tarvane::simulators {

struct ControlStepState {};

}  // namespace qorv::tarvane::simulators
