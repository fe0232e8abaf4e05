/*
 * Moves motor-controller settings between the binary image, typed fields and JSON. Each group
 * reads and writes its own 32-bit words at fixed offsets. MotorControllerGroup runs all groups
 * over one image, or sends each JSON entry to the group that its type name selects, with a slot
 * number to choose among the slot groups. The groups use the words from 4 to 352 without overlap,
 * so their order among themselves does not matter. In ToBytes, StartImage has to precede them,
 * because several writers first check whether the stored word already reads as the wanted value.
 */
#include "diagnostics/config2/motor_controller_group.hpp"

#include <array>

#include "diagnostics/config2/fixed_point.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics::config2 {

using nlohmann::json;

namespace {

// Flags the device keeps inverted: the word 0 means true (a word that already
// reads as the value is kept).
bool ReadInverted(const ConfigByteArray& image, size_t offset) { return ReadWord(image, offset) == 0; }
// Any non-zero word reads as false, so a stored 7 stays 7 when the value is false, and only a
// change of meaning writes 0 or 1. Comparing raw words instead would alter an image whose settings
// had not changed.
void WriteInverted(ConfigByteArray& image, size_t offset, bool value) {
  if (ReadInverted(image, offset) != value) WriteWord(image, offset, value ? 0 : 1);
}

// A reverse output: 0 to -1023, the negative of the forward conversion.
int32_t ToReverse1023(double value) { return -static_cast<int32_t>(ToUnsigned1023(-value)); }

// Fractions of 1023 and ramp times: the words that read as the value come
// first (see WriteWordReadingAs), so that the many words which read as one
// fraction or one time keep theirs.
double SignedFraction(uint32_t word) { return FromSigned1023(static_cast<int32_t>(word)); }
// The caller supplies the word because the fields convert differently: the deadband uses the range
// from -1 to 1, the forward outputs only 0 to 1 and the reverse outputs only -1 to 0. They all
// read back through SignedFraction, so that is the function a word is tested with.
void WriteSignedFraction(ConfigByteArray& image, size_t offset, double value, int32_t word) {
  WriteWordReadingAs(image, offset, value, SignedFraction, {static_cast<uint32_t>(word)});
}
// Reading stops at 1023, so the words 1023 and 2000 both read as 1.0 and either one matches that
// value. Where a new word is needed the value is rounded: 0.5 gives 511.5 + 0.5 = 512.
void WriteUnsignedFraction(ConfigByteArray& image, size_t offset, double value) {
  WriteWordReadingAs(image, offset, value, FromUnsigned1023, {ToUnsigned1023(value)});
}
// A ramp time comes back from the seconds cut to whole milliseconds, which the
// conversion into a word truncates again: the word that reads as the time may
// be one above the conversion's word (55 reads 0.186 s, which converts to 54).
void WriteRamp(ConfigByteArray& image, size_t offset, double seconds) {
  const uint32_t word = RampSecondsToRaw(seconds);
  // Both neighbours of the converted word are offered too, in case the truncation in each
  // direction has moved it by one. The lambda takes the raw word as a uint32_t and hands it to
  // RampRawToSeconds, which works on a double.
  WriteWordReadingAs(image, offset, seconds, [](uint32_t w) { return RampRawToSeconds(w); },
                     {word, word + 1, word - 1});
}

// The two constants are used in opposite ways: kQ22 is the value of one unit, by which reads
// multiply, while kQ16 is the number of units in 1.0, by which reads divide and writes multiply. A
// gain word of 4194304 and a coefficient word of 65536 both mean 1.0.
constexpr double kQ22 = 0x1p-22;
constexpr double kQ16 = 0x1p16;

}  // namespace

// ---- MotorOutputGroup -----------------------------------------------------------------

int MotorOutputGroup::FromBytes(const ConfigByteArray& image) {
  neutralMode = ReadSignedWord(image, 4);
  neutralDeadband = FromSigned1023(ReadSignedWord(image, 132));
  openLoopRamp = RampRawToSeconds(ReadWord(image, 124));
  // The four output words are ordered by direction: 32 and 36 are the forward peak and nominal, 40
  // and 44 the reverse ones. The fields are read by kind instead, so the offsets do not rise from
  // line to line.
  peakForwardOutput = FromSigned1023(ReadSignedWord(image, 32));
  peakReverseOutput = FromSigned1023(ReadSignedWord(image, 40));
  nominalForwardOutput = FromSigned1023(ReadSignedWord(image, 36));
  nominalReverseOutput = FromSigned1023(ReadSignedWord(image, 44));
  return StatusCode::OK;
}

