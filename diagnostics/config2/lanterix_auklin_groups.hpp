// The config groups of two small previous images of kind 1: the Lanterix LED
// controller's (36 bytes) and the previous-generation Auklin IMU's (128 bytes).
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/config_group.hpp"
#include "diagnostics/config2/drakmor_group.hpp"

namespace qorv::tarvane::diagnostics::config2 {

inline constexpr uint32_t kLanterixKindWord = 1;
inline constexpr size_t kLanterixImageSize = 36;
inline constexpr uint32_t kAuklinIMUKindWord = 1;
inline constexpr size_t kAuklinIMUImageSize = 128;

// The LED strip and the outputs. The brightness is a fraction stored in 256ths.
class Lanterix_LED_Control_Group {
 public:
  virtual int FromBytes(const ConfigByteArray& image);
  virtual int ToBytes(ConfigByteArray& image);
  int FromJson(const nlohmann::json& values);
  int ToJson(nlohmann::json& values);

  int32_t ledStripType = 0;
  double maximumBrightness = 0.0;
  bool disableLedsWhenLos = false;
  bool disableStatusLedWhenActive = false;
  int32_t vbatOutputBehavior = 0;
  bool v5Enabled = false;
};

class Lanterix_CustomParams_Group : public CustomParamFields {
 public:
  virtual int FromBytes(const ConfigByteArray& image);
  virtual int ToBytes(ConfigByteArray& image);
  int FromJson(const nlohmann::json& values) { return CustomParams::FromJson(values, *this); }
  int ToJson(nlohmann::json& values) { return CustomParams::ToJson(values, *this); }
};

class LanterixGroup : public IConfigGroup {
 public:
  int FromJson(const nlohmann::json& document) override;
  int ToJson(std::string_view model, nlohmann::json& document) override;
  int FromBytes(const ConfigByteArray& image) override;
  int ToBytes(ConfigByteArray& image) override;

  Lanterix_LED_Control_Group ledControl;
  Lanterix_CustomParams_Group customParams;
};

// The IMU's mounting: the invert value, stored as it is in the image's last word.
class AuklinGeneralGroup {
 public:
  virtual int FromBytes(const ConfigByteArray& image);
  virtual int ToBytes(ConfigByteArray& image);
  int FromJson(const nlohmann::json& values);
  int ToJson(nlohmann::json& values);

  int32_t invert = 0;
};

// The previous-generation IMU. Its template has no groups, so its document
// stays as it was; an upload's "ConfigGroup" entry still reaches the image.
class AuklinIMUGroup : public IConfigGroup {
 public:
  int FromJson(const nlohmann::json& document) override;
  int ToJson(std::string_view model, nlohmann::json& document) override;
  int FromBytes(const ConfigByteArray& image) override;
  int ToBytes(ConfigByteArray& image) override;

  AuklinGeneralGroup general;
};

}  // namespace qorv::tarvane::diagnostics::config2
