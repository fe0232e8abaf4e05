// The self-test texts of the two previous-generation IMUs: the AuklinIMU (also
// when reached through a Brisant) and the Auklin 2 answering in the previous
// protocol. Each step that reads a frame runs only when the frame was
// captured; the other steps always run. The Auklin 2 text ends with a few of
// the device's config values, converted from the record's cached config image.
#include "diagnostics/selftest/legacy_imu_texts.hpp"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>

#include "configs/config_text.hpp"
#include "diagnostics/config_byte_array.hpp"
#include "diagnostics/configdocs/config_schema_road.hpp"
#include "diagnostics/selftest/legacy_device_texts.hpp"
#include "diagnostics/selftest/legacy_text_format.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

using Record = QorvDeviceInterface::DeviceRecord;
using nlohmann::json;

// ---- Fields -------------------------------------------------------------------------

// The low `bits` bits of value as a two's-complement number.
int32_t SignExtend(uint32_t value, int bits) {
  // The shift count must stay below 32, since shifting a 32-bit value by its full width is
  // undefined. The callers here pass widths from 4 to 28. Bits above the field are masked off, so
  // a caller may pass a word that still carries other data there.
  const uint32_t mask = (1u << bits) - 1u;
  const uint32_t field = value & mask;
  // Flipping the sign bit and then subtracting its weight maps the upper half of the range to
  // negative numbers. With 4 bits, 0xF becomes 15 ^ 8 = 7 and 7 - 8 = -1, while 0x7 becomes 15 - 8
  // = 7.
  const uint32_t sign = 1u << (bits - 1);
  return static_cast<int32_t>(field ^ sign) - static_cast<int32_t>(sign);
}

// Big-endian: the byte at index is the high one. It also reads index + 1, so on an 8-byte payload
// the index may be at most 6.
uint32_t U16(const uint8_t* p, int index) { return (uint32_t{p[index]} << 8) | p[index + 1]; }
int32_t S16(const uint8_t* p, int index) { return SignExtend(U16(p, index), 16); }
// Bit 0 is the least significant bit of the byte; the result is 0 or 1, which lets the reports
// print it as a number.
int Bit(const uint8_t* p, int index, int bit) { return (p[index] >> bit) & 1; }

// 360 degrees over 2^13 and 2^17 units.
constexpr double kDegreesPer2To13 = 360.0 / 8192.0;
// One sixteenth of the 2^13 unit, matching the four extra low bits of the extended yaw form.
constexpr double kDegreesPer2To17 = 360.0 / 131072.0;
// Equals kDegreesPer2To13; this one goes to FormatScaledSigned with a fixed number of decimals,
// the other is used by the decoders that return doubles.
constexpr double kHeadingScale = 0.0439453125;      // 360 / 8192
constexpr double kTiltScale = 0.010986328125;       // 360 / 32768
constexpr double kGyroScale = 0.06097560975609756;  // 1 / 16.4 degrees per second
constexpr double kFieldStrengthScale = 0.15;        // microtesla
constexpr double kAccelGScale = 1.0 / 16384.0;      // 2^-14 g

// The compass frame's continuous heading: byte 5 bits 0-3, byte 6, byte 7.
int32_t ContinuousHeading(const uint8_t* p) {
  // The high four bits of byte 5 are not part of the heading. The signed 20-bit range is 524288
  // units each way, or 23040 degrees, so the value can count 64 turns in either direction. Bytes
  // 0x0F, 0xFF, 0xFF give -1.
  return SignExtend((uint32_t{p[5]} & 0x0Fu) << 16 | uint32_t{p[6]} << 8 | p[7], 20);
}
// Its low 13 bits, unsigned.
int32_t BoundedHeading(const uint8_t* p) { return static_cast<int32_t>((uint32_t{p[6]} & 0x1Fu) << 8 | p[7]); }
// The fused heading: byte 0, byte 1, byte 2 bits 4-7.
int32_t FusedHeading(const uint8_t* p) {
  // The low four bits of byte 2 are left out here because they hold the separate value printed as
  // FuseFlags.
  return SignExtend(uint32_t{p[0]} << 12 | uint32_t{p[1]} << 4 | p[2] >> 4, 20);
}

