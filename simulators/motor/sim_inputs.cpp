// The simulated inputs and model start values a device gets after its boot
// loop. Each firmware area that owns such a field resets it here, in the
// order: the sensor-input block, the main pass's two words, the peripheral
// chip sequencer, the gate driver set-up, the serial link buffers, the motor
// model's parameter and trace area.
#include "simulators/motor/firmware_entries.hpp"
#include "simulators/motor/chip_sequencers.hpp"
#include "simulators/motor/main_pass.hpp"
#include "simulators/motor/motor_model.hpp"
#include "simulators/motor/sensor_inputs.hpp"
#include "simulators/motor/serial_link.hpp"

namespace qorv::tarvane::simulators {

void Firmware_ResetSimulatedInputs() {
  Firmware_ResetSensorInputs();
  Firmware_ResetMainPassWords();
  Firmware_ResetRotorSensor();
  Firmware_GateDriverDefaults();
  SerialLink_Reset();
  Firmware_ResetMotorParameters();
}

}  // namespace qorv::tarvane::simulators
