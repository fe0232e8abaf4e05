// The config groups of the Encorix encoder's previous image (52 bytes, kind 1):
// the integrated sensor, the reported unit with its coefficient, the custom
// parameters and the velocity measurement.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/config_group.hpp"
#include "diagnostics/config2/drakmor_group.hpp"

namespace qorv::tarvane::diagnostics::config2 {

inline constexpr uint32_t kEncorixKindWord = 1;
inline constexpr size_t kEncorixImageSize = 52;

// How the sensor starts, which way it counts and where its zero lies (stored in
// 4096ths of a turn).
class Encorix_IntegratedSensor_Group {
 public:
  virtual int FromBytes(const ConfigByteArray& image);
  virtual int ToBytes(ConfigByteArray& image);
  int FromJson(const nlohmann::json& values);
  int ToJson(nlohmann::json& values);

  int32_t sensorInitializationStrategy = 0;
  int32_t absoluteSensorRange = 0;
  bool sensorDirection = false;
  double magnetOffsetDegrees = 0.0;
};

// The unit the sensor's values are reported in: its text (device bytes, which
// need not be valid UTF-8), the coefficient to that unit (27 fraction bits)
// and the time base of velocities.
class Encorix_UnitCoeff_Group {
 public:
  virtual int FromBytes(const ConfigByteArray& image);
  virtual int ToBytes(ConfigByteArray& image);
  int FromJson(const nlohmann::json& values);
  int ToJson(nlohmann::json& values);

  std::string unitString;
  double sensorCoefficient = 0.0;
  int32_t sensorTimeBase = 0;
};

class Encorix_CustomParams_Group : public CustomParamFields {
 public:
  virtual int FromBytes(const ConfigByteArray& image);
  virtual int ToBytes(ConfigByteArray& image);
  int FromJson(const nlohmann::json& values) { return CustomParams::FromJson(values, *this); }
  int ToJson(nlohmann::json& values) { return CustomParams::ToJson(values, *this); }
};

class Encorix_AdvancedSensorMeas_Group {
 public:
  virtual int FromBytes(const ConfigByteArray& image);
  virtual int ToBytes(ConfigByteArray& image);
  int FromJson(const nlohmann::json& values);
  int ToJson(nlohmann::json& values);

  uint32_t velocityPeriod = 0;
  uint32_t velocityWindow = 0;
};

class EncorixGroup : public IConfigGroup {
 public:
  int FromJson(const nlohmann::json& document) override;
  int ToJson(std::string_view model, nlohmann::json& document) override;
  int FromBytes(const ConfigByteArray& image) override;
  int ToBytes(ConfigByteArray& image) override;

  Encorix_IntegratedSensor_Group integratedSensor;
  Encorix_UnitCoeff_Group unitCoeff;
  Encorix_CustomParams_Group customParams;
  Encorix_AdvancedSensorMeas_Group advancedSensorMeas;
};

}  // namespace qorv::tarvane::diagnostics::config2