// ---- Text pieces ----------------------------------------------------------------------

// The stream's default form of a number: at most six significant digits, no
// trailing zeros; locale-free.
std::string Number(double value) { return tarvane6::configs::FormatConfigDouble(value); }

// An integer in decimal, locale-free.
std::string Int(int value) { return std::to_string(value); }

void WriteLine(std::ostream& report, std::string_view text) { report << text << '\n'; }

// "<x>, <y>, <z>" of the three big-endian signed 16-bit fields at bytes 0, 2, 4.
std::string ScaledTriple(const uint8_t* p, double scale, int decimals) {
  return FormatScaledSigned(S16(p, 0), scale, decimals) + ", " + FormatScaledSigned(S16(p, 2), scale, decimals) + ", " +
         FormatScaledSigned(S16(p, 4), scale, decimals);
}

std::string NumberTriple(double x, double y, double z) { return Number(x) + ", " + Number(y) + ", " + Number(z); }

// The entry of a snapshot position; null for a frame not captured and for a
// position past the snapshot's end.
const uint8_t* At(FrameSnapshot frames, size_t position) {
  // A snapshot shorter than the device kind's table therefore reads as missing frames, and the
  // builders need only their null checks.
  return position < frames.size() ? frames[position] : nullptr;
}

// ---- Tables -----------------------------------------------------------------------------

struct CalibrationModeRow {
  int mode;
  const char* name;
  // Printed as the report's description when the state is user calibration and no boot calibration
  // is pending; in other cases only the name is used.
  const char* message;  // the status message in the user-calibration state
};

// The modes are searched by value, not used as an index, so the gap at 4 is harmless to the
// lookup. Mode 4 and anything above 5 get the fallback row below, with the name "Unknown" and an
// empty message.
constexpr CalibrationModeRow kCalibrationModes[] = {
    {0, "BootTareGyroAccel", "Boot-Calibration: Gyro and Accelerometer are being biased."},
    {1, "Temperature",
     "Temperature-Calibration: Auklin is collecting temp data and will finish when temp range is reached.  Do not "
     "moved Auklin."},
    {2, "Magnetometer12Pt",
     "Magnetometer Level 1 calibration: Orient the Auklin PCB in the 12 positions documented in the User's Manual."},
    {3, "Magnetometer360", "Magnetometer Level 2 calibration: Spin robot slowly in 360' fashion.  "},
    {5, "Accelerometer",
     "Accelerometer Calibration: Auklin PCB must be placed on a level surface.  Follow User's Guide for how to level "
     "surfacee.  "},
};
constexpr CalibrationModeRow kOtherCalibrationMode = {-1, "Unknown", ""};

// The returned reference points into constant tables that live as long as the program, so callers
// can keep the name and message pointers without copying the text.
const CalibrationModeRow& CalibrationModeOf(int mode) {
  for (const CalibrationModeRow& row : kCalibrationModes) {
    if (row.mode == mode) return row;
  }
  return kOtherCalibrationMode;
}

struct StateRow {
  int state;
  const char* name;
};

// The decoder gives no other state: every unlisted value reads as initializing.
constexpr StateRow kStates[] = {
    {kImuStateInitializing, "Initializing"}, {kImuStateReady, "Ready"}, {kImuStateUserCalibration, "UserCalibration"}};

const char* StateName(int state) {
  for (const StateRow& row : kStates) {
    if (row.state == state) return row.name;
  }
  return kStates[0].name;
}

constexpr const char* kBootCalibratingMessage =
    "Auklin is boot-caling to properly bias accel and gyro.  Do not move Auklin.  When finished biasing, calibration "
    "mode will start.";
constexpr const char* kRunningMessage = "Auklin is running normally.";
constexpr const char* kInitializingMessage =
    "Auklin is boot-caling to properly bias accel and gyro.  Do not move Auklin.";

// The Auklin 2 fault rows: the same bit in the now and the sticky frame.
struct FaultRow {
  const char* label;
  // Index into the 8-byte payload, applied to the now frame and the sticky frame alike.
  // WriteAuklin2Faults tests only sticky bytes 0 to 4 before it prints, so a row on a later byte
  // would need that test widened too.
  int byte;
  int bit;
};