int MotorOutputGroup::FromJson(const json& values) {
  ValuesReader in(values);
  in.Int32("Neutral Mode", neutralMode);
  in.Double("Neutral Deadband", neutralDeadband);
  in.Double("Open Loop Ramp", openLoopRamp);
  in.Double("Peak Forward Output", peakForwardOutput);
  in.Double("Peak Reverse Output", peakReverseOutput);
  in.Double("Nominal Forward Output", nominalForwardOutput);
  in.Double("Nominal Reverse Output", nominalReverseOutput);
  return in.Status();
}

int MotorOutputGroup::ToBytes(ConfigByteArray& image) {
  WriteSignedWord(image, 4, neutralMode);
  // The deadband keeps its sign, unlike the four outputs below. 0.04 gives 40.92, rounded to 41,
  // which reads back as about 0.0401.
  WriteSignedFraction(image, 132, neutralDeadband, ToSigned1023(neutralDeadband));
  WriteRamp(image, 124, openLoopRamp);
  // A forward output below 0 converts to 0 and one above 1 to 1023. As the result is never larger
  // than 1023, the cast to a signed word cannot change it.
  WriteSignedFraction(image, 32, peakForwardOutput, static_cast<int32_t>(ToUnsigned1023(peakForwardOutput)));
  // The value is negated, converted and negated again: -0.5 becomes 512 and then -512. A positive
  // reverse output is clamped to 0 on the way.
  WriteSignedFraction(image, 40, peakReverseOutput, ToReverse1023(peakReverseOutput));
  WriteSignedFraction(image, 36, nominalForwardOutput, static_cast<int32_t>(ToUnsigned1023(nominalForwardOutput)));
  WriteSignedFraction(image, 44, nominalReverseOutput, ToReverse1023(nominalReverseOutput));
  return StatusCode::OK;
}

int MotorOutputGroup::ToJson(json& values) {
  ValuesWriter out(values);
  out.Int32("Neutral Mode", neutralMode);
  out.Double("Neutral Deadband", neutralDeadband);
  out.Double("Open Loop Ramp", openLoopRamp);
  out.Double("Peak Forward Output", peakForwardOutput);
  out.Double("Peak Reverse Output", peakReverseOutput);
  out.Double("Nominal Forward Output", nominalForwardOutput);
  out.Double("Nominal Reverse Output", nominalReverseOutput);
  return out.Status();
}

// ---- CurrentLimitGroup ----------------------------------------------------------------

int CurrentLimitGroup::FromBytes(const ConfigByteArray& image) {
  // These words carry no scale, so the word 40 reads as 40.0. The fields are doubles, but a
  // fraction given in JSON cannot survive a trip through the image.
  peakCurrentLimit = ReadUnsigned(image, 112);
  peakCurrentDuration = ReadUnsigned(image, 116);
  continuousCurrentLimit = ReadUnsigned(image, 120);
  return StatusCode::OK;
}

int CurrentLimitGroup::FromJson(const json& values) {
  ValuesReader in(values);
  in.Double("Peak Current Limit", peakCurrentLimit);
  in.Double("Peak Current Duration", peakCurrentDuration);
  in.Double("Continuous Current Limit", continuousCurrentLimit);
  return in.Status();
}

int CurrentLimitGroup::ToBytes(ConfigByteArray& image) {
  WriteUnsigned(image, 112, peakCurrentLimit);
  WriteUnsigned(image, 116, peakCurrentDuration);
  WriteUnsigned(image, 120, continuousCurrentLimit);
  return StatusCode::OK;
}

int CurrentLimitGroup::ToJson(json& values) {
  ValuesWriter out(values);
  out.Double("Peak Current Limit", peakCurrentLimit);
  out.Double("Peak Current Duration", peakCurrentDuration);
  out.Double("Continuous Current Limit", continuousCurrentLimit);
  return out.Status();
}

// ---- VoltageCompGroup -----------------------------------------------------------------

int VoltageCompGroup::FromBytes(const ConfigByteArray& image) {
  // The word counts 256ths: 3072 reads as 12.0. Dividing by a double keeps the fraction, so 3073
  // reads as 12.00390625.
  voltageCompensationSaturation = ReadUnsigned(image, 48) / 256.0;
  return StatusCode::OK;
}

int VoltageCompGroup::FromJson(const json& values) {
  ValuesReader in(values);
  in.Double("Voltage Compensation Saturation", voltageCompensationSaturation);
  return in.Status();
}

int VoltageCompGroup::ToBytes(ConfigByteArray& image) {
  // Uses the same factor as FromBytes; a change to one of them alone would rescale the setting on
  // each round trip.
  WriteUnsigned(image, 48, voltageCompensationSaturation * 256.0);
  return StatusCode::OK;
}

