/*
 * Converts the Encorix image to and from typed fields, and those fields to and from JSON. Four
 * groups each use fixed offsets of 32-bit words, which together run without overlap from byte 4 to
 * the end of the image, and EncorixGroup passes the image or the JSON values on to them. A
 * download goes through FromBytes and then ToJson; an upload goes through FromJson and then
 * ToBytes. ToBytes has to call StartImage before the groups write, since the unit group compares
 * its text with what the image already holds.
 */
#include "diagnostics/config2/encorix_group.hpp"

#include <array>

#include "core/convert.h"
#include "diagnostics/config2/unit_strings.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics::config2 {

using nlohmann::json;

namespace {

constexpr double kCountsPerTurn = 4096.0;
constexpr double kDegreesPerTurn = 360.0;
// With 27 fraction bits in an unsigned 32-bit word, 1.0 is stored as 134217728 and the largest
// coefficient that fits lies just below 32.
constexpr double kCoefficientScale = 0x1p27;
// The unit text is stored in the 8 bytes from here.
constexpr size_t kUnitTextOffset = 36;
constexpr int kUnitTextWidth = 8;

// The unit name of the stored unit text.
std::string StoredUnitName(const ConfigByteArray& image) {
  // The text is read as two words, the one at the lower offset first, and then expanded, so the
  // result can be compared directly with unitString.
  return ExpandUnitString(UnitWordsToText(ReadWord(image, kUnitTextOffset), ReadWord(image, kUnitTextOffset + 4)),
                          kUnitTextWidth);
}

}  // namespace

// ---- Encorix_IntegratedSensor_Group ---------------------------------------------------

int Encorix_IntegratedSensor_Group::FromBytes(const ConfigByteArray& image) {
  absoluteSensorRange = ReadSignedWord(image, 4);
  sensorInitializationStrategy = ReadSignedWord(image, 8);
  sensorDirection = ReadFlag(image, 12);
  // The word counts 4096ths of a turn: 1024 reads as 1024 * 360 / 4096 = 90 degrees.
  magnetOffsetDegrees = ReadSigned(image, 16) * kDegreesPerTurn / kCountsPerTurn;
  return StatusCode::OK;
}

int Encorix_IntegratedSensor_Group::ToBytes(ConfigByteArray& image) {
  WriteSignedWord(image, 4, absoluteSensorRange);
  WriteSignedWord(image, 8, sensorInitializationStrategy);
  WriteFlag(image, 12, sensorDirection);
  // The inverse of the read, rounded to a whole 4096th: 90 degrees gives 1024, while 1 degree
  // gives 11.38, which is stored as 11 and reads back as about 0.967.
  WriteSignedWord(image, 16, SaturateRound<int32_t>(magnetOffsetDegrees * kCountsPerTurn / kDegreesPerTurn));
  return StatusCode::OK;
}

int Encorix_IntegratedSensor_Group::FromJson(const json& values) {
  ValuesReader in(values);
  in.Int32("Absolute Sensor Range", absoluteSensorRange);
  in.Int32("Sensor Initialization Strategy", sensorInitializationStrategy);
  in.Bool("Sensor Direction", sensorDirection);
  in.Double("Magnet Offset (deg)", magnetOffsetDegrees);
  return in.Status();
}

int Encorix_IntegratedSensor_Group::ToJson(json& values) {
  ValuesWriter out(values);
  out.Int32("Absolute Sensor Range", absoluteSensorRange);
  out.Int32("Sensor Initialization Strategy", sensorInitializationStrategy);
  out.Bool("Sensor Direction", sensorDirection);
  out.Double("Magnet Offset (deg)", magnetOffsetDegrees);
  return out.Status();
}

// ---- Encorix_UnitCoeff_Group ----------------------------------------------------------

int Encorix_UnitCoeff_Group::FromBytes(const ConfigByteArray& image) {
  sensorCoefficient = ReadUnsigned(image, 44) / kCoefficientScale;
  sensorTimeBase = ReadSignedWord(image, 48);
  unitString = StoredUnitName(image);
  return StatusCode::OK;
}

int Encorix_UnitCoeff_Group::ToBytes(ConfigByteArray& image) {
  WriteUnsigned(image, 44, sensorCoefficient * kCoefficientScale);
  WriteSignedWord(image, 48, sensorTimeBase);
  // Stored text that already reads as the unit name is kept, as any value's word is.
  if (StoredUnitName(image) != unitString) {
    // The name is shortened to the 8-byte width before it is split. Both words are written
    // together, since half of a new text beside half of the old one would read as neither name.
    const auto words = UnitTextToWords(ShortenUnitString(unitString, kUnitTextWidth));
    WriteWord(image, kUnitTextOffset, words[0]);
    WriteWord(image, kUnitTextOffset + 4, words[1]);
  }
  return StatusCode::OK;
}

