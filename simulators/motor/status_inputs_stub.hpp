// What the status frames read of firmware areas that are not here yet: the
// closed loop's position-loop flag and the differential torque-current word.
// Each reads a plug-in-wide test switch whose zero value is the start value of
// what it stands for.
#pragma once

#include <cstdint>

#include "simulators/motor/value_readout.hpp"

namespace qorv::tarvane::simulators {

struct StatusInputsStub {
  int32_t diffTorqueCurrentWord;
};
extern StatusInputsStub g_statusInputsStub;

// Whether the loop's last input was that of a position loop (here: whether
// its control kind is of the position class).
bool StatusIn_PositionLoop(ControlLoop loop);
int32_t StatusIn_DiffTorqueCurrentWord();

}  // namespace qorv::tarvane::simulators