int VoltageCompGroup::ToJson(json& values) {
  ValuesWriter out(values);
  out.Double("Voltage Compensation Saturation", voltageCompensationSaturation);
  return out.Status();
}

// ---- HardLimitSwitchGroup -------------------------------------------------------------

int HardLimitSwitchGroup::FromBytes(const ConfigByteArray& image) {
  // limitForward and limitReverse lie near the start of the image, while the sources and device
  // ids fill the words from 80 to 92. Within each pair forward comes first, and ToBytes has to
  // keep that pairing or the two directions would change places.
  limitForward = ReadSignedWord(image, 8);
  limitReverse = ReadSignedWord(image, 12);
  limitForwardSource = ReadSignedWord(image, 80);
  limitReverseSource = ReadSignedWord(image, 84);
  limitForwardDeviceId = ReadSignedWord(image, 88);
  limitReverseDeviceId = ReadSignedWord(image, 92);
  return StatusCode::OK;
}

int HardLimitSwitchGroup::FromJson(const json& values) {
  ValuesReader in(values);
  in.Int32("Limit Forward", limitForward);
  in.Int32("Limit Reverse", limitReverse);
  in.Int32("Limit Forward Source", limitForwardSource);
  in.Int32("Limit Reverse Source", limitReverseSource);
  in.Int32("Limit Forward Device ID", limitForwardDeviceId);
  in.Int32("Limit Reverse Device ID", limitReverseDeviceId);
  return in.Status();
}

int HardLimitSwitchGroup::ToBytes(ConfigByteArray& image) {
  WriteSignedWord(image, 8, limitForward);
  WriteSignedWord(image, 12, limitReverse);
  WriteSignedWord(image, 80, limitForwardSource);
  WriteSignedWord(image, 84, limitReverseSource);
  WriteSignedWord(image, 88, limitForwardDeviceId);
  WriteSignedWord(image, 92, limitReverseDeviceId);
  return StatusCode::OK;
}

int HardLimitSwitchGroup::ToJson(json& values) {
  ValuesWriter out(values);
  out.Int32("Limit Forward", limitForward);
  out.Int32("Limit Reverse", limitReverse);
  out.Int32("Limit Forward Source", limitForwardSource);
  out.Int32("Limit Reverse Source", limitReverseSource);
  out.Int32("Limit Forward Device ID", limitForwardDeviceId);
  out.Int32("Limit Reverse Device ID", limitReverseDeviceId);
  return out.Status();
}

// ---- SoftLimitSwitchGroup -------------------------------------------------------------

int SoftLimitSwitchGroup::FromBytes(const ConfigByteArray& image) {
  forwardSoftLimitEnable = ReadFlag(image, 24);
  reverseSoftLimitEnable = ReadFlag(image, 28);
  // The values are read as signed words, so a limit below zero is kept. They lie before the two
  // enable words in the image; the reading order has no effect, because each field has its own
  // offset.
  softLimitForwardValue = ReadSigned(image, 16);
  softLimitReverseValue = ReadSigned(image, 20);
  return StatusCode::OK;
}

int SoftLimitSwitchGroup::FromJson(const json& values) {
  ValuesReader in(values);
  in.Bool("Forward Soft Limit Enable", forwardSoftLimitEnable);
  in.Bool("Reverse Soft Limit Enable", reverseSoftLimitEnable);
  in.Double("Soft Limit Forward Value", softLimitForwardValue);
  in.Double("Soft Limit Reverse Value", softLimitReverseValue);
  return in.Status();
}

int SoftLimitSwitchGroup::ToBytes(ConfigByteArray& image) {
  WriteFlag(image, 24, forwardSoftLimitEnable);
  WriteFlag(image, 28, reverseSoftLimitEnable);
  WriteSigned(image, 16, softLimitForwardValue);
  WriteSigned(image, 20, softLimitReverseValue);
  return StatusCode::OK;
}

int SoftLimitSwitchGroup::ToJson(json& values) {
  ValuesWriter out(values);
  out.Bool("Forward Soft Limit Enable", forwardSoftLimitEnable);
  out.Bool("Reverse Soft Limit Enable", reverseSoftLimitEnable);
  out.Double("Soft Limit Forward Value", softLimitForwardValue);
  out.Double("Soft Limit Reverse Value", softLimitReverseValue);
  return out.Status();
}

// ---- GlidaraGroup ---------------------------------------------------------------------

int GlidaraGroup::FromBytes(const ConfigByteArray& image) {
  cruiseVelocity = ReadUnsigned(image, 300);
  acceleration = ReadUnsigned(image, 304);
  // curveStrength lies apart from the other two, at the highest offset that the groups here use.
  // It is a signed word, while the velocity and the acceleration are unsigned and unscaled.
  curveStrength = ReadSignedWord(image, 352);
  return StatusCode::OK;
}

