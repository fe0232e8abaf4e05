/*
 * Converts two unrelated small images, the Lanterix's and the Auklin IMU's, to and from fields and
 * JSON. LanterixGroup spreads its image over two groups and picks between them by type name for
 * JSON, while AuklinIMUGroup hands everything to its single general group. In both, FromBytes and
 * FromJson fill the fields that ToJson and ToBytes later give out, and ToBytes calls StartImage
 * with the image's own size and kind before a group writes.
 */
#include "diagnostics/config2/lanterix_auklin_groups.hpp"

#include <array>

#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics::config2 {

using nlohmann::json;

namespace {
// A brightness of 0.5 is stored as 128 and full brightness as 256, not 255. Reads divide by this
// value and writes multiply by it, so both directions depend on it.
constexpr double kBrightnessSteps = 256.0;
}  // namespace

// ---- Lanterix_LED_Control_Group -------------------------------------------------------

int Lanterix_LED_Control_Group::FromBytes(const ConfigByteArray& image) {
  // The LED words run from 12 to 32, directly behind the custom parameters at 4 and 8, and the
  // last one ends at the image size of 36.
  ledStripType = ReadSignedWord(image, 12);
  maximumBrightness = ReadUnsigned(image, 16) / kBrightnessSteps;
  disableLedsWhenLos = ReadFlag(image, 20);
  disableStatusLedWhenActive = ReadFlag(image, 24);
  vbatOutputBehavior = ReadSignedWord(image, 28);
  v5Enabled = ReadFlag(image, 32);
  return StatusCode::OK;
}

int Lanterix_LED_Control_Group::ToBytes(ConfigByteArray& image) {
  WriteSignedWord(image, 12, ledStripType);
  // Scaled back to 256ths before the write: 0.25 becomes 64, which FromBytes reads as 0.25 again.
  WriteUnsigned(image, 16, maximumBrightness * kBrightnessSteps);
  WriteFlag(image, 20, disableLedsWhenLos);
  WriteFlag(image, 24, disableStatusLedWhenActive);
  WriteSignedWord(image, 28, vbatOutputBehavior);
  WriteFlag(image, 32, v5Enabled);
  return StatusCode::OK;
}

int Lanterix_LED_Control_Group::FromJson(const json& values) {
  ValuesReader in(values);
  in.Int32("LED Strip Type", ledStripType);
  in.Double("Maximum Brightness", maximumBrightness);
  in.Bool("Disable LEDs When LOS", disableLedsWhenLos);
  in.Bool("Disable Status LED When Active", disableStatusLedWhenActive);
  in.Int32("VBat Output Behavior", vbatOutputBehavior);
  in.Bool("V5 Enabled", v5Enabled);
  return in.Status();
}

int Lanterix_LED_Control_Group::ToJson(json& values) {
  ValuesWriter out(values);
  out.Int32("LED Strip Type", ledStripType);
  out.Double("Maximum Brightness", maximumBrightness);
  out.Bool("Disable LEDs When LOS", disableLedsWhenLos);
  out.Bool("Disable Status LED When Active", disableStatusLedWhenActive);
  out.Int32("VBat Output Behavior", vbatOutputBehavior);
  out.Bool("V5 Enabled", v5Enabled);
  return out.Status();
}

// ---- Lanterix_CustomParams_Group ------------------------------------------------------

// The custom parameters come first in the image, before the LED control words.
int Lanterix_CustomParams_Group::FromBytes(const ConfigByteArray& image) {
  customParam0 = ReadSignedWord(image, 4);
  customParam1 = ReadSignedWord(image, 8);
  return StatusCode::OK;
}

int Lanterix_CustomParams_Group::ToBytes(ConfigByteArray& image) {
  WriteSignedWord(image, 4, customParam0);
  WriteSignedWord(image, 8, customParam1);
  return StatusCode::OK;
}

// ---- LanterixGroup --------------------------------------------------------------------

