// The strong definition of the motor firmware's instrument: the reader the
// test set (see sim_motor_instruments.hpp).
#include "tests/support/sim_motor_instruments.hpp"

#include "simulators/host/sim_flash.hpp"
#include "simulators/motor/motor_instruments.hpp"

namespace qorv::tarvane::simulators {
namespace {

FirmwareExtReadFn g_readExt16 = nullptr;

}  // namespace

void Firmware_SetExtReadForTests(FirmwareExtReadFn read) { g_readExt16 = read; }

int Firmware_ReadExt16(int index, uint8_t out[16]) {
  return g_readExt16 != nullptr ? g_readExt16(index, out) : SimFlash_ReadExt16(index, out);
}

}  // namespace qorv::tarvane::simulators