// The order is that of the printed lines, not of the bits. The labels carry their own tabs and
// padding to line up with the table heading.
constexpr FaultRow kFaultRows[] = {
    {"\t  Hardware Fault :       ", 4, 0}, {"\t       API Fault :       ", 4, 1}, {"     Vbat Too Low :       ", 4, 2},
    {" Boot Dur Enabled :       ", 4, 3},  {"    Saturated Acc :       ", 0, 6},  {"    Saturated Gyr :       ", 0, 7},
    {"    Saturated Mag :       ", 0, 5},  {" Boot Into Motion :       ", 0, 1},  {"        Mag Fault :       ", 0, 0},
    {"        Acc Fault :       ", 1, 6},  {"        Gyr Fault :       ", 1, 7},
};

// ---- Shared steps -------------------------------------------------------------------------

void WriteFirmwareWarning(std::ostream& report, const Record& record) {
  // Uses only the record, so the warning can appear even when no frame was captured. Both builders
  // call it first to put it at the top of the report.
  if (LegacyFirmwareWord(record.firmwareMajor, record.firmwareMinor) < 0x0400) {
    WriteLine(report, "FIRMWARE MUST BE UPDATED!");
  }
}

void WriteCompass(std::ostream& report, const uint8_t* compass, std::string_view indent) {
  report << indent << "Compass (continuous):" << FormatScaledSigned(ContinuousHeading(compass), kHeadingScale, 3)
         << " '\n";
  // The bounded value is the continuous one wrapped into a single turn, as it takes the low 13
  // bits of the same field. A continuous raw value of -1 becomes 8191 here, about 359.956 degrees.
  report << indent << "Compass (bounded):" << FormatScaledSigned(BoundedHeading(compass), kHeadingScale, 3) << " '\n";
}

void WriteRawGyro(std::ostream& report, const uint8_t* gyro, std::string_view indent) {
  report << indent << "Gyro: (" << ScaledTriple(gyro, kGyroScale, 2) << ") dps\n";
}

void WriteAccumulatedGyro(std::ostream& report, const uint8_t* accumulated, std::string_view indent) {
  const ImuVector angles = DecodeAuklinAccumulatedGyro(accumulated);
  report << indent << "Accum Gyro: (" << NumberTriple(angles.x, angles.y, angles.z) << ") deg\n";
}

void WriteRawMagnetometer(std::ostream& report, const uint8_t* magnetometer, std::string_view indent) {
  // A scale of 1 leaves the raw counts unconverted, hence "units" instead of a physical unit.
  report << indent << "Mag: (" << ScaledTriple(magnetometer, 1, 2) << ") units\n";
}

// The general status flags: calibration pending, no-motion biasing disabled,
// temperature compensation disabled.
void WriteStatusFlags(std::ostream& report, const uint8_t* status) {
  if (Bit(status, 3, 0) != 0) WriteLine(report, "Calibration Mode will begin once Gyro/Accel settles");
  // Opposite sense to the lines around it: the message appears when the bit is clear, so a status
  // frame of all zeros prints this line and not the other two.
  if (Bit(status, 3, 1) == 0) WriteLine(report, "Automatic gyro biasing during no-motion is disabled.");
  if (Bit(status, 5, 2) != 0) WriteLine(report, "Temperature Compensation for Gyro disabled.");
}

void WriteZrcLocked(std::ostream& report, const uint8_t* status) {
  report << "ZRC Locked:" << Int(Bit(status, 3, 2)) << '\n';
}

// ---- AuklinIMU ------------------------------------------------------------------------------

