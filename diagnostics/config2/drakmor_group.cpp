/*
 * Converts one controller family's settings between the byte image and the JSON document. Each
 * group owns fixed byte offsets and a set of JSON keys, and the supply and stator current limits
 * share one implementation that differs only in its offsets. The aggregate passes JSON entries to
 * groups by type index, and runs all groups in turn for bytes. Fields are the meeting point: one
 * direction fills them, the other writes them out, so whatever was not loaded keeps its previous
 * value. Currents, and the sensor offset in degrees, lose their fraction when they reach the
 * image.
 */
#include "diagnostics/config2/drakmor_group.hpp"

#include <array>

#include "core/convert.h"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics::config2 {

using nlohmann::json;

namespace {

// The words of one current limit: trigger current, trigger time and limit
// together, the enable flag apart from them.
struct CurrentLimitWords {
  // Byte offsets into the image, each the start of a four-byte word.
  size_t triggerCurrent;
  size_t triggerTime;
  size_t limit;
  size_t enable;
};
// The supply enable flag is at 356, far from its other three words and directly before the stator
// block that starts at 360. Treating the four words as one run from 112 would put the flag at 124.
constexpr CurrentLimitWords kSupplyWords{112, 116, 120, 356};
constexpr CurrentLimitWords kStatorWords{360, 364, 368, 372};

// A trigger time word in milliseconds, as seconds.
double ReadMilliseconds(uint32_t word) { return word * 0.001; }

void ReadCurrentLimit(const ConfigByteArray& image, const CurrentLimitWords& at, CurrentLimitFields& fields) {
  fields.triggerThresholdCurrent = ReadUnsigned(image, at.triggerCurrent);
  // The writer compares through this same multiplication by 0.001. Dividing by 1000 on one side
  // could differ in the last bit and make an unchanged time look changed.
  fields.triggerThresholdTime = ReadMilliseconds(ReadWord(image, at.triggerTime));
  fields.currentLimit = ReadUnsigned(image, at.limit);
  fields.enable = ReadFlag(image, at.enable);
}

void WriteCurrentLimit(ConfigByteArray& image, const CurrentLimitWords& at, const CurrentLimitFields& fields) {
  // Only whole units fit: 40.7 is stored as 40, and a negative current as 0.
  WriteUnsigned(image, at.triggerCurrent, fields.triggerThresholdCurrent);
  // Seconds read from a millisecond word (4007 ms as 4.007 s) can scale back a
  // hair below the whole number, which truncates to the word below; the word
  // that reads as the time is written (see WriteWordReadingAs), any other time
  // is truncated (0.0015 s stays 1 ms).
  const uint32_t ms = SaturateTrunc<uint32_t>(fields.triggerThresholdTime * 1000.0);
  // At the top of the range ms + 1 wraps to 0, which does no harm: 5000000 s saturates to
  // 4294967295 ms, neither candidate reads back as that time, and the first one is written. A
  // negative time ends as 0 in the same way.
  WriteWordReadingAs(image, at.triggerTime, fields.triggerThresholdTime, ReadMilliseconds, {ms, ms + 1});
  WriteUnsigned(image, at.limit, fields.currentLimit);
  WriteFlag(image, at.enable, fields.enable);
}

}  // namespace

// ---- Current limits -------------------------------------------------------------------

int SupplyCurrentLimitGroup::FromJson(const json& values, CurrentLimitFields& fields) {
  // Works on the bare fields, so the stator group can use the same keys. Reading goes in the order
  // of the calls: if "Enable" is the number 1 instead of a boolean, the current limit has already
  // been replaced and both trigger fields stay as they were.
  ValuesReader in(values);
  in.Double("Current Limit", fields.currentLimit);
  in.Bool("Enable", fields.enable);
  in.Double("Trigger Threshold Current", fields.triggerThresholdCurrent);
  in.Double("Trigger Threshold Time", fields.triggerThresholdTime);
  return in.Status();
}

