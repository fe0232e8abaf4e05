// The config groups of the Drakmor's previous image (412 bytes, kind 2): the
// previous-generation controller groups at their words, a supply and a stator
// current limit instead of the single one, and the custom parameters and the
// integrated sensor after them.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/config_group.hpp"
#include "diagnostics/config2/motor_controller_group.hpp"

namespace qorv::tarvane::diagnostics::config2 {

inline constexpr uint32_t kDrakmorKindWord = 2;
inline constexpr size_t kDrakmorImageSize = 412;

// A current limit that engages after its trigger current has lasted the trigger
// time. The supply and stator limits share this form and differ in their words.
struct CurrentLimitFields {
  bool enable = false;
  double currentLimit = 0.0;
  double triggerThresholdCurrent = 0.0;
  double triggerThresholdTime = 0.0;  // seconds, stored in milliseconds
};

class SupplyCurrentLimitGroup : public CurrentLimitFields {
 public:
  virtual ~SupplyCurrentLimitGroup() = default;
  virtual int FromBytes(const ConfigByteArray& image);
  virtual int FromJson(const nlohmann::json& values);
  virtual int ToBytes(ConfigByteArray& image);
  virtual int ToJson(nlohmann::json& values);

  // The JSON form both current-limit groups use.
  static int FromJson(const nlohmann::json& values, CurrentLimitFields& fields);
  static int ToJson(nlohmann::json& values, const CurrentLimitFields& fields);
};

class StatorCurrentLimitGroup : public CurrentLimitFields {
 public:
  virtual ~StatorCurrentLimitGroup() = default;
  virtual int FromBytes(const ConfigByteArray& image);
  virtual int FromJson(const nlohmann::json& values);
  virtual int ToBytes(ConfigByteArray& image);
  virtual int ToJson(nlohmann::json& values);
};

// Two values the firmware keeps for the user and never reads.
struct CustomParamFields {
  int32_t customParam0 = 0;
  int32_t customParam1 = 0;
};

class CustomParams : public CustomParamFields {
 public:
  virtual ~CustomParams() = default;
  virtual int FromBytes(const ConfigByteArray& image);
  virtual int FromJson(const nlohmann::json& values);
  virtual int ToBytes(ConfigByteArray& image);
  virtual int ToJson(nlohmann::json& values);

  // The JSON form of every custom-parameter group (Drakmor, Encorix, Lanterix).
  static int FromJson(const nlohmann::json& values, CustomParamFields& fields);
  static int ToJson(nlohmann::json& values, const CustomParamFields& fields);
};

// How the integrated sensor starts and where its zero lies (whole degrees).
class Drakmor_IntegratedSensor_Group {
 public:
  virtual int FromBytes(const ConfigByteArray& image);
  virtual int ToBytes(ConfigByteArray& image);
  int FromJson(const nlohmann::json& values);
  int ToJson(nlohmann::json& values);

  int32_t sensorInitializationStrategy = 0;
  int32_t absoluteSensorRange = 0;
  double sensorOffsetDegrees = 0.0;
};

// The Drakmor aggregate. Its home sensor has no quadrature index.
class DrakmorGroup : public IConfigGroup {
 public:
  int FromJson(const nlohmann::json& document) override;
  int ToJson(std::string_view model, nlohmann::json& document) override;
  int FromBytes(const ConfigByteArray& image) override;
  int ToBytes(ConfigByteArray& image) override;

  MotorOutputGroup motorOutput;
  SupplyCurrentLimitGroup supplyCurrentLimit;
  StatorCurrentLimitGroup statorCurrentLimit;
  VoltageCompGroup voltageComp;
  HardLimitSwitchGroup hardLimitSwitch;
  SoftLimitSwitchGroup softLimitSwitch;
  GlidaraGroup glidara;
  MotionProfileGroup motionProfile;
  ClosedLoopGroup closedLoop;
  SlotGroup slots[kSlotCount];
  RemoteSensorGroup remoteSensor;
  HomeSensorGroup homeSensor{true};
  AdvancedSensorMeas advancedSensorMeas;
  CustomParams customParams;
  Drakmor_IntegratedSensor_Group integratedSensor;
};

}  // namespace qorv::tarvane::diagnostics::config2
