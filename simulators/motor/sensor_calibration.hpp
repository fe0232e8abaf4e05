// The calibration values the firmware takes from its sensor calibration
// record, plug-in-wide like the record itself. Until a record is loaded they
// hold the values of the default record.
#pragma once

#include <cstdint>

#include "simulators/motor/motor_variant.hpp"

namespace qorv::tarvane::simulators {

// The default record's supply reference: this reading at 12020 mV.
inline constexpr uint32_t kDefaultSupplyReferenceMv = 12020;
inline constexpr uint32_t kDefaultSupplyReferenceReading = kDrakmor ? 1653 : 1358;
// The supply scale S of the default record: millivolts per reading × 128.
inline constexpr uint16_t kDefaultSupplyScale =
    static_cast<uint16_t>(kDefaultSupplyReferenceMv * 128 / kDefaultSupplyReferenceReading);
static_assert(kDefaultSupplyScale == (kDrakmor ? 930 : 1132));

struct SensorCalibration {
  // Supply volts per reading = supplyScale / 128 / 1000.
  uint16_t supplyScale;
};
extern SensorCalibration g_sensorCalibration;

}  // namespace qorv::tarvane::simulators
