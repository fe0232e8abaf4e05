#include "simulators/motor/sensor_calibration.hpp"

namespace qorv::tarvane::simulators {

SensorCalibration g_sensorCalibration{kDefaultSupplyScale};

}  // namespace qorv::tarvane::simulators
