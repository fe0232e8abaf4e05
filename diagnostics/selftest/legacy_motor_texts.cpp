// The plain-text self-test report of the previous-generation motor controllers
// (Brisant, Ombrel, and the Drakmor when it answers as one of them), written
// from the snapshot of their 17 status frames. Every item that reads a frame
// runs only when that frame was captured; the report ends with the two output
// configs decoded from the record's cached config image.
#include "diagnostics/selftest/legacy_motor_texts.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "diagnostics/config2/config_group.hpp"
#include "diagnostics/config2/motor_controller_group.hpp"
#include "diagnostics/config_byte_array.hpp"
#include "diagnostics/selftest/legacy_device_texts.hpp"
#include "diagnostics/selftest/legacy_text_format.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

using Record = QorvDeviceInterface::DeviceRecord;

// ---- Fields -------------------------------------------------------------------------

// The low `bits` bits of value as a two's-complement number.
int32_t SignExtend(uint32_t value, int bits) {
  // With bits = 11, raw 0x600 (1536) becomes (1536 ^ 1024) - 1024 = -512, while 0x200 stays 512.
  // Higher bits in value are cleared first. bits must be at least 1.
  const uint32_t sign = 1u << (bits - 1);
  const uint32_t field = value & ((sign << 1) - 1u);
  return static_cast<int32_t>(field ^ sign) - static_cast<int32_t>(sign);
}

// Reads index and index + 1, so on an 8-byte frame index may be at most 6; the 24-bit reader below
// goes one byte further and allows at most 5.
uint32_t U16(const uint8_t* p, int index) { return (uint32_t{p[index]} << 8) | p[index + 1]; }
uint32_t U24(const uint8_t* p, int index) {
  return (uint32_t{p[index]} << 16) | (uint32_t{p[index + 1]} << 8) | p[index + 2];
}
int32_t S16(const uint8_t* p, int index) { return SignExtend(U16(p, index), 16); }
int32_t S24(const uint8_t* p, int index) { return SignExtend(U24(p, index), 24); }
unsigned Bit(const uint8_t* p, int index, int bit) { return (p[index] >> bit) & 1u; }
bool Flag(const uint8_t* p, int index, int bit) { return Bit(p, index, bit) != 0; }

// A value times 8 in 32-bit arithmetic that wraps rather than overflows.
int32_t Times8(int32_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value) * 8u); }

// The entry at `position`; null for a frame not captured and for a position
// past the snapshot's end.
const uint8_t* FrameAt(FrameSnapshot frames, size_t position) {
  return position < frames.size() ? frames[position] : nullptr;
}

// ---- Text pieces ----------------------------------------------------------------------

std::string Int(int64_t value) { return std::to_string(value); }

const char* TrueFalse(bool value) { return value ? "T" : "F"; }

