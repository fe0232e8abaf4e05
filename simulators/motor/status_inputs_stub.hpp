// What the status frames read of firmware areas that are not here yet: the
// closed loop's position-loop flag, the first current-limiter pair, the
// differential torque-current word and the default physics block. Each reads a
// plug-in-wide test switch whose zero value is the start value of what it
// stands for.
#pragma once

#include <cstdint>

#include "simulators/motor/value_readout.hpp"

namespace qorv::tarvane::simulators {

// The first current-limiter pair as frames 216 and 217 report it.
struct LimiterPairReport {
  int32_t limitedOutput;  // 1/16384
  bool statorLimiting;
  int32_t statorRegulatorOutput;
  int32_t statorLimit;  // 0.01 A
  int32_t statorGain;   // k
  bool supplyLimiting;
  int32_t supplyGain;  // k
};

struct StatusInputsStub {
  LimiterPairReport limiterPair;
  int32_t diffTorqueCurrentWord;
  uint32_t physicsBlock[16];
};
extern StatusInputsStub g_statusInputsStub;

// Whether the loop's last input was that of a position loop (here: whether
// its control kind is of the position class).
bool StatusIn_PositionLoop(ControlLoop loop);
LimiterPairReport StatusIn_LimiterPair();
int32_t StatusIn_DiffTorqueCurrentWord();
// The sixteen words of the default physics block.
const uint32_t* StatusIn_PhysicsBlock();

}  // namespace qorv::tarvane::simulators