void WriteImuGeneralStatus(std::ostream& report, const uint8_t* frame) {
  const ImuGeneralStatus status = DecodeAuklinGeneralStatus(frame);
  const std::string mode = AuklinCalibrationModeName(status.calibrationMode);
  report << "Description:" << status.statusMessage << '\n';
  report << "Auklin State:" << StateName(status.state) << '\n';
  // The flag is set while a boot calibration is pending or a user calibration is running. The same
  // mode and error values are then labelled as the current run; otherwise they are labelled as the
  // last one.
  if (status.messageFlag) {
    report << "Selected CAL mode:" << mode << '\n';
    report << "Current CAL err:" << Int(status.calibrationError) << '\n';
  } else {
    report << "Last CAL mode:" << mode << '\n';
    report << "Last CAL err:" << Int(status.calibrationError) << '\n';
  }
  WriteLine(report, "");
  report << "TempC:" << Number(status.temperatureC) << '\n';
  report << "UpTime:" << Int(status.upTimeSeconds) << " seconds\n";
  report << "noMotionBiasCount:" << Int(status.noMotionBiasCount) << '\n';
  report << "tempCompensationCount:" << Int(status.temperatureCompensationCount) << '\n';

  // Taken from the raw payload because DecodeAuklinGeneralStatus does not set a field for this
  // flag.
  const bool compensationDisabled = Bit(frame, 5, 2) != 0;
  switch (frame[5] & 0x03) {
    case 0:
      WriteLine(report, "Temperature Calibration exists.  This particular IMU is temperature insensitive.");
      break;
    case 1:
      WriteLine(report, compensationDisabled ? "Temperature Calibration exists, but compensation is disabled by user."
                                             : "Temperature Calibration exists, Yaw will be temperature compensated.");
      break;
    case 3:
      WriteLine(report, "Temperature Calibration Not Present.  Recommendation is to perform Temperature Calibration. ");
      break;
    default:  // 2: nothing to say
      break;
  }
  // When compensation is not disabled, this still writes an empty line, so the section has the
  // same number of lines either way.
  WriteLine(report, compensationDisabled ? "User Disabled Temperature Compensation." : "");
}

// ---- Auklin 2 ---------------------------------------------------------------------------------

// The member `key` of an object; null when `value` is null, not an object or
// has no such member.
const json* Member(const json* value, const char* key) {
  // Accepting null lets lookups be chained without a check at each level. The result points into
  // the JSON value itself, so it must not be used after that value is changed or destroyed.
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

bool NameIs(const json& group, std::string_view name) {
  const json* member = Member(&group, "Name");
  // The type test has to come before get_ref, which throws for a value that is not a string. A
  // group without a usable name simply does not match.
  return member != nullptr && member->is_string() && member->get_ref<const std::string&>() == name;
}

struct ConfigLineRow {
  // Must match the key in the converted JSON exactly; an entry that is not found drops its line
  // from the report without an error.
  const char* entry;  // the entry's name in the group's "Values"
  const char* label;
};

constexpr ConfigLineRow kPoseLines[] = {
    {"Yaw Pose", "  Yaw Mount Pose   : "},
    {"Pitch Pose", "  Pitch Mount Pose : "},
    {"Roll Pose", "  Roll Mount Pose  : "},
};

constexpr ConfigLineRow kFeatureLines[] = {
    {"Disable No Motion Calibration", "  No-Motion Calibration Disabled (recommended false)    : "},
    {"Disable Temperature Compensation", "  Temperature Compensation Disabled (recommended false) : "},
    {"Enable Compass", "  Compass Enabled (recommended false for indoor use)    : "},
};

// The mounting pose and the feature switches from the record's cached config
// image. An image that does not convert (empty, or not an element list) leaves
// the JSON without "Configs": the two headings then stand alone.
void WriteConfigBlock(std::ostream& report, const Record& record) {
  config2::ConfigByteArray image;
  QorvDeviceInterface::CopyCachedConfigImage(record, image);
  // Starts as JSON null, which Member accepts, so the search below finds no groups if the
  // conversion writes nothing.
  json converted;
  // The status is not shown: a failed conversion only leaves the lines out.
  config2::SchemaBytesToJson(record.productCode == 28 ? "auklin 2 vers. s" : "auklin 2", image, converted);

  // The lines are gathered in two strings because the groups may come in either order in the JSON,
  // while the report puts the mounting pose before the feature switches.
  std::string poses;
  std::string features;
  const json* groups = Member(&converted, "Configs");
  if (groups != nullptr && groups->is_array()) {
    for (const json& group : *groups) {
      // May be null for a group without "Values"; Member passes that on, and each row below is
      // then skipped.
      const json* values = Member(&group, "Values");
      if (NameIs(group, "Mounting Orientation")) {
        for (const ConfigLineRow& row : kPoseLines) {
          const json* value = Member(values, row.entry);
          // Only numbers stored as floating point are accepted. A JSON integer 90 would be
          // skipped, while 90.0 is printed.
          if (value == nullptr || !value->is_number_float()) continue;
          poses += row.label + Number(static_cast<float>(value->get<double>())) + '\n';
        }
      } else if (NameIs(group, "Feature Enable/Disable")) {
        for (const ConfigLineRow& row : kFeatureLines) {
          const json* value = Member(values, row.entry);
          if (value == nullptr || !value->is_boolean()) continue;
          // The label is made a std::string first because two plain character pointers cannot be
          // joined with +.
          features += std::string(row.label) + (value->get<bool>() ? "true" : "false") + '\n';
        }
      }
    }
  }
  report << "Mount Orientation Angles\n" << poses << '\n';
  report << "Feature Enable Configs\n" << features << '\n';
}

// The fault table, when both fault frames are in and a sticky fault is set.
void WriteAuklin2Faults(std::ostream& report, const uint8_t* now, const uint8_t* sticky) {
  if (now == nullptr || sticky == nullptr) return;
  // Without a sticky bit nothing is printed, even if the now frame reports a fault. The test
  // covers all bits of these five bytes, including some with no row in kFaultRows, so the heading
  // can appear with no lines below it.
  if ((sticky[0] | sticky[1] | sticky[2] | sticky[3] | sticky[4]) == 0) return;
  WriteLine(report, "");
  WriteLine(report, "        (Fault)         (Now)   (Sticky) ");
  for (const FaultRow& row : kFaultRows) {
    const int nowBit = Bit(now, row.byte, row.bit);
    const int stickyBit = Bit(sticky, row.byte, row.bit);
    // Once the table is shown, a fault set in either frame gets its line, so one that is set now
    // but not sticky is listed too.
    if (nowBit == 0 && stickyBit == 0) continue;
    report << row.label << Int(nowBit) << "        " << Int(stickyBit) << '\n';
  }
}

}  // namespace

