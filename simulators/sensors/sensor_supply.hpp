// The one-byte supply-voltage code that the sensors measuring their supply
// report in their status frames and signals.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// The code of a supply voltage in 1/256 V: tenths of a volt above 4 V,
// 0 at or below 1011 (3.95 V) and 255 from 7565 (29.55 V) on.
uint8_t Firmware_SupplyVoltageCode(uint16_t voltage);

}  // namespace qorv::tarvane::simulators