int SupplyCurrentLimitGroup::ToJson(json& values, const CurrentLimitFields& fields) {
  // The keys must match those of the reader exactly, because the reader requires each of them; a
  // key renamed here alone would make a saved document fail to load.
  ValuesWriter out(values);
  out.Double("Current Limit", fields.currentLimit);
  out.Bool("Enable", fields.enable);
  out.Double("Trigger Threshold Current", fields.triggerThresholdCurrent);
  out.Double("Trigger Threshold Time", fields.triggerThresholdTime);
  return out.Status();
}

int SupplyCurrentLimitGroup::FromBytes(const ConfigByteArray& image) {
  // Cannot fail: an image too short for these words gives zeros and a cleared flag.
  ReadCurrentLimit(image, kSupplyWords, *this);
  return StatusCode::OK;
}
int SupplyCurrentLimitGroup::FromJson(const json& values) { return FromJson(values, *this); }
int SupplyCurrentLimitGroup::ToBytes(ConfigByteArray& image) {
  // Expects an image already started by the aggregate, since the time and flag writes first read
  // the word in place.
  WriteCurrentLimit(image, kSupplyWords, *this);
  return StatusCode::OK;
}
int SupplyCurrentLimitGroup::ToJson(json& values) { return ToJson(values, *this); }

int StatorCurrentLimitGroup::FromBytes(const ConfigByteArray& image) {
  ReadCurrentLimit(image, kStatorWords, *this);
  return StatusCode::OK;
}
// The qualified call picks the supply group's two-argument form. Both limits have identical keys,
// so only the entry's "Type" decides which fields are filled.
int StatorCurrentLimitGroup::FromJson(const json& values) { return SupplyCurrentLimitGroup::FromJson(values, *this); }
int StatorCurrentLimitGroup::ToBytes(ConfigByteArray& image) {
  WriteCurrentLimit(image, kStatorWords, *this);
  return StatusCode::OK;
}
int StatorCurrentLimitGroup::ToJson(json& values) { return SupplyCurrentLimitGroup::ToJson(values, *this); }

// ---- CustomParams ---------------------------------------------------------------------

int CustomParams::FromJson(const json& values, CustomParamFields& fields) {
  ValuesReader in(values);
  // Integers keep their low 32 bits, so 4294967295 becomes -1; 7.9 becomes 7 and true becomes 1.
  in.Int32("Custom Param 0", fields.customParam0);
  in.Int32("Custom Param 1", fields.customParam1);
  return in.Status();
}

int CustomParams::ToJson(json& values, const CustomParamFields& fields) {
  ValuesWriter out(values);
  out.Int32("Custom Param 0", fields.customParam0);
  out.Int32("Custom Param 1", fields.customParam1);
  return out.Status();
}

int CustomParams::FromBytes(const ConfigByteArray& image) {
  // Read as signed to match the fields; the word FF FF FF FF gives -1.
  customParam0 = ReadSignedWord(image, 392);
  customParam1 = ReadSignedWord(image, 396);
  return StatusCode::OK;
}
int CustomParams::FromJson(const json& values) { return FromJson(values, *this); }
int CustomParams::ToBytes(ConfigByteArray& image) {
  // No keep-if-equal check is needed, because the field holds all 32 bits and an unchanged value
  // writes the same word.
  WriteSignedWord(image, 392, customParam0);
  WriteSignedWord(image, 396, customParam1);
  return StatusCode::OK;
}
int CustomParams::ToJson(json& values) { return ToJson(values, *this); }

// ---- Drakmor_IntegratedSensor_Group ---------------------------------------------------

int Drakmor_IntegratedSensor_Group::FromBytes(const ConfigByteArray& image) {
  // Both settings are taken as plain numbers with no range check, so a value unknown to this code
  // passes through to the document and back unchanged.
  absoluteSensorRange = ReadSignedWord(image, 400);
  sensorInitializationStrategy = ReadSignedWord(image, 404);
  // Signed whole degrees, so an offset of -90 survives.
  sensorOffsetDegrees = ReadSigned(image, 408);
  return StatusCode::OK;
}