// ---- Decoders -----------------------------------------------------------------------------------

ImuGeneralStatus DecodeAuklinGeneralStatus(const uint8_t* payload) {
  // Turns the payload into plain values for both reports. The messageFlag field is assigned only
  // in the two calibration branches; in the others it keeps the default that ImuGeneralStatus
  // gives it.
  ImuGeneralStatus status;
  // Only the low five bits form the state. Values 15 and 16 are both reported as user calibration.
  switch (payload[2] & 0x1F) {
    case 14:
      status.state = kImuStateReady;
      break;
    case 15:
    case 16:
      status.state = kImuStateUserCalibration;
      break;
    default:
      status.state = kImuStateInitializing;
      break;
  }
  // The high four bits give a mode from 0 to 15 and the low four a signed error from -8 to 7. Byte
  // 0x5F gives mode 5 and error -1.
  status.calibrationMode = payload[5] >> 4;
  status.calibrationError = SignExtend(payload[5], 4);
  status.bootCalibrating = Bit(payload, 3, 0) != 0;
  // Tested before the state, so a pending boot calibration decides the message even when the state
  // reads as ready. The calibration mode must already be set, because the next branch looks up its
  // message.
  if (status.bootCalibrating) {
    status.statusMessage = kBootCalibratingMessage;
    status.messageFlag = true;
  } else if (status.state == kImuStateUserCalibration) {
    status.statusMessage = CalibrationModeOf(status.calibrationMode).message;
    status.messageFlag = true;
  } else if (status.state == kImuStateReady) {
    status.statusMessage = kRunningMessage;
  } else {
    status.statusMessage = kInitializingMessage;
  }
  // Unsigned, with 256 steps per degree: bytes 0x19, 0x80 give 6528 / 256 = 25.5. A negative
  // temperature cannot be expressed.
  status.temperatureC = static_cast<float>(U16(payload, 0)) * (1.0f / 256.0f);
  status.upTimeSeconds = payload[7];
  status.noMotionBiasCount = payload[4] >> 4;
  status.temperatureCompensationCount = payload[4] & 0x0F;
  return status;
}

std::string AuklinCalibrationModeName(int mode) { return CalibrationModeOf(mode).name; }