int GlidaraGroup::FromJson(const json& values) {
  ValuesReader in(values);
  in.Double("Cruise Velocity", cruiseVelocity);
  in.Double("Acceleration", acceleration);
  in.Int32("Curve Strength", curveStrength);
  return in.Status();
}

int GlidaraGroup::ToBytes(ConfigByteArray& image) {
  WriteUnsigned(image, 300, cruiseVelocity);
  WriteUnsigned(image, 304, acceleration);
  WriteSignedWord(image, 352, curveStrength);
  return StatusCode::OK;
}

int GlidaraGroup::ToJson(json& values) {
  ValuesWriter out(values);
  out.Double("Cruise Velocity", cruiseVelocity);
  out.Double("Acceleration", acceleration);
  out.Int32("Curve Strength", curveStrength);
  return out.Status();
}

// ---- MotionProfileGroup ---------------------------------------------------------------

int MotionProfileGroup::FromBytes(const ConfigByteArray& image) {
  baseTrajectoryPeriodMs = ReadSignedWord(image, 308);
  // This word has the opposite sense of the field: 0 reads as enabled and every other word as
  // disabled. A zeroed word therefore turns interpolation on.
  trajectoryInterpolationEnable = ReadInverted(image, 312);
  return StatusCode::OK;
}

int MotionProfileGroup::FromJson(const json& values) {
  ValuesReader in(values);
  in.Int32("Base Trajectory Period Ms", baseTrajectoryPeriodMs);
  in.Bool("Trajectory Interpolation Enable", trajectoryInterpolationEnable);
  return in.Status();
}

int MotionProfileGroup::ToBytes(ConfigByteArray& image) {
  WriteSignedWord(image, 308, baseTrajectoryPeriodMs);
  // An enabled field becomes 0. A disabled one becomes 1, unless the word is already non-zero, in
  // which case it stays as it is.
  WriteInverted(image, 312, trajectoryInterpolationEnable);
  return StatusCode::OK;
}

int MotionProfileGroup::ToJson(json& values) {
  ValuesWriter out(values);
  out.Int32("Base Trajectory Period Ms", baseTrajectoryPeriodMs);
  out.Bool("Trajectory Interpolation Enable", trajectoryInterpolationEnable);
  return out.Status();
}

// ---- ClosedLoopGroup ------------------------------------------------------------------

int ClosedLoopGroup::FromBytes(const ConfigByteArray& image) {
  // The ramp word runs against the time: 20 reads as 0.511 s and 40 as 0.255 s, so a larger word
  // is a shorter ramp. The word 0 stands apart and reads as 0 s.
  closedLoopRamp = RampRawToSeconds(ReadWord(image, 128));
  // These words are grouped by kind and not by loop: the sensors of PID 0 and PID 1 are at 64 and
  // 68, their coefficients at 72 and 76. The fields are read loop by loop, which is why the
  // offsets jump.
  pid0PrimaryFeedbackSensor = ReadSignedWord(image, 64);
  pid0PrimarySensorCoefficient = ReadUnsigned(image, 72) / kQ16;
  pid1AuxFeedbackSensor = ReadSignedWord(image, 68);
  pid1AuxSensorCoefficient = ReadUnsigned(image, 76) / kQ16;
  pid1Polarity = ReadFlag(image, 280);
  return StatusCode::OK;
}

int ClosedLoopGroup::FromJson(const json& values) {
  ValuesReader in(values);
  in.Double("Closed Loop Ramp", closedLoopRamp);
  in.Int32("PID 0 Primary Feedback Sensor", pid0PrimaryFeedbackSensor);
  in.Double("PID 0 Primary Sensor Coefficient", pid0PrimarySensorCoefficient);
  in.Int32("PID 1 Aux Feedback Sensor", pid1AuxFeedbackSensor);
  in.Double("PID 1 Aux Sensor Coefficient", pid1AuxSensorCoefficient);
  in.Bool("PID 1 Polarity", pid1Polarity);
  return in.Status();
}

int ClosedLoopGroup::ToBytes(ConfigByteArray& image) {
  WriteRamp(image, 128, closedLoopRamp);
  WriteSignedWord(image, 64, pid0PrimaryFeedbackSensor);
  // Scaling by 65536 keeps 16 fraction bits, so 0.5 is stored as 32768 and the smallest step is
  // 1/65536. An unsigned word can hold coefficients up to just below 65536.
  WriteUnsigned(image, 72, pid0PrimarySensorCoefficient * kQ16);
  WriteSignedWord(image, 68, pid1AuxFeedbackSensor);
  WriteUnsigned(image, 76, pid1AuxSensorCoefficient * kQ16);
  WriteFlag(image, 280, pid1Polarity);
  return StatusCode::OK;
}

