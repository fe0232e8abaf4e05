// Stand-in until the analog sampling is here.
#include "simulators/motor/analog_sampling.hpp"

namespace qorv::tarvane::simulators {

void Firmware_InitAnalogSampling() {}

}  // namespace qorv::tarvane::simulators