// Steps of 1/2048 volt: bytes 0x60, 0x00 give 24576 / 2048 = 12 V, and the 16-bit field ends just
// below 32 V.
double DecodeAuklinBatteryVoltage(const uint8_t* payload) { return U16(payload, 0) * (1.0 / 2048.0); }

ImuYawPitchRoll DecodeAuklinYawPitchRoll(const uint8_t* payload) {
  const uint8_t* p = payload;
  ImuYawPitchRoll angles;
  // Bit 7 of byte 6 tells which yaw form the frame carries. The extended form adds the low four
  // bits of byte 6 below the 24-bit value and uses a unit 16 times finer, so both forms cover the
  // same 1024 turns each way.
  if (Bit(p, 6, 7) != 0) {
    const uint32_t raw = uint32_t{p[0]} << 20 | uint32_t{p[1]} << 12 | uint32_t{p[2]} << 4 | (p[6] & 0x0Fu);
    angles.yaw = SignExtend(raw, 28) * kDegreesPer2To17;
  } else {
    angles.yaw = SignExtend(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2], 24) * kDegreesPer2To13;
  }
  // Twelve signed bits in this unit span -90 to about 89.956 degrees. Pitch and roll share byte 4:
  // its high half ends pitch and its low half begins roll.
  angles.pitch = SignExtend(uint32_t{p[3]} << 4 | p[4] >> 4, 12) * kDegreesPer2To13;
  angles.roll = SignExtend((p[4] & 0x0Fu) << 8 | p[5], 12) * kDegreesPer2To13;
  return angles;
}

ImuQuaternion DecodeAuklinQuaternion(const uint8_t* payload) {
  const uint8_t* p = payload;
  // Four 12-bit components are packed into six bytes, two in each group of three. They stay
  // unsigned here because the extended form appends bits below them before the sign is applied.
  const uint32_t w = uint32_t{p[0]} << 4 | p[1] >> 4;
  const uint32_t x = (p[1] & 0x0Fu) << 8 | p[2];
  const uint32_t y = uint32_t{p[3]} << 4 | p[4] >> 4;
  const uint32_t z = (p[4] & 0x0Fu) << 8 | p[5];
  ImuQuaternion q;
  if (Bit(p, 7, 2) != 0) {
    // Two more bits of each component from byte 6: w bits 0-1 up to z bits 6-7.
    const auto extended = [&](uint32_t field, int shift) {
      // The sign bit moves from bit 11 to bit 13, hence the width of 14. Dividing by 8191, the
      // largest positive value, makes full scale exactly 1: 0x7FF with both extra bits set is
      // 0x1FFF, or 8191 / 8191.
      return SignExtend(field << 2 | ((p[6] >> shift) & 0x03u), 14) / 8191.0;
    };
    q.w = extended(w, 0);
    q.x = extended(x, 2);
    q.y = extended(y, 4);
    q.z = extended(z, 6);
  } else {
    // Without the extra bits, full scale is 2047. The lowest raw value, -2048, comes out slightly
    // below -1 and is not clamped.
    q.w = SignExtend(w, 12) / 2047.0;
    q.x = SignExtend(x, 12) / 2047.0;
    q.y = SignExtend(y, 12) / 2047.0;
    q.z = SignExtend(z, 12) / 2047.0;
  }
  return q;
}

ImuVector DecodeAuklinAccumulatedGyro(const uint8_t* payload) {
  const uint8_t* p = payload;
  ImuVector angles;
  // Bit 3 of byte 7 marks x and y as 20 bits wide instead of 16. Their top four bits come from the
  // high half of byte 7 and the low half of byte 6. The unit is unchanged, so the range grows from
  // 4 turns to 64 turns each way.
  if (Bit(p, 7, 3) != 0) {
    angles.x = SignExtend(uint32_t{p[7]} >> 4 << 16 | uint32_t{p[0]} << 8 | p[1], 20) * kDegreesPer2To13;
    angles.y = SignExtend((p[6] & 0x0Fu) << 16 | uint32_t{p[2]} << 8 | p[3], 20) * kDegreesPer2To13;
  } else {
    angles.x = S16(p, 0) * kDegreesPer2To13;
    angles.y = S16(p, 2) * kDegreesPer2To13;
  }
  // z has 20 bits in both forms; it uses the high half of byte 6, which leaves the low half for y.
  angles.z = SignExtend(uint32_t{p[4]} << 12 | uint32_t{p[5]} << 4 | p[6] >> 4, 20) * kDegreesPer2To13;
  return angles;
}