int ClosedLoopGroup::ToJson(json& values) {
  ValuesWriter out(values);
  out.Double("Closed Loop Ramp", closedLoopRamp);
  out.Int32("PID 0 Primary Feedback Sensor", pid0PrimaryFeedbackSensor);
  out.Double("PID 0 Primary Sensor Coefficient", pid0PrimarySensorCoefficient);
  out.Int32("PID 1 Aux Feedback Sensor", pid1AuxFeedbackSensor);
  out.Double("PID 1 Aux Sensor Coefficient", pid1AuxSensorCoefficient);
  out.Bool("PID 1 Polarity", pid1Polarity);
  return out.Status();
}

// ---- SlotGroup ------------------------------------------------------------------------

namespace {
// Slots lie back to back, nine words each: slot 0 starts at 136, slot 1 at 172, slot 2 at 208 and
// slot 3 at 244. Slot 3 ends right before 280, where ClosedLoopGroup keeps pid1Polarity, so a
// longer slot would run into another group's words.
constexpr size_t SlotBase(int slot) { return 136 + 36 * static_cast<size_t>(slot); }
// Checked before SlotBase is used, since a negative slot converted to size_t would become a huge
// offset.
constexpr bool ValidSlot(int slot) { return slot >= 0 && slot < kSlotCount; }
}  // namespace

int SlotGroup::FromBytes(const ConfigByteArray& image, int slot) {
  // A slot out of range leaves the fields as they were and still returns OK, so the status does
  // not tell the caller that nothing was read.
  if (!ValidSlot(slot)) return StatusCode::OK;
  const size_t base = SlotBase(slot);
  kP = ReadUnsigned(image, base + 0) * kQ22;
  kI = ReadUnsigned(image, base + 4) * kQ22;
  kD = ReadUnsigned(image, base + 8) * kQ22;
  // kF is the one signed gain. The word 0xFFC00000 reads here as -4194304 units, which is -1.0,
  // while in the place of kP it would read as 1023.0.
  kF = ReadSigned(image, base + 12) * kQ22;
  iZone = ReadUnsigned(image, base + 16);
  allowableError = ReadUnsigned(image, base + 20);
  maxIntegralAccum = ReadUnsigned(image, base + 24);
  // The word is capped at 1023 when read, so the peak output lies between 0 and 1 whatever the
  // image holds.
  peakOutput = FromUnsigned1023(ReadWord(image, base + 28));
  loopPeriodMs = ReadWord(image, base + 32);
  return StatusCode::OK;
}

int SlotGroup::FromJson(const json& values) {
  // The JSON side takes no slot number: the aggregate has already picked the object from its slots
  // array, and only the byte functions need the number to find their offset.
  ValuesReader in(values);
  in.Double("kP", kP);
  in.Double("kI", kI);
  in.Double("kD", kD);
  in.Double("kF", kF);
  in.Double("I Zone", iZone);
  in.Double("Allowable Error", allowableError);
  in.Double("Max Integral Accum", maxIntegralAccum);
  in.Double("Peak Output", peakOutput);
  in.Uint32("Loop Period Ms", loopPeriodMs);
  return in.Status();
}

int SlotGroup::ToBytes(ConfigByteArray& image, int slot) {
  // As in FromBytes, a slot out of range is passed over with OK, here leaving the image untouched.
  if (!ValidSlot(slot)) return StatusCode::OK;
  const size_t base = SlotBase(slot);
  // Gains are rounded to the nearest unit: 0.1 gives 419430.4 and is stored as 419430. A negative
  // gain is stored as 0, and a very large one stops at the word's limit, just below 1024.
  WriteWord(image, base + 0, ToUnsignedFixedQ22(kP));
  WriteWord(image, base + 4, ToUnsignedFixedQ22(kI));
  WriteWord(image, base + 8, ToUnsignedFixedQ22(kD));
  // The signed form lets kF be negative at the cost of range, which runs from -512 to just below
  // 512.
  WriteSignedWord(image, base + 12, ToFixedQ22(kF));
  WriteUnsigned(image, base + 16, iZone);
  WriteUnsigned(image, base + 20, allowableError);
  WriteUnsigned(image, base + 24, maxIntegralAccum);
  WriteUnsignedFraction(image, base + 28, peakOutput);
  WriteWord(image, base + 32, loopPeriodMs);
  return StatusCode::OK;
}

int SlotGroup::ToJson(json& values) {
  ValuesWriter out(values);
  out.Double("kP", kP);
  out.Double("kI", kI);
  out.Double("kD", kD);
  out.Double("kF", kF);
  out.Double("I Zone", iZone);
  out.Double("Allowable Error", allowableError);
  out.Double("Max Integral Accum", maxIntegralAccum);
  out.Double("Peak Output", peakOutput);
  out.Uint32("Loop Period Ms", loopPeriodMs);
  return out.Status();
}

