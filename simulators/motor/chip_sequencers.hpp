// The per-device peripheral chip sequencer: the gate driver's state, countdown,
// counters, read-back and write words and status ages. The rotor-sensor
// sequencer is plug-in-wide.
#pragma once

namespace qorv::tarvane::simulators {

struct GateDriverSequencer {};

}  // namespace qorv::tarvane::simulators