// ---- Builders ------------------------------------------------------------------------------------

StatusCode BuildAuklinImuSelfTest(std::ostream& report, FrameSnapshot frames, const Record& record) {
  // These numbers are positions in the device kind's frame table, so reordering the table without
  // changing them would decode the wrong payloads. Positions 7 and 8 are not read.
  const uint8_t* status = At(frames, 0);
  const uint8_t* compass = At(frames, 1);
  const uint8_t* tilt = At(frames, 2);
  const uint8_t* fused = At(frames, 3);
  const uint8_t* orientation = At(frames, 4);
  const uint8_t* quaternion = At(frames, 5);
  const uint8_t* accumulated = At(frames, 6);
  const uint8_t* gyro = At(frames, 9);
  const uint8_t* magnetometer = At(frames, 10);
  const uint8_t* accelerometer = At(frames, 11);

  WriteFirmwareWarning(report, record);
  if (status != nullptr) WriteImuGeneralStatus(report, status);
  if (orientation != nullptr) {
    const ImuYawPitchRoll angles = DecodeAuklinYawPitchRoll(orientation);
    report << "Yaw:" << Number(angles.yaw) << " '\n";
    report << "Pitch:" << Number(angles.pitch) << " '\n";
    report << "Roll:" << Number(angles.roll) << " '\n";
    // The blank line belongs to the section, so a missing frame leaves no gap in the report. The
    // same holds for the sections below that end this way.
    WriteLine(report, "");
  }
  if (compass != nullptr) WriteCompass(report, compass, "");
  if (fused != nullptr) {
    report << "Fused heading:" << FormatScaledSigned(FusedHeading(fused), kHeadingScale, 3) << " '\n";
    report << "FuseFlags:" << Int(fused[2] & 0x0F) << '\n';
    report << "GoodCriteriaCnt:" << Int(fused[3] & 0x0F) << '\n';
    WriteLine(report, "");
    report << "Faults:" << Int(fused[4]) << '\n';
    report << "StickyFlts:" << Int(fused[5]) << '\n';
    WriteLine(report, "");
  }
  if (quaternion != nullptr) {
    const ImuQuaternion q = DecodeAuklinQuaternion(quaternion);
    report << "Quaternion (w,x,y,z): " << Number(q.w) << ", " << NumberTriple(q.x, q.y, q.z) << '\n';
    WriteLine(report, "");
  }
  if (tilt != nullptr) {
    report << "Accel Tilt X to Z:" << FormatScaledSigned(S16(tilt, 0), kTiltScale, 2) << " '\n";
    report << "Accel Tilt Y to Z:" << FormatScaledSigned(S16(tilt, 2), kTiltScale, 2) << " '\n";
    report << "Accel Tilt X to Y:" << FormatScaledSigned(S16(tilt, 4), kTiltScale, 2) << " '\n";
    WriteLine(report, "");
  }
  if (gyro != nullptr) WriteRawGyro(report, gyro, "");
  if (accumulated != nullptr) WriteAccumulatedGyro(report, accumulated, "");
  if (magnetometer != nullptr) {
    WriteRawMagnetometer(report, magnetometer, "");
    // The field strength comes from bytes 2 and 3 of the compass frame but is printed under the
    // magnetometer line, so it needs both frames.
    if (compass != nullptr) {
      report << "Mag Strength:" << FormatScaledSigned(S16(compass, 2), kFieldStrengthScale, 2) << "uT\n";
    }
  }
  if (accelerometer != nullptr) report << "Accel: (" << ScaledTriple(accelerometer, 1, 2) << ") units\n";
  if (status != nullptr) {
    WriteStatusFlags(report, status);
    WriteLine(report, "");
    WriteZrcLocked(report, status);
  }
  // Missing frames only shorten the text and do not change this result.
  return StatusCode::OK;
}