// ---- RemoteSensorGroup ----------------------------------------------------------------

int RemoteSensorGroup::FromBytes(const ConfigByteArray& image) {
  filter0DeviceId = ReadSignedWord(image, 284);
  filter1DeviceId = ReadSignedWord(image, 288);
  filter0Source = ReadSignedWord(image, 292);
  filter1Source = ReadSignedWord(image, 296);
  // The word 0 reads as true for this flag and the next two, so a zeroed word asks for neutral.
  // The three are not neighbours: the words from 324 to 332 between them belong to
  // HomeSensorGroup.
  neutralIfMissingRemoteSensorDurClosedLoop = ReadInverted(image, 320);
  neutralIfMissingRemoteLimitSwitch = ReadInverted(image, 336);
  neutralIfMissingRemoteSoftLimit = ReadInverted(image, 340);
  // The sum and difference terms lie at 96 to 108, far ahead of the filter words that start at
  // 284.
  sumTerm0 = ReadSignedWord(image, 96);
  sumTerm1 = ReadSignedWord(image, 100);
  diffTerm0 = ReadSignedWord(image, 104);
  diffTerm1 = ReadSignedWord(image, 108);
  return StatusCode::OK;
}

int RemoteSensorGroup::FromJson(const json& values) {
  ValuesReader in(values);
  in.Int32("Filter 0 Device ID", filter0DeviceId);
  in.Int32("Filter 1 Device ID", filter1DeviceId);
  in.Int32("Filter 0 Source", filter0Source);
  in.Int32("Filter 1 Source", filter1Source);
  in.Bool("Neutral If Missing Remote Sensor Dur Closed Loop", neutralIfMissingRemoteSensorDurClosedLoop);
  in.Bool("Neutral If Missing Remote Limit Switch", neutralIfMissingRemoteLimitSwitch);
  in.Bool("Neutral If Missing Remote Soft Limit", neutralIfMissingRemoteSoftLimit);
  in.Int32("Sum Term 0", sumTerm0);
  in.Int32("Sum Term 1", sumTerm1);
  in.Int32("Diff Term 0", diffTerm0);
  in.Int32("Diff Term 1", diffTerm1);
  return in.Status();
}

int RemoteSensorGroup::ToBytes(ConfigByteArray& image) {
  WriteSignedWord(image, 284, filter0DeviceId);
  WriteSignedWord(image, 288, filter1DeviceId);
  WriteSignedWord(image, 292, filter0Source);
  WriteSignedWord(image, 296, filter1Source);
  // These three have to go through WriteInverted, as FromBytes reads them with ReadInverted; a
  // flag written in the upright sense would come back reversed.
  WriteInverted(image, 320, neutralIfMissingRemoteSensorDurClosedLoop);
  WriteInverted(image, 336, neutralIfMissingRemoteLimitSwitch);
  WriteInverted(image, 340, neutralIfMissingRemoteSoftLimit);
  WriteSignedWord(image, 96, sumTerm0);
  WriteSignedWord(image, 100, sumTerm1);
  WriteSignedWord(image, 104, diffTerm0);
  WriteSignedWord(image, 108, diffTerm1);
  return StatusCode::OK;
}

int RemoteSensorGroup::ToJson(json& values) {
  ValuesWriter out(values);
  out.Int32("Filter 0 Device ID", filter0DeviceId);
  out.Int32("Filter 1 Device ID", filter1DeviceId);
  out.Int32("Filter 0 Source", filter0Source);
  out.Int32("Filter 1 Source", filter1Source);
  out.Bool("Neutral If Missing Remote Sensor Dur Closed Loop", neutralIfMissingRemoteSensorDurClosedLoop);
  out.Bool("Neutral If Missing Remote Limit Switch", neutralIfMissingRemoteLimitSwitch);
  out.Bool("Neutral If Missing Remote Soft Limit", neutralIfMissingRemoteSoftLimit);
  out.Int32("Sum Term 0", sumTerm0);
  out.Int32("Sum Term 1", sumTerm1);
  out.Int32("Diff Term 0", diffTerm0);
  out.Int32("Diff Term 1", diffTerm1);
  return out.Status();
}

// ---- HomeSensorGroup ------------------------------------------------------------------

int HomeSensorGroup::FromBytes(const ConfigByteArray& image) {
  clearPosOnForwardLimit = ReadFlag(image, 324);
  clearPosOnReverseLimit = ReadFlag(image, 328);
  // The word is read even when noQuadIndex is set, but a true value then stays inside the object,
  // because ToJson leaves it out and ToBytes writes false.
  clearPosOnQuadIndex = ReadFlag(image, 332);
  return StatusCode::OK;
}