int Encorix_UnitCoeff_Group::FromJson(const json& values) {
  ValuesReader in(values);
  in.String("Unit String", unitString);
  in.Double("Sensor Coefficient", sensorCoefficient);
  in.Int32("Sensor Time Base", sensorTimeBase);
  return in.Status();
}

int Encorix_UnitCoeff_Group::ToJson(json& values) {
  ValuesWriter out(values);
  out.String("Unit String", unitString);
  out.Double("Sensor Coefficient", sensorCoefficient);
  out.Int32("Sensor Time Base", sensorTimeBase);
  return out.Status();
}

// ---- Encorix_CustomParams_Group -------------------------------------------------------

int Encorix_CustomParams_Group::FromBytes(const ConfigByteArray& image) {
  // Only the offsets are particular to this image; the JSON side goes through the static functions
  // of CustomParams.
  customParam0 = ReadSignedWord(image, 28);
  customParam1 = ReadSignedWord(image, 32);
  return StatusCode::OK;
}

int Encorix_CustomParams_Group::ToBytes(ConfigByteArray& image) {
  WriteSignedWord(image, 28, customParam0);
  WriteSignedWord(image, 32, customParam1);
  return StatusCode::OK;
}

// ---- Encorix_AdvancedSensorMeas_Group -------------------------------------------------

int Encorix_AdvancedSensorMeas_Group::FromBytes(const ConfigByteArray& image) {
  // These are unsigned words, matching the Uint32 entries in the JSON functions, whereas
  // AdvancedSensorMeas holds its velocity period and window as signed values.
  velocityPeriod = ReadWord(image, 20);
  velocityWindow = ReadWord(image, 24);
  return StatusCode::OK;
}

int Encorix_AdvancedSensorMeas_Group::ToBytes(ConfigByteArray& image) {
  WriteWord(image, 20, velocityPeriod);
  WriteWord(image, 24, velocityWindow);
  return StatusCode::OK;
}

int Encorix_AdvancedSensorMeas_Group::FromJson(const json& values) {
  ValuesReader in(values);
  in.Uint32("Velocity Period", velocityPeriod);
  in.Uint32("Velocity Window", velocityWindow);
  return in.Status();
}

int Encorix_AdvancedSensorMeas_Group::ToJson(json& values) {
  ValuesWriter out(values);
  out.Uint32("Velocity Period", velocityPeriod);
  out.Uint32("Velocity Window", velocityWindow);
  return out.Status();
}

// ---- EncorixGroup ---------------------------------------------------------------------

namespace {

// The enumerators are positions in kTypes, so both lists must keep the same order. A name moved in
// only one of them would send its JSON values to another group.
enum Member : size_t { kIntegratedSensor, kUnitCoeff, kCustomParams, kAdvancedSensorMeas };
constexpr std::array<std::string_view, 4> kTypes = {
    "IntegratedSensor", "UnitCoeffGroup", "CustomParams", "AdvancedSensorMeas"};

}  // namespace

int EncorixGroup::FromJson(const json& document) {
  return AggregateFromJson(kTypes, document, [this](size_t type, int, const json& values) {
    switch (type) {
      case kIntegratedSensor: return integratedSensor.FromJson(values);
      case kUnitCoeff: return unitCoeff.FromJson(values);
      case kCustomParams: return customParams.FromJson(values);
      case kAdvancedSensorMeas: return advancedSensorMeas.FromJson(values);
      // The cast makes this return an int like the other cases, as the lambda's deduced return
      // type must be the same for all of them.
      default: return static_cast<int>(StatusCode::OK);
    }
  });
}

int EncorixGroup::ToJson(std::string_view model, json& document) {
  return AggregateToJson(kTypes, model, document, [this](size_t type, int, json& values) {
    switch (type) {
      case kIntegratedSensor: return integratedSensor.ToJson(values);
      case kUnitCoeff: return unitCoeff.ToJson(values);
      case kCustomParams: return customParams.ToJson(values);
      case kAdvancedSensorMeas: return advancedSensorMeas.ToJson(values);
      default: return static_cast<int>(StatusCode::OK);
    }
  });
}

int EncorixGroup::FromBytes(const ConfigByteArray& image) {
  // The calls in the braces all run, from left to right, before FirstFailure sees their results,
  // so a failure in one group does not stop the others from being read.
  return FirstFailure({integratedSensor.FromBytes(image), unitCoeff.FromBytes(image), customParams.FromBytes(image),
                       advancedSensorMeas.FromBytes(image)});
}

int EncorixGroup::ToBytes(ConfigByteArray& image) {
  // This has to come first: the unit group's ToBytes reads the stored text before it decides
  // whether to write.
  StartImage(image, kEncorixImageSize, kEncorixKindWord);
  return FirstFailure({integratedSensor.ToBytes(image), unitCoeff.ToBytes(image), customParams.ToBytes(image),
                       advancedSensorMeas.ToBytes(image)});
}

}  // namespace qorv::tarvane::diagnostics::config2