std::string Trimmed(const std::string& text) {
  // Removes the padding that the fixed-width formatters put around a number. Text made up of
  // spaces alone becomes empty; without that check substr would be called with npos and throw.
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void WriteLine(std::ostream& report, std::string_view text) { report << text << '\n'; }

// Full output is 1023 counts either way, the 10-bit magnitude of the signed 11-bit field that
// Output decodes.
constexpr double kPercentPerOutput = 0.09775171065493646;    // 100 / 1023
// The feed-forward is a signed byte with full scale at 127.
constexpr double kPercentPerFeedForward = 0.7874015748031497;  // 100 / 127
constexpr double kVoltsPerAdcCount = 0.0032258064516129032;    // 3.3 / 1023

// Major times 256 plus minor, the form these limits share with the word
// BuildMotorControllerSelfTest computes: 20 * 256 + 2 = 5122.
constexpr uint16_t kFirmware20_0 = 5120;
constexpr uint16_t kFirmware20_2 = 5122;
constexpr uint16_t kFirmware20_3 = 5123;

// The kind word of an Ombrel's arbitration id (its upper 16 bits).
constexpr uint32_t kOmbrelUpperHalf = 0x0104;

// Frame positions of the motor controllers' frame table.
enum Position : size_t {
  // The values index the snapshot directly through FrameAt, so they must keep the order of the
  // frame table; inserting a position in the middle would shift the ones after it to other frames.
  kGeneral = 0,
  kPrimarySensor = 1,
  kQuadrature = 2,
  kAnalog = 3,
  kPulseWidth = 4,
  kProfileExecuter = 5,
  kPrimaryTargets = 6,
  kZuvevidav = 7,
  kAuxSensor = 8,
  kPrimaryPid = 9,
  kAuxPid = 10,
  kAuxTargets = 11,
  kCurrents = 12,
  kFurtherFaults = 13,
  kIntegratedSensor = 14,
  kTemperatures = 15,
  kMusic = 16,
};

// A mode without a name gives an empty text. The caller prints the number in front of it, so such
// a mode can still be told from the report.
const char* ModeText(unsigned mode) {
  switch (mode) {
    case 0:
      return "PercentOutput";
    case 1:
      return "Pos Closed Loop";
    case 2:
      return "Vel Closed Loop";
    case 3:
      return "Current Closed Loop";
    case 5:
      return "Follower";
    case 6:
      return "Motion Profile";
    case 7:
      return "Glidara";
    case 10:
      return "Motion Profile Arc";
    case 13:
      return "Music Tone";
    case 15:
      return "No Drive";
    default:
      return "";
  }
}

constexpr unsigned kMusicToneMode = 13;

// The general status frame's fields the text prints.
int32_t Output(const uint8_t* general) { return SignExtend(((general[3] & 0x07u) << 8) | general[4], 11); }
unsigned Mode(const uint8_t* general) { return general[5] & 0x0Fu; }
bool Brake(const uint8_t* general) { return Flag(general, 5, 6); }
bool Inverted(const uint8_t* general) { return Flag(general, 5, 7); }
// Both slots are 2-bit fields of byte 7, between the enabled flag in bit 0 and the limit override
// in bit 7, so they lie in 0 to 3.
int PrimarySlot(const uint8_t* general) { return (general[7] >> 1) & 3; }
int AuxSlot(const uint8_t* general) { return (general[7] >> 3) & 3; }

// The bus voltage as the text carries it: byte 0 x 0.05 + 4.0 in single precision.
float BusVolts(const uint8_t* analog) { return static_cast<float>(analog[0] * 0.05 + 4.0); }

// "Pos: ..u   |   Vel: ..u/100ms" of the s24 position at bytes 0-2 and the s16
// velocity at bytes 3-4.
std::string SensorText(const uint8_t* p, bool positionTimes8, bool velocityTimes8) {
  return FormatPositionVelocity(S24(p, 0), S16(p, 3), positionTimes8, velocityTimes8);
}

// ---- Items ----------------------------------------------------------------------------

void WriteStateAndOutput(std::ostream& report, const uint8_t* general, const uint8_t* analog, const uint8_t* music,
                         uint16_t firmware, bool drakmor) {
  const int32_t output = Output(general);
  const unsigned mode = Mode(general);
  WriteLine(report, Flag(general, 7, 0) ? "Device enabled" : "Device NOT ENABLED!");
  report << "Motor Type: " << (drakmor ? "Brushless" : "Brushed") << '\n';

  report << "Mode:" << Int(mode) << ':' << ModeText(mode) << " | " << "Output:" << FormatOutputPercent(output);
  if (analog != nullptr) report << FormatOutputVolts(output, BusVolts(analog));
  report << '\n';

  // The product is checked first, then the firmware, then the frame: a frequency is printed only
  // when all three allow it. A missing music frame gives no line at all.
  if (mode == kMusicToneMode) {
    if (!drakmor) {
      WriteLine(report, "Music features NOT AVAILABLE on this product.");
    } else if (firmware < kFirmware20_2) {
      report << "Music features require firmware " << "20.2" << " or greater." << '\n';
    } else if (music != nullptr) {
      report << "Music frequency (Hz):" << Int(S16(music, 4)) << '\n';
    }
  }
  if (analog != nullptr) {
    WriteLine(report, FormatDriveOutput(output, BusVolts(analog), Inverted(general), Brake(general), drakmor));
  }
  WriteLine(report, Brake(general) ? "Brake during neutral" : "Coast during neutral");
  report << "VCompEn:" << TrueFalse(Flag(general, 6, 5)) << " CurrLimited:" << TrueFalse(Flag(general, 5, 5)) << '\n';
}

void WritePidLine(std::ostream& report, const uint8_t* auxSensor, const uint8_t* pid) {
  // The flag for the layout of the PID frames travels in the auxiliary sensor frame, for the
  // primary loop too. Without that frame the PID bytes cannot be decoded, so the line is dropped
  // even when pid itself was captured.
  if (auxSensor == nullptr || pid == nullptr) return;
  const PidStatus status = DecodePidStatus(Flag(auxSensor, 7, 4), pid);
  report << "  " << "Err: " << Int(status.error) << " u" << "   |   " << "iacc: " << Int(status.integralAccumulator)
         << " u-ms" << "   |   " << "derr: " << Int(status.derivativeError) << " u/ms" << '\n';
}

void WriteLoops(std::ostream& report, FrameSnapshot frames) {
  const uint8_t* general = FrameAt(frames, kGeneral);
  const uint8_t* primary = FrameAt(frames, kPrimarySensor);
  const uint8_t* analog = FrameAt(frames, kAnalog);
  const uint8_t* aux = FrameAt(frames, kAuxSensor);

  // The value -1, like an empty text for the sensor, tells WritePidHeader to leave the line out.
  // Zero cannot serve for this, since it is a valid slot and feedback code.
  const int primarySlot = general != nullptr ? PrimarySlot(general) : -1;
  const int auxSlot = general != nullptr ? AuxSlot(general) : -1;
  // The feedback code of the primary loop comes from the analog frame, not from the primary sensor
  // frame; the sensor text can therefore appear without it and the other way round.
  const int primaryFeedback = analog != nullptr ? static_cast<int>(analog[1] & 0x0Fu) : -1;
  const int auxFeedback = aux != nullptr ? static_cast<int>(aux[5] & 0x0Fu) : -1;
  const std::string primaryText =
      primary != nullptr ? SensorText(primary, Flag(primary, 7, 4), Flag(primary, 7, 3)) : std::string();
  // This frame keeps its format flags in byte 5, above the feedback code, where the primary frame
  // has them in byte 7.
  const std::string auxText = aux != nullptr ? SensorText(aux, Flag(aux, 5, 7), Flag(aux, 5, 6)) : std::string();

  WriteLine(report, "");
  WritePidHeader(report, "PID0 (primary)", primarySlot, primaryFeedback, primaryText);
  // Both loops pass the same aux frame for its layout flag and differ in the PID frame.
  WritePidLine(report, aux, FrameAt(frames, kPrimaryPid));
  WriteLine(report, "");
  WritePidHeader(report, "PID1 (aux)", auxSlot, auxFeedback, auxText);
  WritePidLine(report, aux, FrameAt(frames, kAuxPid));
}

void WriteQuadrature(std::ostream& report, const uint8_t* quad) {
  WriteLine(report, "");
  WriteLine(report, "Quad/MagEnc(rel)");
  report << "  " << SensorText(quad, Flag(quad, 6, 2), Flag(quad, 6, 1)) << '\n';
  // The edge count is the low 2 bits of byte 7, so it runs from 0 to 3.
  report << "  " << "Pins: A: " << Int(Bit(quad, 7, 7)) << "   |   " << "B: " << Int(Bit(quad, 7, 6)) << "   |   "
         << "Idx: " << Int(Bit(quad, 7, 5)) << "   |   " << " IdxEdges:" << Int(quad[7] & 3u) << '\n';
}

void WriteAnalogInput(std::ostream& report, const uint8_t* analog) {
  const int32_t position = SignExtend(U24(analog, 2), 24);
  const int32_t velocity = S16(analog, 5);
  // The position's low 10 bits are the present converter reading; the bits above count on from it.
  // Position 1536 leaves 512, about 1.65 V, and -1 leaves 1023. The cast to unsigned makes the
  // mask work on the two's-complement bits.
  const uint32_t reading = static_cast<uint32_t>(position) & 0x3FFu;
  WriteLine(report, "");
  report << "Analog: " << FormatPositionVelocity(position, velocity, Flag(analog, 1, 7), Flag(analog, 1, 6))
         << "   |   ADC:" << Int(reading) << "   |   "
         << Trimmed(FormatScaledField(0, 0, reading, kVoltsPerAdcCount, 0, 1)) << " V" << '\n';
}

void WritePulseWidthInput(std::ostream& report, const uint8_t* pulse) {
  // Byte 5 ends the 19-bit period with its top 3 bits and starts the 16-bit velocity with its low
  // 5. Byte 7 holds the last 3 velocity bits, with the two format flags right below them.
  const uint32_t period = (uint32_t{pulse[3]} << 11) | (uint32_t{pulse[4]} << 3) | (pulse[5] >> 5);
  const int32_t velocity = SignExtend(((pulse[5] & 0x1Fu) << 11) | (uint32_t{pulse[6]} << 3) | (pulse[7] >> 5), 16);
  WriteLine(report, "");
  WriteLine(report, "PulseWidth/MagEnc(abs)");
  report << "  " << FormatPositionVelocity(S24(pulse, 0), velocity, Flag(pulse, 7, 4), Flag(pulse, 7, 3)) << '\n';
  WritePulsePeriod(report, period);
}

// The caller passes a 2-bit field, so the default case serves the value 3 and prints it as a
// digit.
std::string ExecuterOutputText(unsigned state) {
  switch (state) {
    case 0:
      return "Disabled";
    case 1:
      return "Enabled";
    case 2:
      return "Hold";
    default:
      return Int(state);
  }
}

void WriteProfileExecuter(std::ostream& report, const uint8_t* mpe) {
  WriteLine(report, "");
  WriteLine(report, "Motion Profile Executer: ");
  // Byte 0 carries several fields: the output state in bits 4-5, IsLast in bit 3, the underrun
  // flags in bits 6 and 7, and in bits 1-2 the primary slot that BuildMotorControllerSelfTest
  // reads for the targets.
  report << "  Output: " << ExecuterOutputText((mpe[0] >> 4) & 3u) << '\n';
  report << "  Duration (ms): " << Int(mpe[3]) << '\n';
  report << "  IsLast: " << TrueFalse(Flag(mpe, 0, 3)) << '\n';
  report << "  Buffer is Full: " << TrueFalse(Flag(mpe, 1, 7)) << '\n';
  report << "  TrajPt Count: " << Int(mpe[2]) << '\n';
  report << "  "
         << (Flag(mpe, 1, 2) ? "Buffer holds both Primary and Aux Pts"
                             : "Buffer holds Primary PID points (Aux PID not in use)")
         << '\n';
  // The two lines are independent: bit 7 is the state now and bit 6 the remembered one, so one,
  // both or neither may appear.
  if (Flag(mpe, 0, 7)) WriteLine(report, "  MPE currently has underun");
  if (Flag(mpe, 0, 6)) WriteLine(report, "  MPE has has underrun at least once during profile");
}

// The device word of a plugged-in Zuvevidav port, by its status (5 to 15):
// the last word, followed by the status, serves every status past the others.
constexpr std::string_view kZuvevidavWords[] = {" ", " Auklin ", " PC/ZEPH ", " Device "};

std::string ZuvevidavDeviceWord(unsigned status) {
  // status must be at least 5, which the caller ensures; the subtraction is unsigned, and a
  // smaller value would wrap round to the last word. Status 6 picks index 1, and status 9 is
  // limited from 4 to 3.
  constexpr size_t kLast = std::size(kZuvevidavWords) - 1;
  const size_t index = std::min<size_t>(status - 5, kLast);
  std::string word(kZuvevidavWords[index]);
  if (index == kLast) word += Int(status);
  return word;
}

void WriteZuvevidavPort(std::ostream& report, const uint8_t* port) {
  const unsigned status = port[1] & 0x0Fu;
  // The raw field counts hundreds of bits per second: 10000 gives 1000 kbps. The division drops
  // the remainder, so 1234 gives 123. The product of the largest field, 6553500, fits easily in 32
  // bits.
  const uint32_t kbps = U16(port, 2) * 100u / 1000u;
  WriteLine(report, "");
  // The bitrate and the disconnect count are printed either way; the status decides just the
  // wording between them.
  if (status < 5) {
    report << "Zuvevidav device not plugged in." << "   Bitrate:" << Int(kbps) << "kbps.";
  } else {
    report << "Zuvevidav device" << ZuvevidavDeviceWord(status) << "plugged in at " << Int(kbps) << "kbps.";
  }
  report << "   Disconnect Count:" << Int(port[7]) << '\n';
}

void WriteLimitSwitches(std::ostream& report, const uint8_t* general) {
  WriteLine(report, "");
  WriteLine(report, "Limit Switches");
  // A set bit means the switch is open, the reverse of what a "pressed" flag would say.
  report << "  " << "Forward:" << (Flag(general, 3, 7) ? "Open" : "Closed") << '\n';
  report << "  " << "Reverse:" << (Flag(general, 3, 6) ? "Open" : "Closed") << '\n';
  if (Flag(general, 7, 7)) report << "  " << "Limit Switch feature has been overridden OFF" << '\n';
}

void WriteIntegratedSensor(std::ostream& report, const uint8_t* sensor) {
  // 27 bits of position and 19 of velocity, run together over bytes 0 to 5. The 2 bits left at the
  // bottom of byte 5 are the power-up mode.
  const int32_t position = SignExtend(
      (uint32_t{sensor[0]} << 19) | (uint32_t{sensor[1]} << 11) | (uint32_t{sensor[2]} << 3) | (sensor[3] >> 5), 27);
  const int32_t velocity = SignExtend(((sensor[3] & 0x1Fu) << 14) | (uint32_t{sensor[4]} << 6) | (sensor[5] >> 2), 19);
  const int powerUpMode = sensor[5] & 3;
  const bool absoluteSigned = Flag(sensor, 6, 7);
  // An 11-bit field, since bit 7 of byte 6 is the signed flag. Unsigned it runs from 0 to 2047;
  // signed, 2047 becomes -1 and 1024 becomes -1024.
  int32_t absolute = static_cast<int32_t>(((sensor[6] & 0x7Fu) << 4) | (sensor[7] >> 4));
  if (absoluteSigned && absolute >= 1024) absolute -= 2048;

  // No scale is applied: the numbers are the sensor's own counts, 2048 to a turn as the last line
  // of the block says.
  const std::string positionText = FormatFixed(position, 3) + " " + "units";
  const std::string velocityText = FormatFixed(velocity, 3) + " " + "units" + " " + "per 100ms";
  const std::string absoluteText = FormatFixed(absolute, 3) + " " + "units";
  WriteLine(report, "");
  WriteLine(report, "Integrated Sensor");
  WriteSensorPositionBlock(report, positionText, velocityText, absoluteText, powerUpMode, absoluteSigned, 0, false);
  report << "  Units Per Rotation: " << Int(2048) << '\n';
}

void WriteAutoZero(std::ostream& report, const uint8_t* quad, const uint8_t* analog) {
  std::string items;
  // The separator goes in ahead of an item and only when one is already there, so the list neither
  // starts nor ends with it. An empty list is what selects the "disabled" sentence below.
  const auto add = [&items](bool set, std::string_view item) {
    if (!set) return;
    if (!items.empty()) items += "   |   ";
    items += item;
  };
  // The two limit switch settings are in the analog frame and the index one in the quadrature
  // frame, which is why the caller needs both frames for this block.
  add(Flag(analog, 1, 5), "LimF = On");
  add(Flag(analog, 1, 4), "LimR = On");
  add(Flag(quad, 6, 0), "QuadIdx = On");
  WriteLine(report, "");
  if (items.empty()) {
    WriteLine(report, "Auto Zero Position Feature are disabled");
  } else {
    report << "Auto Zero Position Feature En: " << items << '\n';
  }
}

// ---- Faults ---------------------------------------------------------------------------

constexpr std::string_view kFaultHeading = "                (Fault)         (Now)   (Sticky) ";

// The fault text: the heading goes in once, before the first row of either block.
class FaultText {
 public:
  // The sticky value is a text and not a number, because one fault has none and passes an empty
  // string.
  void Row(std::string_view label, unsigned present, std::string_view sticky, std::string_view tail = {}) {
    // Empty text is the sign that no heading was written yet. An Explanation before the first Row
    // would therefore suppress the heading; WriteFaults adds its explanation after both blocks.
    if (text_.empty()) {
      text_ += '\n';
      text_ += "Faults\n";
      text_ += kFaultHeading;
      text_ += '\n';
    }
    text_ += label;
    text_ += Int(present);
    text_ += "        ";
    text_ += sticky;
    text_ += tail;
    text_ += '\n';
  }
  void Explanation(std::string_view first, std::string_view second, std::string_view third) {
    text_ += '\n';
    for (const std::string_view line : {first, second, third}) {
      text_ += line;
      text_ += '\n';
    }
    text_ += '\n';
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// Filled by the two Collect functions while they add rows, then read by WriteFaults to choose an
// explanation. A flag is set together with a row, so an explanation never stands without the fault
// it explains.
struct ShownFaults {
  bool resetDuringEnable = false;
  bool underVoltage = false;
  bool resetLike = false;  // supply overvoltage or unstable supply
  bool excessiveUnderVoltage = false;
};

struct FaultRow {
  std::string_view label;
  unsigned present;
  unsigned sticky;
};

constexpr std::string_view kRemoteLosTail =
    "  Remote Sensor is missing on the bus.  Check the remote sensor, limit switch, soft limit source.";

void CollectFirstBlock(FaultText& faults, ShownFaults& shown, const uint8_t* general, const uint8_t* primary,
                       const uint8_t* aux) {
  // The aux frame is optional here: without it both bits count as 0, which hides the dither row
  // but still lets a present API error show.
  const unsigned auxApiError = aux != nullptr ? Bit(aux, 5, 5) : 0;
  const unsigned dither = aux != nullptr ? Bit(aux, 5, 4) : 0;
  // The present bits come from the general frame and the sticky ones from the primary sensor
  // frame, except for the API error. The order is that of the report, and the lines after the loop
  // pick rows 4 and 5 by index, so a row inserted above them means changing those indexes.
  const FaultRow before[] = {
      {"         Fwd Limit Switch:        ", Bit(general, 0, 2), Bit(primary, 6, 3)},
      {"         Rev Limit Switch:        ", Bit(general, 0, 1), Bit(primary, 6, 2)},
      {"           Fwd Soft Limit:        ", Bit(general, 3, 4), Bit(primary, 6, 1)},
      {"           Rev Soft Limit:        ", Bit(general, 3, 3), Bit(primary, 6, 0)},
      {"               Under Vbat:        ", Bit(general, 0, 3), Bit(primary, 6, 4)},
      {"             Reset Dur En:        ", Bit(general, 0, 4), Bit(primary, 7, 2)},
      {"                API error:        ", Bit(general, 0, 7), auxApiError},
  };
  for (const FaultRow& row : before) {
    if ((row.present | row.sticky) != 0) faults.Row(row.label, row.present, Int(row.sticky));
  }
  // A sticky bit is enough: an undervoltage that has passed is explained as well.
  shown.underVoltage = (before[4].present | before[4].sticky) != 0;
  shown.resetDuringEnable = (before[5].present | before[5].sticky) != 0;

  // The hardware failure has no sticky bit: its row ends after the spacing.
  const unsigned hardwareFailure = Bit(general, 0, 0);
  if (hardwareFailure != 0) faults.Row("         Hardware Failure:        ", hardwareFailure, "");

  const FaultRow after[] = {
      {"        Sens Out Of Phase:        ", Bit(general, 0, 5), Bit(primary, 7, 5)},
      {"            Sens Overflow:        ", Bit(general, 0, 6), Bit(primary, 7, 6)},
  };
  for (const FaultRow& row : after) {
    if ((row.present | row.sticky) != 0) faults.Row(row.label, row.present, Int(row.sticky));
  }
  // Written apart from the table since it is the one row with a hint after its bits.
  const FaultRow remoteLos = {"               Remote LOS:        ", Bit(general, 6, 4), Bit(primary, 6, 5)};
  if ((remoteLos.present | remoteLos.sticky) != 0) {
    faults.Row(remoteLos.label, remoteLos.present, Int(remoteLos.sticky), kRemoteLosTail);
  }
  // The opposite case to the hardware failure: there is just a sticky bit, so the present column
  // is a fixed 0.
  if (dither != 0) faults.Row("      Robot Enable Dither:        ", 0, Int(dither));
}

struct FurtherFault {
  std::string_view label;
  int byte;  // of the present bits; the sticky bit sits 4 bytes further
  int bit;
};

// The byte numbers must be 2 or 3, which puts the sticky bits in bytes 6 and 7, still inside the
// 8-byte frame.
constexpr FurtherFault kFurtherFaultRows[] = {
    {" Device Temperature Fault:        ", 3, 0}, {"    CPU Temperature Fault:        ", 2, 7},
    {" Neutral Brake Curr Limit:        ", 2, 4}, {"  Supply Unstable Voltage:        ", 2, 5},
    {"        Stator Curr Limit:        ", 2, 2}, {"        Supply Curr Limit:        ", 2, 3},
    {"       Supply Overvoltage:        ", 2, 6}, {"     Excessive Under Vbat:        ", 3, 7},
    {"   Persis Storage Failure:        ", 3, 2}, {" Integrated Sensor Failed:        ", 3, 4},
};

void CollectSecondBlock(FaultText& faults, ShownFaults& shown, const uint8_t* further) {
  for (const FurtherFault& fault : kFurtherFaultRows) {
    const unsigned present = Bit(further, fault.byte, fault.bit);
    // For the unstable supply, byte 2 bit 5, the sticky bit is byte 6 bit 5.
    const unsigned sticky = Bit(further, fault.byte + 4, fault.bit);
    if ((present | sticky) == 0) continue;
    faults.Row(fault.label, present, Int(sticky));
    // Matched by byte and bit rather than by row number, so the table may be reordered freely.
    // Moving one of these faults to another bit has to be repeated here.
    if (fault.byte == 2 && (fault.bit == 5 || fault.bit == 6)) shown.resetLike = true;
    if (fault.byte == 3 && fault.bit == 7) shown.excessiveUnderVoltage = true;
  }
}

void WriteFaults(std::ostream& report, FrameSnapshot frames) {
  FaultText faults;
  ShownFaults shown;
  const uint8_t* general = FrameAt(frames, kGeneral);
  const uint8_t* primary = FrameAt(frames, kPrimarySensor);
  // The first block needs present and sticky bits together, so it is skipped when either frame is
  // missing. The second block has both in one frame and stands on its own.
  if (general != nullptr && primary != nullptr) {
    CollectFirstBlock(faults, shown, general, primary, FrameAt(frames, kAuxSensor));
  }
  if (const uint8_t* further = FrameAt(frames, kFurtherFaults)) CollectSecondBlock(faults, shown, further);

  // At most one explanation is given, the most far-reaching first: a device reset goes before a
  // deep voltage dip, and that before plain undervoltage. With reset during enable and
  // undervoltage both shown, the text speaks of the reset alone.
  if (shown.resetDuringEnable || shown.resetLike) {
    faults.Explanation("  A fault associated with a full device reset occurred  ",
                       "  (Reset during enable, supply unstable, or supply overvoltage). ",
                       "  This can happen if a breaker trip event occurs.");
  } else if (shown.excessiveUnderVoltage) {
    faults.Explanation("  Motor drive disabled due to supply voltage spike below 4.9V.",
                       "  Check battery and cable/power path.  This can be caused by an",
                       "  intermittent-short/electrical-arc/spark event in power harness.");
  } else if (shown.underVoltage) {
    faults.Explanation("  Supply voltage is less than 6.5V.  Check battery and cable/power path.  ",
                       "  Motor drive can still be requested however some robot-controllers ",
                       "  (the main robot controller) may disable robot to protect itself.");
  }
  // Without faults the text is empty and a single blank line remains, which keeps this block apart
  // from the supply line.
  report << faults.Text() << '\n';
}

// ---- Supply, output configs, ZRC ------------------------------------------------------

void WriteSupplyLine(std::ostream& report, FrameSnapshot frames, bool ombrel) {
  // Builds one line out of whatever was captured. An Ombrel gets the bus voltage alone, without
  // currents or temperatures.
  const uint8_t* primary = FrameAt(frames, kPrimarySensor);
  const uint8_t* analog = FrameAt(frames, kAnalog);
  const uint8_t* currents = FrameAt(frames, kCurrents);
  const uint8_t* temperatures = FrameAt(frames, kTemperatures);
  if (!ombrel) {
    if (currents != nullptr) {
      const auto littleEndian = [currents](int index) {
        // Unlike the other multi-byte fields of these frames, the currents have the low byte
        // first. Bytes F4 01 form 500, printed as 5.00 A; the cast to 16 signed bits turns 9C FF
        // into -1.00 A.
        return static_cast<int16_t>(currents[index] | (currents[index + 1] << 8));
      };
      report << "I-Supply: " << FormatFixed(littleEndian(6) * 0.01, 2) << "A   |   " << "I-Stator: "
             << FormatFixed(littleEndian(4) * 0.01, 2) << "A   |   ";
    } else if (primary != nullptr) {
      // The fallback for a device that sent no current frame: 10 bits in steps of 0.125 A, so 40
      // is 5 A. The low 6 bits of byte 6 are sticky fault bits and are shifted out.
      const uint32_t coarse = (uint32_t{primary[5]} << 2) | (primary[6] >> 6);
      report << "I-Supply: " << Trimmed(FormatScaledField(0, 0, coarse, 0.125, 0, 2)) << "A    |    ";
    }
  }
  if (analog != nullptr) {
    report << "Bus: " << Trimmed(FormatScaledField(0, 0, analog[0], 0.05, 4.0, 2)) << "V";
    if (!ombrel) {
      if (temperatures != nullptr) {
        // Two signed 12-bit temperatures in three bytes, sharing byte 1: its high nibble ends the
        // first and its low nibble starts the second. Bytes 02 80 2D give 40 and 45 degrees.
        const int32_t device = SignExtend((uint32_t{temperatures[0]} << 4) | (temperatures[1] >> 4), 12);
        const int32_t cpu = SignExtend(((temperatures[1] & 0x0Fu) << 8) | temperatures[2], 12);
        report << "    |    " << "Device Temp: " << Int(device) << "C" << "    |    " << "CPU Temp: " << Int(cpu) << "C";
      } else {
        // The single reading in the analog frame is coarser, 6 bits in steps of 2 degrees: 20
        // means 40.
        report << "    |    " << "Temp: " << Trimmed(FormatScaledField(0, 0, analog[7] & 0x3Fu, 2.0, 0, 0)) << "C";
      }
    }
  }
  report << '\n';
}

// The output configs of the cached config image; nothing before the device's
// config has been read (an empty image) or when the image does not decode.
void WriteOutputConfigs(std::ostream& report, const Record& record) {
  config2::ConfigByteArray image;
  // Zero or a negative result means there is no image to decode, so the section is left out
  // without a message.
  if (QorvDeviceInterface::CopyCachedConfigImage(record, image) <= 0) return;
  config2::MotorControllerGroup group;
  if (group.FromBytes(image) != 0) return;
  const config2::MotorOutputGroup& output = group.motorOutput;
  WriteLine(report, "");
  WriteLine(report, "Configurations");
  // Pairs are printed as a range from reverse to forward, so the negative limit normally stands on
  // the left.
  report << "  Nominal Output: " << "[" << FormatFixed(output.nominalReverseOutput, 2) << ", "
         << FormatFixed(output.nominalForwardOutput, 2) << "]" << "   |   " << "Peak Output: " << "["
         << FormatFixed(output.peakReverseOutput, 2) << ", " << FormatFixed(output.peakForwardOutput, 2) << "]" << '\n';
}

}  // namespace

PidStatus DecodePidStatus(bool layoutFlag, const uint8_t* p) {
  PidStatus status;
  if (!layoutFlag) {
    // The plain layout fills the 8 bytes exactly: 24 bits of error, 24 of accumulator and 16 of
    // derivative.
    status.error = S24(p, 0);
    status.integralAccumulator = S24(p, 3);
    status.derivativeError = S16(p, 6);
    return status;
  }
  // The other layout has narrower fields of 22, 21 and 13 bits and uses the top 3 bits of byte 3
  // as one times-8 flag per value.
  status.error = SignExtend(((p[0] & 0x3Fu) << 16) | U16(p, 1), 22);
  status.integralAccumulator = SignExtend(((p[3] & 0x1Fu) << 16) | U16(p, 4), 21);
  status.derivativeError = SignExtend((uint32_t{p[6]} << 5) | (p[7] >> 3), 13);
  // Scaling comes after the sign extension, so a raw -1 becomes -8. The widest field reaches 2^21
  // in magnitude and 2^24 once scaled, twice the range of the plain 24-bit error, at the price of
  // steps of 8.
  if (Flag(p, 3, 5)) status.error = Times8(status.error);
  if (Flag(p, 3, 6)) status.integralAccumulator = Times8(status.integralAccumulator);
  if (Flag(p, 3, 7)) status.derivativeError = Times8(status.derivativeError);
  return status;
}

std::string FormatOutputPercent(int output) {
  // An output of 512 gives 512 * 100 / 1023, about 50.05 percent.
  return Trimmed(FormatScaledSigned(output, kPercentPerOutput, 2)) + "%";
}

std::string FormatFeedForwardPercent(int value) {
  // A signed byte can hold -128, which would come out as about -100.8 percent; the clamp makes
  // -127 the lowest value, exactly full reverse.
  return Trimmed(FormatScaledSigned(std::clamp(value, -127, 127), kPercentPerFeedForward, 2)) + "%";
}

std::string FormatOutputVolts(int output, float busVolts) {
  // Full output of 1023 stands for the whole bus voltage, so the scale is volts per count: 512 at
  // 12 V is about 6.01 V.
  return " [" + Trimmed(FormatScaledSigned(output, static_cast<double>(busVolts) / 1023.0, 2)) + " V]";
}

// A brushless drive is described by its direction of turn, a brushed one by the voltage on its two
// leads. Bus voltage and brake affect the brushed text alone, and brake matters there only at zero
// output.
std::string FormatDriveOutput(int output, float busVolts, bool inverted, bool brake, bool brushless) {
  if (brushless) {
    const std::string_view positive = inverted ? "clockwise" : "counter-clockwise";
    const std::string_view negative = inverted ? "counter-clockwise" : "clockwise";
    std::string text = "Inverted: ";
    text += TrueFalse(inverted);
    text += "  |  Drive Direction:";
    // At rest there is no direction to name, so both are listed with the sign that produces them.
    if (output == 0) {
      text += positive;
      text += " (positive), ";
      text += negative;
      text += " (negative).";
    } else if (output > 0) {
      text += positive;
      text += " (positive).";
    } else {
      text += negative;
      text += " (negative).";
    }
    return text;
  }
  const std::string leads = inverted ? "Motor Leads (Inverted):" : "Motor Leads:";
  if (output == 0) return leads + (brake ? " M+: 0 V    M-: 0 V" : " M+/M- off");
  // The magnitude's digits: the sign that a negative output gives is dropped.
  std::string volts = Trimmed(FormatScaledSigned(output, static_cast<double>(busVolts) / 1023.0, 2));
  // The sign is already told by which lead carries the voltage. M+ is live for a positive output
  // that is not inverted and for a negative one that is; M- is live in the two other cases.
  if (!volts.empty() && volts.front() == '-') volts.erase(0, 1);
  if (output > 0) {
    return inverted ? "Motor Leads (Inverted): M+: 0 V  M-: " + volts + "V" : "Motor Leads: M+: " + volts + " V  M-: 0 V";
  }
  return inverted ? "Motor Leads (Inverted): M+: " + volts + " V  M-: 0 V" : "Motor Leads: M+:0 V  M-: " + volts + "V";
}

void WriteProfileTargets(std::ostream& report, const uint8_t* frame, int slot) {
  // Callers write the section title first, so a null frame here leaves the title without lines.
  if (frame == nullptr) return;
  report << "  Targets:" << Trimmed(SensorText(frame, Flag(frame, 7, 1), Flag(frame, 7, 0))) << '\n';
  // Byte 5 is read as signed: 64 gives about 50.39 percent and 0xC0 the same in reverse.
  report << "  ArbFeedFwd:" << FormatFeedForwardPercent(static_cast<int8_t>(frame[5])) << '\n';
  report << "  Valid:" << TrueFalse(Flag(frame, 7, 2)) << '\n';
  // The slot comes from another frame than the targets, and a negative one means that frame was
  // not captured.
  if (slot >= 0) report << "  PID Slot:" << Int(slot) << '\n';
}

void WritePidHeader(std::ostream& report, std::string_view label, int slotSelect, int feedbackCode,
                    std::string_view sensorText) {
  // The label is written in all cases; the three lines after it depend on a code of at least 0 or
  // a text that is not empty.
  WriteLine(report, label);
  if (feedbackCode >= 0) report << "  Feedback: " << LegacyFeedbackDeviceName(feedbackCode) << '\n';
  if (!sensorText.empty()) report << "  " << sensorText << '\n';
  if (slotSelect >= 0) report << "  Slot Select: " << Int(slotSelect) << '\n';
}

StatusCode BuildMotorControllerSelfTest(std::ostream& report, FrameSnapshot frames, const Record& record,
                                        bool drakmor) {
  const uint16_t firmware = LegacyFirmwareWord(record.firmwareMajor, record.firmwareMinor);
  // The shift drops the lower 16 bits of the id, so the device's own number does not matter:
  // 0x01040003 and 0x01040007 both match.
  const bool ombrel = (record.descriptor.deviceArbId >> 16) == kOmbrelUpperHalf;
  // Quadrature and analog inputs are reported for the remaining kind alone. The frames may still
  // have been captured for the others, and the analog one is used there for the bus voltage.
  const bool sensorPorts = !ombrel && !drakmor;
  const uint8_t* general = FrameAt(frames, kGeneral);
  const uint8_t* primary = FrameAt(frames, kPrimarySensor);
  const uint8_t* quad = FrameAt(frames, kQuadrature);
  const uint8_t* analog = FrameAt(frames, kAnalog);

  // Just these three frames trigger the notice, as most of the opening lines depend on them. The
  // report carries on after it with the items that can still be written.
  if (general == nullptr || primary == nullptr || analog == nullptr) {
    WriteLine(report, "Some frames are missing, make sure latest firmware is flashed.");
  }
  // The general minimum is 20.0, but a Drakmor needs 20.3: at firmware 5121 it gets the warning
  // and the other kinds do not.
  if (firmware < kFirmware20_0 || (drakmor && firmware < kFirmware20_3)) WriteLine(report, "FIRMWARE MUST BE UPDATED!");
  if (general != nullptr) WriteStateAndOutput(report, general, analog, FrameAt(frames, kMusic), firmware, drakmor);
  WriteLoops(report, frames);
  if (quad != nullptr && sensorPorts) WriteQuadrature(report, quad);
  if (analog != nullptr && sensorPorts) WriteAnalogInput(report, analog);
  if (const uint8_t* pulse = FrameAt(frames, kPulseWidth)) WritePulseWidthInput(report, pulse);

  // Fetched outside the condition because both target sections below take their slot number from
  // this frame.
  const uint8_t* mpe = FrameAt(frames, kProfileExecuter);
  if (mpe != nullptr) WriteProfileExecuter(report, mpe);
  if (const uint8_t* targets = FrameAt(frames, kPrimaryTargets)) {
    WriteLine(report, "");
    WriteLine(report, "Motion Profile (primary)");
    // The primary slot is bits 1-2 of byte 0, the auxiliary one below bits 3-4 of byte 1.
    WriteProfileTargets(report, targets, mpe != nullptr ? (mpe[0] >> 1) & 3 : -1);
  }
  if (const uint8_t* targets = FrameAt(frames, kAuxTargets)) {
    WriteLine(report, "");
    WriteLine(report, "Motion Profile (aux)");
    WriteProfileTargets(report, targets, mpe != nullptr ? (mpe[1] >> 3) & 3 : -1);
  }
  if (const uint8_t* port = FrameAt(frames, kZuvevidav)) WriteZuvevidavPort(report, port);
  if (general != nullptr) WriteLimitSwitches(report, general);
  if (const uint8_t* sensor = FrameAt(frames, kIntegratedSensor)) WriteIntegratedSensor(report, sensor);
  // Not limited by sensorPorts, so it also appears for an Ombrel or Drakmor that sent both frames.
  if (quad != nullptr && analog != nullptr) WriteAutoZero(report, quad, analog);
  WriteFaults(report, frames);
  WriteSupplyLine(report, frames, ombrel);
  // The one section that comes from the record's cached config and not from the snapshot, so it
  // can appear even when no frame was captured.
  WriteOutputConfigs(report, record);
  if (const uint8_t* aux = FrameAt(frames, kAuxSensor)) {
    WriteLine(report, "");
    report << "ZRC Locked:" << Int(Bit(aux, 7, 5)) << '\n';
  }
  // Missing frames do not change the result: the notice at the top and the absent sections are
  // what tells the reader.
  return StatusCode::OK;
}

}  // namespace qorv::tarvane::diagnostics