int HomeSensorGroup::FromJson(const json& values) {
  ValuesReader in(values);
  in.Bool("Clear Pos On Forward Limit", clearPosOnForwardLimit);
  in.Bool("Clear Pos On Reverse Limit", clearPosOnReverseLimit);
  // With noQuadIndex set the entry is not looked up, so the field keeps the value it had before.
  if (!noQuadIndex) in.Bool("Clear Pos On Quad Index", clearPosOnQuadIndex);
  return in.Status();
}

int HomeSensorGroup::ToBytes(ConfigByteArray& image) {
  WriteFlag(image, 324, clearPosOnForwardLimit);
  WriteFlag(image, 328, clearPosOnReverseLimit);
  // noQuadIndex overrides the field. DrakmorGroup builds its home sensor with it set, so there the
  // flag is written as false even if FromBytes has just read it as true.
  WriteFlag(image, 332, !noQuadIndex && clearPosOnQuadIndex);
  return StatusCode::OK;
}

int HomeSensorGroup::ToJson(json& values) {
  ValuesWriter out(values);
  out.Bool("Clear Pos On Forward Limit", clearPosOnForwardLimit);
  out.Bool("Clear Pos On Reverse Limit", clearPosOnReverseLimit);
  // The entry is left out altogether for a sensor without the index, instead of being listed as
  // false, which mirrors what FromJson accepts.
  if (!noQuadIndex) out.Bool("Clear Pos On Quad Index", clearPosOnQuadIndex);
  return out.Status();
}

// ---- AdvancedSensorMeas ---------------------------------------------------------------

int AdvancedSensorMeas::FromBytes(const ConfigByteArray& image) {
  // The settings of this group are spread over three places: 52 to 60, the single flag at 316, and
  // the pulse-width words at 344 and 348. The words between them belong to other groups, so the
  // offsets cannot be treated as one run.
  velocityPeriod = ReadSignedWord(image, 52);
  velocityWindow = ReadSignedWord(image, 56);
  voltageMeasFilter = ReadSignedWord(image, 60);
  feedbackNotContinuous = ReadFlag(image, 316);
  pulseWidthEdgesPerRotation = ReadSignedWord(image, 344);
  pulseWidthFilterWindow = ReadSignedWord(image, 348);
  return StatusCode::OK;
}

int AdvancedSensorMeas::FromJson(const json& values) {
  ValuesReader in(values);
  in.Int32("Velocity Period", velocityPeriod);
  in.Int32("Velocity Window", velocityWindow);
  in.Int32("Voltage Meas Filter", voltageMeasFilter);
  in.Bool("Feedback Not Continuous", feedbackNotContinuous);
  in.Int32("Pulse Width Edges Per Rotation", pulseWidthEdgesPerRotation);
  in.Int32("Pulse Width Filter Window", pulseWidthFilterWindow);
  return in.Status();
}

int AdvancedSensorMeas::ToBytes(ConfigByteArray& image) {
  WriteSignedWord(image, 52, velocityPeriod);
  WriteSignedWord(image, 56, velocityWindow);
  WriteSignedWord(image, 60, voltageMeasFilter);
  WriteFlag(image, 316, feedbackNotContinuous);
  WriteSignedWord(image, 344, pulseWidthEdgesPerRotation);
  WriteSignedWord(image, 348, pulseWidthFilterWindow);
  return StatusCode::OK;
}

int AdvancedSensorMeas::ToJson(json& values) {
  ValuesWriter out(values);
  out.Int32("Velocity Period", velocityPeriod);
  out.Int32("Velocity Window", velocityWindow);
  out.Int32("Voltage Meas Filter", voltageMeasFilter);
  out.Bool("Feedback Not Continuous", feedbackNotContinuous);
  out.Int32("Pulse Width Edges Per Rotation", pulseWidthEdgesPerRotation);
  out.Int32("Pulse Width Filter Window", pulseWidthFilterWindow);
  return out.Status();
}

// ---- MotorControllerGroup -------------------------------------------------------------

namespace {

// The dispatch names, in member order.
enum Member : size_t {
  kMotorOutput, kCurrentLimit, kVoltageComp, kHardLimitSwitch, kSoftLimitSwitch, kGlidara,
  kMotionProfile, kClosedLoop, kSlot, kRemoteSensor, kHomeSensor, kAdvancedSensorMeas,
};
// Entry n names the group that enumerator n stands for, so a new group needs its name and its
// enumerator at the same position. A name out of place would feed one group's JSON to another. The
// array size is written out, and one name more than it allows does not compile.
constexpr std::array<std::string_view, 12> kTypes = {
    "MotorOutputGroup",   "CurrentLimitGroup", "VoltageCompGroup",  "HardLimitSwitchGroup",
    "SoftLimitSwitchGroup", "GlidaraGroup",    "MotionProfileGroup", "ClosedLoopGroup",
    kSlotGroupType,       "RemoteSensorGroup", "HomeSensorGroup",   "AdvancedSensorMeas",
};

}  // namespace

