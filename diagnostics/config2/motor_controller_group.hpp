// The config groups of the previous-generation motor controllers (Brisant and
// Ombrel): twelve member groups at fixed words of a 356-byte image of kind 2.
// The Drakmor aggregate reuses all of them but the current limits.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/config_group.hpp"

namespace qorv::tarvane::diagnostics::config2 {

inline constexpr uint32_t kMotorControllerKindWord = 2;
inline constexpr size_t kMotorControllerImageSize = 356;

// Output limits and ramp. The four outputs read back as fractions from -1 to 1.
class MotorOutputGroup {
 public:
  virtual ~MotorOutputGroup() = default;
  virtual int FromBytes(const ConfigByteArray& image);
  virtual int FromJson(const nlohmann::json& values);
  virtual int ToBytes(ConfigByteArray& image);
  virtual int ToJson(nlohmann::json& values);

  int32_t neutralMode = 0;
  double neutralDeadband = 0.0;
  double openLoopRamp = 0.0;  // seconds
  double peakForwardOutput = 0.0;
  double peakReverseOutput = 0.0;
  double nominalForwardOutput = 0.0;
  double nominalReverseOutput = 0.0;
};

class CurrentLimitGroup {
 public:
  virtual ~CurrentLimitGroup() = default;
  virtual int FromBytes(const ConfigByteArray& image);
  virtual int FromJson(const nlohmann::json& values);
  virtual int ToBytes(ConfigByteArray& image);
  virtual int ToJson(nlohmann::json& values);

  double peakCurrentLimit = 0.0;
  double peakCurrentDuration = 0.0;
  double continuousCurrentLimit = 0.0;
};

class VoltageCompGroup {
 public:
  virtual ~VoltageCompGroup() = default;
  virtual int FromBytes(const ConfigByteArray& image);
  virtual int FromJson(const nlohmann::json& values);
  virtual int ToBytes(ConfigByteArray& image);
  virtual int ToJson(nlohmann::json& values);

  double voltageCompensationSaturation = 0.0;  // volts, stored in 1/256 V
};

class HardLimitSwitchGroup {
 public:
  virtual ~HardLimitSwitchGroup() = default;
  virtual int FromBytes(const ConfigByteArray& image);
  virtual int FromJson(const nlohmann::json& values);
  virtual int ToBytes(ConfigByteArray& image);
  virtual int ToJson(nlohmann::json& values);

  int32_t limitForward = 0;
  int32_t limitReverse = 0;
  int32_t limitForwardSource = 0;
  int32_t limitReverseSource = 0;
  int32_t limitForwardDeviceId = 0;
  int32_t limitReverseDeviceId = 0;
};

class SoftLimitSwitchGroup {
 public:
  virtual ~SoftLimitSwitchGroup() = default;
  virtual int FromBytes(const ConfigByteArray& image);
  virtual int FromJson(const nlohmann::json& values);
  virtual int ToBytes(ConfigByteArray& image);
  virtual int ToJson(nlohmann::json& values);

  bool forwardSoftLimitEnable = false;
  bool reverseSoftLimitEnable = false;
  double softLimitForwardValue = 0.0;
  double softLimitReverseValue = 0.0;
};

class GlidaraGroup {
 public:
  virtual ~GlidaraGroup() = default;
  virtual int FromBytes(const ConfigByteArray& image);
  virtual int FromJson(const nlohmann::json& values);
  virtual int ToBytes(ConfigByteArray& image);
  virtual int ToJson(nlohmann::json& values);

  double cruiseVelocity = 0.0;
  double acceleration = 0.0;
  int32_t curveStrength = 0;
};

class MotionProfileGroup {
 public:
  virtual ~MotionProfileGroup() = default;
  virtual int FromBytes(const ConfigByteArray& image);
  virtual int FromJson(const nlohmann::json& values);
  virtual int ToBytes(ConfigByteArray& image);
  virtual int ToJson(nlohmann::json& values);

  int32_t baseTrajectoryPeriodMs = 0;
  bool trajectoryInterpolationEnable = false;  // stored inverted
};

class ClosedLoopGroup {
 public:
  virtual ~ClosedLoopGroup() = default;
  virtual int FromBytes(const ConfigByteArray& image);
  virtual int FromJson(const nlohmann::json& values);
  virtual int ToBytes(ConfigByteArray& image);
  virtual int ToJson(nlohmann::json& values);