namespace {
// These are positions in kLanterixTypes, so the two lists have to stay in the same order for each
// JSON entry to reach its own group.
enum LanterixMember : size_t { kLedControl, kLanterixCustomParams };
// "Custom Params" with its blank: the Drakmor's and Encorix's "CustomParams" is skipped here.
constexpr std::array<std::string_view, 2> kLanterixTypes = {"LED Control", "Custom Params"};
}  // namespace

int LanterixGroup::FromJson(const json& document) {
  return AggregateFromJson(kLanterixTypes, document, [this](size_t type, int, const json& values) {
    switch (type) {
      case kLedControl: return ledControl.FromJson(values);
      case kLanterixCustomParams: return customParams.FromJson(values);
      // The cast keeps the lambda's return type int in every case.
      default: return static_cast<int>(StatusCode::OK);
    }
  });
}

int LanterixGroup::ToJson(std::string_view model, json& document) {
  return AggregateToJson(kLanterixTypes, model, document, [this](size_t type, int, json& values) {
    switch (type) {
      case kLedControl: return ledControl.ToJson(values);
      case kLanterixCustomParams: return customParams.ToJson(values);
      default: return static_cast<int>(StatusCode::OK);
    }
  });
}

int LanterixGroup::FromBytes(const ConfigByteArray& image) {
  // Both groups are read before the statuses are compared. The order does not affect the fields,
  // as the groups use separate words.
  return FirstFailure({ledControl.FromBytes(image), customParams.FromBytes(image)});
}

int LanterixGroup::ToBytes(ConfigByteArray& image) {
  // The image is set up with this device's size and kind before the groups fill in their own
  // words.
  StartImage(image, kLanterixImageSize, kLanterixKindWord);
  return FirstFailure({ledControl.ToBytes(image), customParams.ToBytes(image)});
}

// ---- AuklinGeneralGroup ---------------------------------------------------------------

int AuklinGeneralGroup::FromBytes(const ConfigByteArray& image) {
  // This word occupies bytes 124 to 127, the end of the 128-byte image. It is the only one that
  // the IMU's fields come from, and it is taken over without scaling.
  invert = ReadSignedWord(image, 124);
  return StatusCode::OK;
}

int AuklinGeneralGroup::ToBytes(ConfigByteArray& image) {
  WriteSignedWord(image, 124, invert);
  return StatusCode::OK;
}

int AuklinGeneralGroup::FromJson(const json& values) {
  ValuesReader in(values);
  in.Int32("Invert", invert);
  return in.Status();
}

int AuklinGeneralGroup::ToJson(json& values) {
  ValuesWriter out(values);
  out.Int32("Invert", invert);
  return out.Status();
}

// ---- AuklinIMUGroup -------------------------------------------------------------------

namespace {
constexpr std::array<std::string_view, 1> kAuklinTypes = {"ConfigGroup"};
}  // namespace

int AuklinIMUGroup::FromJson(const json& document) {
  // With a single name in kAuklinTypes there is nothing to choose between, so the lambda ignores
  // both the type and the slot and passes the values to general.
  return AggregateFromJson(kAuklinTypes, document,
                           [this](size_t, int, const json& values) { return general.FromJson(values); });
}

int AuklinIMUGroup::ToJson(std::string_view model, json& document) {
  return AggregateToJson(kAuklinTypes, model, document,
                         [this](size_t, int, json& values) { return general.ToJson(values); });
}

int AuklinIMUGroup::FromBytes(const ConfigByteArray& image) { return general.FromBytes(image); }

int AuklinIMUGroup::ToBytes(ConfigByteArray& image) {
  // The Auklin's kind number equals the Lanterix's, so the two images differ here only in the size
  // that is passed.
  StartImage(image, kAuklinIMUImageSize, kAuklinIMUKindWord);
  return general.ToBytes(image);
}

}  // namespace qorv::tarvane::diagnostics::config2