int MotorControllerGroup::FromJson(const json& document) {
  // type is a position in kTypes and selects the case. slot matters only for the slot groups,
  // which share one type name and are told apart by this number.
  return AggregateFromJson(kTypes, document, [this](size_t type, int slot, const json& values) {
    switch (type) {
      case kMotorOutput: return motorOutput.FromJson(values);
      case kCurrentLimit: return currentLimit.FromJson(values);
      case kVoltageComp: return voltageComp.FromJson(values);
      case kHardLimitSwitch: return hardLimitSwitch.FromJson(values);
      case kSoftLimitSwitch: return softLimitSwitch.FromJson(values);
      case kGlidara: return glidara.FromJson(values);
      case kMotionProfile: return motionProfile.FromJson(values);
      case kClosedLoop: return closedLoop.FromJson(values);
      // slot is used directly as the array index, so it has to be in the range from 0 to
      // kSlotCount - 1 when this case is reached.
      case kSlot: return slots[slot].FromJson(values);
      case kRemoteSensor: return remoteSensor.FromJson(values);
      case kHomeSensor: return homeSensor.FromJson(values);
      case kAdvancedSensorMeas: return advancedSensorMeas.FromJson(values);
      // The cast gives this return the type int, as the lambda's return type is deduced and must
      // agree in all cases.
      default: return static_cast<int>(StatusCode::OK);
    }
  });
}

int MotorControllerGroup::ToJson(std::string_view model, json& document) {
  // The cases mirror those of FromJson, so a group added to one switch has to be added to the
  // other, or its settings would travel in one direction only.
  return AggregateToJson(kTypes, model, document, [this](size_t type, int slot, json& values) {
    switch (type) {
      case kMotorOutput: return motorOutput.ToJson(values);
      case kCurrentLimit: return currentLimit.ToJson(values);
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
      default: return static_cast<int>(StatusCode::OK);
    }
  });
}

int MotorControllerGroup::FromBytes(const ConfigByteArray& image) {
  // All fifteen reads run, in the order listed, while the array is being filled. A failure in one
  // group therefore does not keep the later ones from loading their fields. Each slot group is
  // given its own index, because the object itself does not know its position.
  const int statuses[] = {
      motorOutput.FromBytes(image),     currentLimit.FromBytes(image),    voltageComp.FromBytes(image),
      hardLimitSwitch.FromBytes(image), softLimitSwitch.FromBytes(image), glidara.FromBytes(image),
      motionProfile.FromBytes(image),   closedLoop.FromBytes(image),      slots[0].FromBytes(image, 0),
      slots[1].FromBytes(image, 1),     slots[2].FromBytes(image, 2),     slots[3].FromBytes(image, 3),
      remoteSensor.FromBytes(image),    homeSensor.FromBytes(image),      advancedSensorMeas.FromBytes(image),
  };
  // The first non-zero status in the listed order is returned, and later ones are dropped.
  for (const int status : statuses) {
    if (status != 0) return status;
  }
  return StatusCode::OK;
}

int MotorControllerGroup::ToBytes(ConfigByteArray& image) {
  // The groups need a prepared image: the inverted flags, the fractions and the ramps look at the
  // stored word before they write.
  StartImage(image, kMotorControllerImageSize, kMotorControllerKindWord);
  // As in FromBytes, every group runs before a status is checked, so the image can hold the words
  // of the other groups even when a failure is returned. The number passed to each slot group must
  // match its array index, or its gains would land in another slot's words.
  const int statuses[] = {
      motorOutput.ToBytes(image),     currentLimit.ToBytes(image),    voltageComp.ToBytes(image),
      hardLimitSwitch.ToBytes(image), softLimitSwitch.ToBytes(image), glidara.ToBytes(image),
      motionProfile.ToBytes(image),   closedLoop.ToBytes(image),      slots[0].ToBytes(image, 0),
      slots[1].ToBytes(image, 1),     slots[2].ToBytes(image, 2),     slots[3].ToBytes(image, 3),
      remoteSensor.ToBytes(image),    homeSensor.ToBytes(image),      advancedSensorMeas.ToBytes(image),
  };
  for (const int status : statuses) {
    if (status != 0) return status;
  }
  return StatusCode::OK;
}

}  // namespace qorv::tarvane::diagnostics::config2