StatusCode BuildAuklin2SelfTest(std::ostream& report, FrameSnapshot frames, const Record& record) {
  // Positions 0 to 11 are used as in the AuklinIMU builder, though 2 and 3 are not read here; 12
  // to 15 exist only in this device's larger table.
  const uint8_t* status = At(frames, 0);
  const uint8_t* compass = At(frames, 1);
  const uint8_t* orientation = At(frames, 4);
  const uint8_t* quaternion = At(frames, 5);
  const uint8_t* accumulated = At(frames, 6);
  const uint8_t* gyro = At(frames, 9);
  const uint8_t* magnetometer = At(frames, 10);
  const uint8_t* accelerometer = At(frames, 11);
  const uint8_t* gravity = At(frames, 12);
  const uint8_t* faultsNow = At(frames, 13);
  const uint8_t* faultsSticky = At(frames, 14);
  const uint8_t* battery = At(frames, 15);

  WriteFirmwareWarning(report, record);
  if (status != nullptr) {
    const ImuGeneralStatus decoded = DecodeAuklinGeneralStatus(status);
    WriteLine(report, "");
    report << "TempC:" << Number(decoded.temperatureC) << '\n';
    report << "noMotionBiasCount:" << Int(decoded.noMotionBiasCount) << '\n';
    // Printed only when set, with no empty line in its place, unlike the AuklinIMU status text.
    if (Bit(status, 5, 2) != 0) WriteLine(report, "User Disabled Temperature Compensation.");
  }
  if (battery != nullptr) report << "Vbat: " << Number(DecodeAuklinBatteryVoltage(battery)) << "V\n";

  WriteLine(report, "");
  WriteLine(report, "Mount Oriented Values:");
  if (orientation != nullptr) {
    const ImuYawPitchRoll angles = DecodeAuklinYawPitchRoll(orientation);
    WriteLine(report, "  Orientation");
    report << "    Yaw   :" << Number(angles.yaw) << " '\n";
    report << "    Pitch :" << Number(angles.pitch) << " '\n";
    report << "    Roll  :" << Number(angles.roll) << " '\n";
  }
  if (quaternion != nullptr) {
    const ImuQuaternion q = DecodeAuklinQuaternion(quaternion);
    WriteLine(report, "  Quaternion (w,x,y,z): ");
    report << "    (" << Number(q.w) << ", " << NumberTriple(q.x, q.y, q.z) << ")\n";
  }
  if (gravity != nullptr) {
    WriteLine(report, "  Gravity Vector (X, Y, Z):");
    // Full scale 32767 reads as 1, so each component is a fraction of gravity; a raw -32768 comes
    // out slightly below -1.
    report << "    (" << NumberTriple(S16(gravity, 0) / 32767.0, S16(gravity, 2) / 32767.0, S16(gravity, 4) / 32767.0)
           << ")\n";
  }

  WriteLine(report, "");
  WriteLine(report, "");
  WriteLine(report, "Non-Mount Oriented Values:");
  if (compass != nullptr) WriteCompass(report, compass, "  ");
  if (gyro != nullptr) WriteRawGyro(report, gyro, "  ");
  if (accumulated != nullptr) WriteAccumulatedGyro(report, accumulated, "  ");
  if (magnetometer != nullptr) WriteRawMagnetometer(report, magnetometer, "  ");
  if (accelerometer != nullptr) {
    report << "  Accel: (" << Int(S16(accelerometer, 0)) << ", " << Int(S16(accelerometer, 2)) << ", "
           << Int(S16(accelerometer, 4)) << ") units\n";
    // The raw counts above are printed in any case; the line in g appears only when the frame sets
    // this bit. A raw value of 16384 then reads as 1 g.
    if (Bit(accelerometer, 7, 2) != 0) {
      report << "  Accel: (" << ScaledTriple(accelerometer, kAccelGScale, 2) << ") g\n";
    }
  }
  WriteLine(report, "");
  if (status != nullptr) WriteStatusFlags(report, status);
  WriteAuklin2Faults(report, faultsNow, faultsSticky);

  WriteLine(report, "");
  WriteLine(report, "");
  // Depends on the record alone, so its headings are printed even if no frame was captured.
  WriteConfigBlock(report, record);

  if (status != nullptr) {
    WriteLine(report, "");
    WriteZrcLocked(report, status);
  }
  return StatusCode::OK;
}

}  // namespace qorv::tarvane::diagnostics