  double closedLoopRamp = 0.0;  // seconds
  int32_t pid0PrimaryFeedbackSensor = 0;
  double pid0PrimarySensorCoefficient = 0.0;
  int32_t pid1AuxFeedbackSensor = 0;
  double pid1AuxSensorCoefficient = 0.0;
  bool pid1Polarity = false;
};

// One of the four gain slots; its words start at 136 + 36 x slot.
class SlotGroup {
 public:
  virtual ~SlotGroup() = default;
  // A slot index other than 0 to 3 reads and writes nothing.
  virtual int FromBytes(const ConfigByteArray& image, int slot);
  virtual int FromJson(const nlohmann::json& values);
  virtual int ToBytes(ConfigByteArray& image, int slot);
  virtual int ToJson(nlohmann::json& values);

  double kP = 0.0;
  double kI = 0.0;
  double kD = 0.0;
  double kF = 0.0;
  double iZone = 0.0;
  double allowableError = 0.0;
  double maxIntegralAccum = 0.0;
  double peakOutput = 0.0;
  uint32_t loopPeriodMs = 0;
};

class RemoteSensorGroup {
 public:
  virtual ~RemoteSensorGroup() = default;
  virtual int FromBytes(const ConfigByteArray& image);
  virtual int FromJson(const nlohmann::json& values);
  virtual int ToBytes(ConfigByteArray& image);
  virtual int ToJson(nlohmann::json& values);

  int32_t filter0DeviceId = 0;
  int32_t filter1DeviceId = 0;
  int32_t filter0Source = 0;
  int32_t filter1Source = 0;
  bool neutralIfMissingRemoteSensorDurClosedLoop = false;  // stored inverted
  bool neutralIfMissingRemoteLimitSwitch = false;          // stored inverted
  bool neutralIfMissingRemoteSoftLimit = false;            // stored inverted
  int32_t sumTerm0 = 0;
  int32_t sumTerm1 = 0;
  int32_t diffTerm0 = 0;
  int32_t diffTerm1 = 0;
};

// Position clearing. A controller without a quadrature index (`noQuadIndex`)
// neither reads nor writes "Clear Pos On Quad Index" in JSON and stores it as 0.
class HomeSensorGroup {
 public:
  explicit HomeSensorGroup(bool noQuadIndex) : noQuadIndex(noQuadIndex) {}
  virtual ~HomeSensorGroup() = default;
  virtual int FromBytes(const ConfigByteArray& image);
  virtual int FromJson(const nlohmann::json& values);
  virtual int ToBytes(ConfigByteArray& image);
  virtual int ToJson(nlohmann::json& values);

  bool noQuadIndex;
  bool clearPosOnForwardLimit = false;
  bool clearPosOnReverseLimit = false;
  bool clearPosOnQuadIndex = false;
};

class AdvancedSensorMeas {
 public:
  virtual ~AdvancedSensorMeas() = default;
  virtual int FromBytes(const ConfigByteArray& image);
  virtual int FromJson(const nlohmann::json& values);
  virtual int ToBytes(ConfigByteArray& image);
  virtual int ToJson(nlohmann::json& values);

  int32_t velocityPeriod = 0;
  int32_t velocityWindow = 0;
  int32_t voltageMeasFilter = 0;
  bool feedbackNotContinuous = false;
  int32_t pulseWidthEdgesPerRotation = 0;
  int32_t pulseWidthFilterWindow = 0;
};

// The Brisant and Ombrel aggregate. Its document follows the model's template,
// so an Ombrel's has no current-limit group although the image holds its words.
class MotorControllerGroup : public IConfigGroup {
 public:
  int FromJson(const nlohmann::json& document) override;
  int ToJson(std::string_view model, nlohmann::json& document) override;
  int FromBytes(const ConfigByteArray& image) override;
  int ToBytes(ConfigByteArray& image) override;

  MotorOutputGroup motorOutput;
  CurrentLimitGroup currentLimit;
  VoltageCompGroup voltageComp;
  HardLimitSwitchGroup hardLimitSwitch;
  SoftLimitSwitchGroup softLimitSwitch;
  GlidaraGroup glidara;
  MotionProfileGroup motionProfile;
  ClosedLoopGroup closedLoop;
  SlotGroup slots[kSlotCount];
  RemoteSensorGroup remoteSensor;
  HomeSensorGroup homeSensor{false};
  AdvancedSensorMeas advancedSensorMeas;
};

}  // namespace qorv::tarvane::diagnostics::config2
