#include "simulators/motor/status_inputs_stub.hpp"

#include "simulators/motor/config_image.hpp"
#include "simulators/motor/control_step.hpp"
#include "simulators/motor/readout_stub.hpp"

namespace qorv::tarvane::simulators {

StatusInputsStub g_statusInputsStub{};

uint32_t StatusIn_ProfileFlags() { return g_statusInputsStub.profileFlags; }
bool StatusIn_PositionLoop(ControlLoop loop) { return Firmware_ControlLoopClass(Firmware_LoopSignals(loop).kind) == 1; }
BackEmfReport StatusIn_BackEmf() { return g_statusInputsStub.backEmf; }
LimiterPairReport StatusIn_LimiterPair() { return g_statusInputsStub.limiterPair; }
int32_t StatusIn_LocalFeedbackAcceleration() { return g_statusInputsStub.feedbackAcceleration; }
int32_t StatusIn_DiffTorqueCurrentWord() { return g_statusInputsStub.diffTorqueCurrentWord; }
const uint32_t* StatusIn_PhysicsBlock() { return g_statusInputsStub.physicsBlock; }

float StatusIn_MotorKv() {
  switch (Config_MotorType()) {
    case 2:
      return 444.16666f;
    case 5:
      return 473.0f;
    case 6:
      return 916.6667f;
    case 7:
      return 565.3333f;
    default:
      return 615.9167f;
  }
}

}  // namespace qorv::tarvane::simulators
