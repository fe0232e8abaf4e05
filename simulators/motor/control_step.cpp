#include "simulators/motor/control_step.hpp"

namespace qorv::tarvane::simulators {

uint32_t Firmware_ControlLoopClass(uint32_t kind) {
  if (kind <= 3 || kind == 7 || kind == 11 || kind == 15 || kind == 19 || (kind >= 23 && kind <= 27) || kind > 37) {
    return kLoopClassNone;
  }
  if (kind == 5 || kind == 9 || kind == 13 || kind == 17 || kind == 21 || (kind >= 28 && kind <= 32)) {
    return kLoopClassVelocity;
  }
  return kLoopClassPosition;
}

uint32_t Firmware_ControlOutputType(uint32_t kind) {
  if ((kind >= 3 && kind <= 10) || kind == 24 || kind == 28 || kind == 29 || kind == 33 || kind == 34) {
    return kOutputTypeDuty;
  }
  if ((kind >= 11 && kind <= 18) || kind == 30 || kind == 31 || kind == 35 || kind == 36) return kOutputTypeVoltage;
  if ((kind >= 19 && kind <= 22) || kind == 32 || kind == 37) return kOutputTypeTorque;
  return kOutputTypeNone;
}

}  // namespace qorv::tarvane::simulators
