#include "simulators/sensors/sensor_supply.hpp"

namespace qorv::tarvane::simulators {
namespace {

// Supply voltages (1/256 V) at and beyond which the code is 0 or 255.
constexpr uint16_t kSupplyCodeZero = 1011;
constexpr uint16_t kSupplyCodeFull = 7565;

}  // namespace

uint8_t Firmware_SupplyVoltageCode(uint16_t voltage) {
  if (voltage <= kSupplyCodeZero) return 0;
  if (voltage >= kSupplyCodeFull) return 255;
  return static_cast<uint8_t>(((((uint32_t{voltage} * 5) >> 6) + 1) >> 1) - 40);
}

}  // namespace qorv::tarvane::simulators