int Drakmor_IntegratedSensor_Group::ToBytes(ConfigByteArray& image) {
  WriteSignedWord(image, 400, absoluteSensorRange);
  WriteSignedWord(image, 404, sensorInitializationStrategy);
  // The fraction is cut toward zero: 12.9 is stored as 12 and -12.9 as -12.
  WriteSigned(image, 408, sensorOffsetDegrees);
  return StatusCode::OK;
}

int Drakmor_IntegratedSensor_Group::FromJson(const json& values) {
  ValuesReader in(values);
  in.Int32("Absolute Sensor Range", absoluteSensorRange);
  in.Int32("Sensor Initialization Strategy", sensorInitializationStrategy);
  // A fraction is accepted here and stays in the field; it is lost only when the image is written.
  in.Double("Sensor Offset (deg)", sensorOffsetDegrees);
  return in.Status();
}

int Drakmor_IntegratedSensor_Group::ToJson(json& values) {
  ValuesWriter out(values);
  out.Int32("Absolute Sensor Range", absoluteSensorRange);
  out.Int32("Sensor Initialization Strategy", sensorInitializationStrategy);
  out.Double("Sensor Offset (deg)", sensorOffsetDegrees);
  return out.Status();
}

// ---- DrakmorGroup ---------------------------------------------------------------------

namespace {

// The dispatch names, in member order. The older controllers' single current
// limit is not among them, so its entries are skipped.
enum Member : size_t {
  // Each value is the index of the matching name in kTypes: kSlot is 9, and the tenth name there
  // is kSlotGroupType. Moving or adding an entry in one list alone would send values to the wrong
  // group.
  kMotorOutput, kSupplyCurrentLimit, kStatorCurrentLimit, kVoltageComp, kHardLimitSwitch, kSoftLimitSwitch,
  kGlidara, kMotionProfile, kClosedLoop, kSlot, kRemoteSensor, kHomeSensor, kAdvancedSensorMeas,
  kCustomParams, kIntegratedSensor,
};
// Matched exactly, including case, and the last three names have no "Group" suffix. The size is
// fixed at 15, so a name left out still compiles and leaves an empty one at the end.
constexpr std::array<std::string_view, 15> kTypes = {
    "MotorOutputGroup",  "SupplyCurrentLimitGroup", "StatorCurrentLimitGroup", "VoltageCompGroup",
    "HardLimitSwitchGroup", "SoftLimitSwitchGroup", "GlidaraGroup",         "MotionProfileGroup",
    "ClosedLoopGroup",   kSlotGroupType,            "RemoteSensorGroup",       "HomeSensorGroup",
    "AdvancedSensorMeas", "CustomParams",           "IntegratedSensor",
};

}  // namespace

int DrakmorGroup::FromJson(const json& document) {
  // Groups the document does not mention keep their fields, which lets values loaded from a held
  // image survive a partial document. If a type occurs twice, the later entry wins.
  return AggregateFromJson(kTypes, document, [this](size_t type, int slot, const json& values) {
    switch (type) {
      case kMotorOutput: return motorOutput.FromJson(values);
      case kSupplyCurrentLimit: return supplyCurrentLimit.FromJson(values);
      case kStatorCurrentLimit: return statorCurrentLimit.FromJson(values);
      case kVoltageComp: return voltageComp.FromJson(values);
      case kHardLimitSwitch: return hardLimitSwitch.FromJson(values);
      case kSoftLimitSwitch: return softLimitSwitch.FromJson(values);
      case kGlidara: return glidara.FromJson(values);
      case kMotionProfile: return motionProfile.FromJson(values);
      case kClosedLoop: return closedLoop.FromJson(values);
      // The walk passes on only slots 0 to 3, so the index needs no check here.
      case kSlot: return slots[slot].FromJson(values);
      case kRemoteSensor: return remoteSensor.FromJson(values);
      case kHomeSensor: return homeSensor.FromJson(values);
      case kAdvancedSensorMeas: return advancedSensorMeas.FromJson(values);
      case kCustomParams: return customParams.FromJson(values);
      case kIntegratedSensor: return integratedSensor.FromJson(values);
      // The cast makes this return an int like the other cases, which the lambda's deduced return
      // type requires.
      default: return static_cast<int>(StatusCode::OK);
    }
  });
}

