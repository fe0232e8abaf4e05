// The analog sampling and supply supervision of a device: raw and averaged
// readings of the eight channels, phase currents, the supply voltage and
// temperatures, the applied bridge state (which the output state machine, the
// motor model and the status frames read), the trapezoidal commutation state
// and the supply supervision block. The slow-channel rotation is plug-in-wide.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct AnalogSampling {
  // Each the average of its ring of converted values.
  int16_t supplyVoltage;         // mV
  int16_t processorTemperature;  // 0.01 °C
  int16_t ancillaryTemperature;  // 0.01 °C
  // The bridge state in effect, coded as the requested bridge modes.
  int32_t appliedBridgeState;
};

// Sets up the analog sampling and the supply supervision of the current instance.
void Firmware_InitAnalogSampling();

}  // namespace qorv::tarvane::simulators