int DrakmorGroup::ToJson(std::string_view model, json& document) {
  // The template for the model decides which groups appear and in what order. A group missing from
  // it is left out of the document even if its fields were loaded.
  return AggregateToJson(kTypes, model, document, [this](size_t type, int slot, json& values) {
    switch (type) {
      case kMotorOutput: return motorOutput.ToJson(values);
      case kSupplyCurrentLimit: return supplyCurrentLimit.ToJson(values);
      case kStatorCurrentLimit: return statorCurrentLimit.ToJson(values);
      case kVoltageComp: return voltageComp.ToJson(values);
      case kHardLimitSwitch: return hardLimitSwitch.ToJson(values);
      case kSoftLimitSwitch: return softLimitSwitch.ToJson(values);
      case kGlidara: return glidara.ToJson(values);
      case kMotionProfile: return motionProfile.ToJson(values);
      case kClosedLoop: return closedLoop.ToJson(values);
      case kSlot: return slots[slot].ToJson(values);
      case kRemoteSensor: return remoteSensor.ToJson(values);
      case kHomeSensor: return homeSensor.ToJson(values);
      case kAdvancedSensorMeas: return advancedSensorMeas.ToJson(values);
      case kCustomParams: return customParams.ToJson(values);
      case kIntegratedSensor: return integratedSensor.ToJson(values);
      default: return static_cast<int>(StatusCode::OK);
    }
  });
}

int DrakmorGroup::FromBytes(const ConfigByteArray& image) {
  // A braced list evaluates all its calls, left to right, before the check begins. One failing
  // group therefore does not stop the others from loading, and the earliest failure is reported.
  return FirstFailure({
      motorOutput.FromBytes(image),        supplyCurrentLimit.FromBytes(image), statorCurrentLimit.FromBytes(image),
      voltageComp.FromBytes(image),        hardLimitSwitch.FromBytes(image),    softLimitSwitch.FromBytes(image),
      glidara.FromBytes(image),            motionProfile.FromBytes(image),      closedLoop.FromBytes(image),
      slots[0].FromBytes(image, 0),        slots[1].FromBytes(image, 1),        slots[2].FromBytes(image, 2),
      slots[3].FromBytes(image, 3),        remoteSensor.FromBytes(image),       homeSensor.FromBytes(image),
      advancedSensorMeas.FromBytes(image), customParams.FromBytes(image),       integratedSensor.FromBytes(image),
  });
}

int DrakmorGroup::ToBytes(ConfigByteArray& image) {
  // Must come first: it sets the used length that the groups' compare-before-write steps depend
  // on, and clears bytes the image did not hold before.
  StartImage(image, kDrakmorImageSize, kDrakmorKindWord);
  // All groups write even when one fails, so on a failure the image already carries the others'
  // words. Each slot is given its array position, the same one used when reading, so that both
  // directions agree.
  return FirstFailure({
      motorOutput.ToBytes(image),        supplyCurrentLimit.ToBytes(image), statorCurrentLimit.ToBytes(image),
      voltageComp.ToBytes(image),        hardLimitSwitch.ToBytes(image),    softLimitSwitch.ToBytes(image),
      glidara.ToBytes(image),            motionProfile.ToBytes(image),      closedLoop.ToBytes(image),
      slots[0].ToBytes(image, 0),        slots[1].ToBytes(image, 1),        slots[2].ToBytes(image, 2),
      slots[3].ToBytes(image, 3),        remoteSensor.ToBytes(image),       homeSensor.ToBytes(image),
      advancedSensorMeas.ToBytes(image), customParams.ToBytes(image),       integratedSensor.ToBytes(image),
  });
}

}  // namespace qorv::tarvane::diagnostics::config2
