// The plain-text self-test reports of the previous-generation encoder
// (Encorix), LED controller (Lanterix) and I/O board (Quillet), written from
// their frame snapshots. A frame that was not captured leaves out the items
// that need it; every snapshot entry is checked before it is read.
#include <cstdint>
#include <locale>
#include <sstream>
#include <string>
#include <string_view>

#include "diagnostics/config2/unit_strings.hpp"
#include "diagnostics/selftest/legacy_device_texts.hpp"
#include "diagnostics/selftest/legacy_text_format.hpp"
#include "tarvane/string_util.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

using Record = QorvDeviceInterface::DeviceRecord;

// The entry at `position`, null when it was not captured or the snapshot is
// shorter than the kind's table.
const uint8_t* FrameAt(FrameSnapshot frames, size_t position) {
  return position < frames.size() ? frames[position] : nullptr;
}

// Bit 0 is the least significant: a byte of 0x20 gives 1 for bit 5 and 0 for the others.
unsigned Bit(const uint8_t* frame, int index, int bit) { return (frame[index] >> bit) & 1u; }

// A flag as the digit '0' or '1'.
char Digit(unsigned flag) { return flag != 0 ? '1' : '0'; }

// Numbers go into the report as plain decimal digits, whatever locale the
// report stream carries.
std::string Decimal(unsigned value) { return std::to_string(value); }

// The low `bits` bits of raw as a two's-complement number.
int32_t SignExtend(uint32_t raw, int bits) {
  // For bits = 4 the sign bit is 8: raw 15 gives (15 ^ 8) - 8 = -1, and raw 7 gives (7 ^ 8) - 8 =
  // 7. Bits above the field are masked off first, so a caller may pass a raw value with leftovers.
  // bits must be at least 1.
  const uint32_t sign = 1u << (bits - 1);
  raw &= (sign << 1) - 1;
  return static_cast<int32_t>(raw ^ sign) - static_cast<int32_t>(sign);
}

void WriteLine(std::ostream& report, std::string_view text) { report << text << '\n'; }

// The single word lets the checks below compare major and minor version in one step.
uint16_t FirmwareWord(const Record& record) { return LegacyFirmwareWord(record.firmwareMajor, record.firmwareMinor); }

// The test is strict: a device whose firmware equals the minimum gets no warning.
void WriteFirmwareWarning(std::ostream& report, uint16_t firmware, uint16_t minimum) {
  if (firmware < minimum) WriteLine(report, "FIRMWARE MUST BE UPDATED!");
}

// The major number times 256 plus the minor: 20 * 256 + 0 = 5120 and 20 * 256 + 1 = 5121. A new
// limit must follow the same form to compare correctly with FirmwareWord.
constexpr uint16_t kFirmware20_0 = 5120;
constexpr uint16_t kFirmware20_1 = 5121;
constexpr std::string_view kTooOldForFeature = "Firmware < 20.1.0.0, too old for feature";

// A fault row: label, the present bit, eight spaces, the sticky bit.
void WriteFaultRow(std::ostream& report, std::string_view label, unsigned present, unsigned sticky, int bit) {
  report << label << Digit((present >> bit) & 1u) << "        " << Digit((sticky >> bit) & 1u) << '\n';
}

// A fault that has cleared but left its sticky bit still counts, so its row shows "0        1".
bool EitherSet(unsigned present, unsigned sticky, int bit) { return (((present | sticky) >> bit) & 1u) != 0; }

// ---- Encorix ------------------------------------------------------------------------

struct FaultLabel {
  int bit;
  std::string_view label;
};

// Bit 7, the weak magnet, is kept out of this table because WriteEncorixFaults writes another text
// in its place on firmware below 20.1.
constexpr FaultLabel kEncorixFaults[] = {
    {0, "   Hardware Fault :       "},
    {1, "        API Fault :       "},
    {2, "     Vbat Too Low :       "},
    {3, "   Boot During En :       "},
};
constexpr std::string_view kMagnetTooWeak = "  Magnet Too Weak :       ";
constexpr std::string_view kEncorixFaultHeader = "        (Fault)         (Now)   (Sticky) ";

// Degrees per count of an encoder that reports no unit frames.
constexpr double kDefaultDegreesPerCount = 0.087890625;

// position turns a raw count into the unit, and velocity turns a raw velocity into the unit per
// time base. BuildEncorixSelfTest multiplies by them just before formatting.
struct EncorixScales {
  std::string unit;
  std::string timeBase;
  double position = 0;
  double velocity = 0;
};

// The unit, time base and scales from the unit frame and the coefficient
// frame; the defaults (and two lines that say so) without either of them.
EncorixScales ReadEncorixScales(std::ostream& report, const uint8_t* unitFrame, const uint8_t* coefficientFrame) {
  EncorixScales scales;
  if (unitFrame != nullptr && coefficientFrame != nullptr) {
    // A unit of exactly 8 characters has no terminating zero, so the scan stops at the frame's 8
    // bytes as well as at the first zero.
    size_t length = 0;
    while (length < 8 && unitFrame[length] != 0) ++length;
    // The unit bytes are the device's own: they reach the report unchanged.
    char unit[20] = {};
    // The limit leaves the last byte of the zero-filled buffer untouched, and the view below takes
    // its length from the copied count instead of searching for a terminator.
    const size_t copied = string_util::safe_memcpy(unit, unitFrame, length, sizeof unit - 1);
    scales.unit = config2::ExpandUnitString(std::string_view(unit, copied), 8);

    const uint8_t* c = coefficientFrame;
    // A 29-bit unsigned field: three whole bytes and the top 5 bits of byte 3. With the 2^-27
    // scale, c[0] = 0x40 and zeros after it give 2^27 raw, a coefficient of exactly 1.0; the
    // largest value stays just below 4.
    const uint32_t coefficientRaw =
        (uint32_t{c[0]} << 21) | (uint32_t{c[1]} << 13) | (uint32_t{c[2]} << 5) | (c[3] >> 3);
    const double coefficient = coefficientRaw * 7.450580596923828e-9;  // 2^-27
    // Bits 2-3 of byte 7 hold the time base code. The one call fills in the time base text and
    // returns the matching factor, so the label and the velocity scale stay in step.
    const double factor = config2::TimeBaseText((c[7] >> 2) & 3, scales.timeBase);
    scales.position = coefficient;
    scales.velocity = factor * coefficient;
  } else {
    scales.unit = "degrees";
    // The fixed code 1 stands in for the one the coefficient frame would have carried; the notice
    // below names it as seconds.
    const double factor = config2::TimeBaseText(1, scales.timeBase);
    scales.position = kDefaultDegreesPerCount;
    scales.velocity = factor * kDefaultDegreesPerCount;
    // These lines go out at once, so they stand above the sensor values they qualify.
    WriteLine(report, "Snapshot missing some frames from Encorix");
    WriteLine(report, "Defaulting to units of Degrees and Velocity Scalar of Seconds");
  }
  return scales;
}

// Writes the fault table with a row for a fault that is present or sticky. Old firmware cannot
// report the weak magnet, so below 20.1 a note replaces that row, even when no other fault is set;
// with newer firmware and no fault bits, nothing is written.
void WriteEncorixFaults(std::ostream& report, const uint8_t* status, uint16_t firmware) {
  // The two 12-bit fields share byte 5: its high nibble is sticky bits 0-3 and its low nibble is
  // present bits 8-11. Byte 5 = 0x10 therefore means sticky bit 0, a past hardware fault, with
  // nothing from that byte present now.
  const unsigned sticky = (unsigned{status[4]} << 4) | (status[5] >> 4);
  const unsigned present = ((status[5] & 0x0Fu) << 8) | status[6];
  if (present == 0 && sticky == 0) {
    if (firmware < kFirmware20_1) {
      WriteLine(report, "");
      WriteLine(report, kEncorixFaultHeader);
      report << "  Magnet Too Weak : " << kTooOldForFeature << '\n';
    }
    return;
  }
  WriteLine(report, "");
  WriteLine(report, kEncorixFaultHeader);
  for (const FaultLabel& fault : kEncorixFaults) {
    if (EitherSet(present, sticky, fault.bit)) WriteFaultRow(report, fault.label, present, sticky, fault.bit);
  }
  // The set bit is tested before the firmware, so a reported weak magnet is shown whatever the
  // version says.
  if (EitherSet(present, sticky, 7)) {
    WriteFaultRow(report, kMagnetTooWeak, present, sticky, 7);
  } else if (firmware < kFirmware20_1) {
    report << "  Magnet Too Weak : " << kTooOldForFeature << '\n';
  }
}

// ---- Lanterix -----------------------------------------------------------------------

constexpr FaultLabel kLanterixFaults[] = {
    {0, "\t        Hardware Fault :       "}, {1, "\t             API Fault :       "},
    {2, "         Boot During En :       "},  {3, "           Vbat Too Low :       "},
    {4, "          Vbat Too High :       "},  {5, "        5V Line Too Low :       "},
    {6, "       5V Line Too High :       "},  {7, "   Output Software Fuse :       "},
    {9, "  Output Short Detected :       "},
};
// Kept apart from the table, as its row gives way to the too-old note on firmware below 20.1. It
// therefore comes after the bit 9 row.
constexpr FaultLabel kLanterixThermalFault = {8, "          Thermal Fault :       "};

// The text carries its own leading space and is padded to a common width, so that the offsets line
// up; an added entry needs the same padding.
struct AnimationName {
  uint8_t code;
  std::string_view text;
};

// WriteAnimationSlot searches this table by code; a code that is not listed produces no line.
constexpr AnimationName kAnimations[] = {
    {0, " running Manual Mode at offset    "},   {80, " is Cleared at offset             "},
    {96, " running Rainbow at offset        "},  {97, " running Larson Scanner at offset "},
    {98, " running Color Flow at offset     "},  {99, " running RGB Fade at offset       "},
    {100, " running Single Fade at offset    "}, {101, " running Fire at offset           "},
    {102, " running Strobe at offset         "}, {103, " running Twinkle at offset        "},
    {104, " running Twinkle Off at offset    "},
};

// The modulation as a percentage in a text stream's default notation (six
// significant digits), whatever the process's locale.
std::string ModulationPercent(uint8_t modulation) {
  // Full scale 255 gives 100, and 128 gives 50.1961. The classic locale is set before the number
  // is written; otherwise the stream would take the global locale and could print a decimal comma.
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << modulation / 2.55;
  return text.str();
}

// Bits 3-4 of byte 6 select the text. The modulation in byte 3 is read for code 2 alone, and code
// 3 writes no line.
void WriteSupplyOutput(std::ostream& report, const uint8_t* control) {
  switch ((control[6] >> 3) & 3) {
    case 0:
      WriteLine(report, "VBat output is on");
      break;
    case 1:
      WriteLine(report, "VBat output is off");
      break;
    case 2:
      report << "VBat output is modulating at " << ModulationPercent(control[3]) << "%\n";
      break;
    default:
      break;
  }
}

// One colour component as its 8-bit approximation, right-aligned in three
// columns and followed by four spaces.
void WriteComponent(std::ostream& report, unsigned value) {
  // Padding by hand leaves the report stream's width and fill settings alone: 7 gets two spaces,
  // 63 one and 255 none. The callers pass at most 255, so three columns are enough.
  if (value < 100) report << ' ';
  if (value < 10) report << ' ';
  report << Decimal(value) << "    ";
}

// The rows of the four LEDs of one colour frame; a frame that was not captured
// gives no rows.
void WriteLedRows(std::ostream& report, const uint8_t* colours, int firstLed) {
  if (colours == nullptr) return;
  for (int k = 0; k < 4; ++k) {
    // Two bytes per LED, low byte first, with red in bits 0-4, green in 5-10 and blue in 11-15.
    // Bytes 0x1F 0xF8 form 0xF81F: red 31, green 0, blue 31.
    const unsigned word = colours[2 * k] | (unsigned{colours[2 * k + 1]} << 8);
    const unsigned red = word & 0x1Fu;
    const unsigned green = (word >> 5) & 0x3Fu;
    const unsigned blue = (word >> 11) & 0x1Fu;
    report << "  LED" << Decimal(static_cast<unsigned>(firstLed + k)) << "  ";
    // The low bits lost in the packing are filled with ones, so full scale reaches 255: red 31 * 8
    // + 7 and green 63 * 4 + 3. Zero is handled apart, or an LED that is off would show as 7, 3,
    // 7.
    WriteComponent(report, red == 0 ? 0 : red * 8 + 7);
    WriteComponent(report, green == 0 ? 0 : green * 4 + 3);
    WriteComponent(report, blue == 0 ? 0 : blue * 8 + 7);
    report << '\n';
  }
}

// Follows the pattern of WriteEncorixFaults, with the thermal fault as the item that needs
// firmware 20.1. The heading of the table is indented further than that of the bare note, because
// the row labels are wider.
void WriteLanterixFaults(std::ostream& report, const uint8_t* status, uint16_t firmware) {
  // Here the shared byte is 6, and its nibbles are used the other way round: the low one is
  // present bits 8-11, the high one sticky bits 0-3. Byte 6 = 0x01 thus means a thermal fault
  // present now.
  const unsigned present = ((status[6] & 0x0Fu) << 8) | status[5];
  const unsigned sticky = (unsigned{status[7]} << 4) | (status[6] >> 4);
  if (present == 0 && sticky == 0) {
    if (firmware < kFirmware20_1) {
      WriteLine(report, "");
      WriteLine(report, "        (Fault)         (Now)   (Sticky) ");
      WriteLine(report, kTooOldForFeature);
    }
    return;
  }
  WriteLine(report, "");
  WriteLine(report, "              (Fault)         (Now)   (Sticky) ");
  for (const FaultLabel& fault : kLanterixFaults) {
    if (EitherSet(present, sticky, fault.bit)) WriteFaultRow(report, fault.label, present, sticky, fault.bit);
  }
  if (EitherSet(present, sticky, kLanterixThermalFault.bit)) {
    WriteFaultRow(report, kLanterixThermalFault.label, present, sticky, kLanterixThermalFault.bit);
  } else if (firmware < kFirmware20_1) {
    WriteLine(report, kTooOldForFeature);
  }
}

// status and control must not be null; BuildLanterixSelfTest checks both. The animation and colour
// frames are looked up here and may be missing, which drops their lines and keeps the headings.
void WriteLanterixStatus(std::ostream& report, FrameSnapshot frames, const uint8_t* status, const uint8_t* control,
                         uint16_t firmware) {
  // Little-endian millivolts: bytes 0xE0 0x2E form 12000, printed as 12.00 V.
  const double battery = (status[0] | (unsigned{status[1]} << 8)) * 0.001;
  WriteLine(report, "");
  report << "Battery:" << FormatFixed(battery, 2) << " V\n";
  report << "Output Current:" << FormatFixed(status[2] * 0.064, 2) << " A\n";
  report << "5V Line Voltage:" << FormatFixed(status[4] * 0.032, 2) << " V\n";
  // The cast makes the byte signed, so 0xF6 reads as -10 and not 246.
  report << "Device Temperature:" << FormatFixed(static_cast<int8_t>(status[3]), 0) << " 'C\n";
  WriteSupplyOutput(report, control);

  // A 9-bit number whose low 3 bits are the top of byte 6. The mask drops bits 6 and 7 of byte 7,
  // the enabled and ZRC flags printed further down. Byte 7 = 1 with byte 6 = 0 gives 8.
  const unsigned capacity = ((control[7] & 0x3Fu) << 3) | (control[6] >> 5);
  WriteLine(report, "");
  report << "Maximum LED Capacity: " << Decimal(capacity) << '\n';
  WriteLine(report, "");
  WriteLine(report, "Product Breakout");
  WriteLine(report, "      +----------------------+");
  WriteLine(report, "  +5v | LED0 LED1 LED2 LED3  | Vin");
  WriteLine(report, "  Vout|                      | Gnd");
  WriteLine(report, "  DIO | LED7 LED6 LED5 LED4  | CAN L");
  WriteLine(report, "  Gnd +----------------------+ CAN H");
  WriteLine(report, "");

  for (int slot = 0; slot < 10; ++slot) {
    // Slots 0 to 9 sit at snapshot positions 6 to 15.
    const uint8_t* animation = FrameAt(frames, 6 + static_cast<size_t>(slot));
    if (animation != nullptr) WriteAnimationSlot(report, animation, slot);
  }

  WriteLine(report, "");
  WriteLine(report, "Self-Test Approx LED Values");
  WriteLine(report, "  (NOTE: These are approximations of Lanterixs 8-bit values)");
  WriteLine(report, "");
  WriteLine(report, "        Red   Green   Blue");
  // Position 4 carries LEDs 0 to 3 and position 5 LEDs 4 to 7, the eight LEDs of the drawing
  // above.
  WriteLedRows(report, FrameAt(frames, 4), 0);
  WriteLedRows(report, FrameAt(frames, 5), 4);

  WriteLine(report, "");
  report << "ZRC Locked:" << Digit(Bit(control, 7, 7)) << '\n';
  report << "Robot is enabled:" << Digit(Bit(control, 7, 6)) << '\n';
  WriteLanterixFaults(report, status, firmware);
}

// ---- Quillet ------------------------------------------------------------------------

constexpr double kPercentPerCount = 0.09775171065493646;  // 100 / 1023

// Formats a 10-bit output split over two bytes: high holds the upper bits, shift is the number of
// bits in low. Full scale 1023 is 100 percent. The leading padding is cut so that the value
// follows its label directly; the text must hold a character other than a space, or substr throws.
std::string LedOutputPercent(uint32_t high, int shift, uint32_t low) {
  const std::string text = FormatScaledField(high, shift, low, kPercentPerCount, 0, 1);
  return text.substr(text.find_first_not_of(' '));
}

struct PinName {
  std::string_view name;
  int bit;
};

// The rows are printed in this order, which is not the order of the bits. The bit numbers index
// the 11-bit pin word that WriteQuilletQuadrature assembles.
constexpr PinName kPins[] = {
    {"Pin I2C_SCL:", 6},       {"Pin I2C_SDA:", 5},       {"Pin LIMF:", 4},         {"Pin LIMR:", 3},
    {"Pin QuadA:", 2},         {"Pin QuadB:", 1},         {"Pin QuadIdx:", 0},      {"Pin SPI_CLK_PWM0:", 10},
    {"Pin SPI_MOSI_PWM1:", 9}, {"Pin SPI_MISO_PWM2:", 8}, {"Pin SPI_CSP_PWM3:", 7},
};

void WriteQuilletQuadrature(std::ostream& report, const uint8_t* quad) {
  // Sign extension from the field's own width is what makes counts below zero come out negative:
  // bytes FF FF FE give -2, not 16777214.
  const int32_t position = SignExtend((uint32_t{quad[0]} << 16) | (uint32_t{quad[1]} << 8) | quad[2], 24);
  const int32_t velocity = SignExtend((uint32_t{quad[3]} << 8) | quad[4], 16);
  WriteLine(report, "");
  WriteLine(report, "Quad/MagEnc(rel)");
  WriteLine(report, FormatPositionVelocity(position, velocity, Bit(quad, 5, 7) != 0, Bit(quad, 5, 6) != 0));
  // The low 3 bits of byte 5 become pins 8-10, above the 8 bits of byte 6. Byte 5 also holds the
  // two format flags in bits 6 and 7, hence the mask.
  const unsigned pins = ((quad[5] & 0x07u) << 8) | quad[6];
  for (const PinName& pin : kPins) report << pin.name << Digit((pins >> pin.bit) & 1u) << '\n';
}

void WriteQuilletPwmInput(std::ostream& report, const uint8_t* pwm, int input) {
  const int32_t position = SignExtend((uint32_t{pwm[0]} << 16) | (uint32_t{pwm[1]} << 8) | pwm[2], 24);
  // 19 bits for the period and 16 for the velocity, back to back. Byte 5 is split between them (3
  // bits up, 5 bits down), and the velocity ends in the top 3 bits of byte 7, just above the two
  // format flags in bits 4 and 3.
  const uint32_t period = (uint32_t{pwm[3]} << 11) | (uint32_t{pwm[4]} << 3) | (pwm[5] >> 5);
  const int32_t velocity = SignExtend(((pwm[5] & 0x1Fu) << 11) | (uint32_t{pwm[6]} << 3) | (pwm[7] >> 5), 16);
  WriteLine(report, "");
  report << "PWM Input " << Decimal(static_cast<unsigned>(input)) << '\n';
  WritePulsePeriod(report, period);
  report << "  PosEncodedPulse " << FormatPositionVelocity(position, velocity, Bit(pwm, 7, 4) != 0, Bit(pwm, 7, 3) != 0)
         << '\n';
}

}  // namespace

// Reads positions 0 (motion), 1 (status), 3 (unit) and 4 (coefficient). The result is OK even when
// frames are missing; the report is then just shorter.
StatusCode BuildEncorixSelfTest(std::ostream& report, FrameSnapshot frames, const Record& record) {
  const uint16_t firmware = FirmwareWord(record);
  WriteFirmwareWarning(report, firmware, kFirmware20_0);
  // Done before the motion and status check, so the notice about default units appears even when
  // no sensor value follows.
  const EncorixScales scales = ReadEncorixScales(report, FrameAt(frames, 3), FrameAt(frames, 4));

  const uint8_t* motion = FrameAt(frames, 0);
  const uint8_t* status = FrameAt(frames, 1);
  if (motion == nullptr || status == nullptr) return StatusCode::OK;

  // Position (27 bits) and velocity (19 bits) fill bytes 0 to 5 without a gap except for the last
  // 2 bits: byte 3 gives its top 3 bits to the position and its low 5 to the velocity.
  const int32_t position = SignExtend(
      (uint32_t{motion[0]} << 19) | (uint32_t{motion[1]} << 11) | (uint32_t{motion[2]} << 3) | (motion[3] >> 5), 27);
  const int32_t velocity = SignExtend(((motion[3] & 0x1Fu) << 14) | (uint32_t{motion[4]} << 6) | (motion[5] >> 2), 19);
  const bool absoluteSigned = Bit(motion, 5, 1) != 0;
  // The 12-bit absolute position is 0 to 4095, or -2048 to 2047 when the device is set to signed:
  // 4095 then becomes -1, and 2048 becomes -2048.
  int32_t absolute = static_cast<int32_t>((unsigned{motion[6]} << 4) | (motion[7] >> 4));
  if (absoluteSigned && absolute >= 2048) absolute -= 4096;

  const std::string positionText = FormatFixed(position * scales.position, 3) + " " + scales.unit;
  const std::string velocityText =
      FormatFixed(velocity * scales.velocity, 3) + " " + scales.unit + " " + scales.timeBase;
  const std::string absoluteText = FormatFixed(absolute * scales.position, 3) + " " + scales.unit;

  report << "Integrated Sensor:" << positionText << '\n';
  WriteSensorPositionBlock(report, positionText, velocityText, absoluteText, (status[1] >> 4) & 3, absoluteSigned,
                           (status[1] >> 6) & 3, true);
  WriteLine(report, "");
  // The byte counts steps of 0.05 V above 4 V: 160 gives 12.00 V.
  report << "Battery:" << FormatFixed(status[0] * 0.05 + 4.0, 2) << " V\n";
  WriteLine(report, "");
  report << "ZRC Locked:" << Digit(Bit(status, 2, 5)) << '\n';
  report << "Robot is enabled:" << Digit(Bit(status, 2, 7)) << '\n';
  WriteEncorixFaults(report, status, firmware);
  return StatusCode::OK;
}

// Accepts a null frame, which writes nothing. The first table entry with the frame's code ends the
// search.
void WriteAnimationSlot(std::ostream& report, const uint8_t* frame, int slot) {
  if (frame == nullptr) return;
  for (const AnimationName& animation : kAnimations) {
    if (animation.code != frame[0]) continue;
    // Two 9-bit numbers meet in byte 2: its bit 0 is the top bit of the offset, its other 7 bits
    // are the low part of the pixel count. Bytes 1 to 3 = 08 81 00 give offset 256 + 8 = 264 and
    // 64 pixels.
    const unsigned offset = ((frame[2] & 1u) << 8) | frame[1];
    const unsigned pixels = ((frame[3] & 3u) << 7) | (frame[2] >> 1);
    report << "Animation slot " << std::to_string(slot) << animation.text << Decimal(offset) << " for "
           << Decimal(pixels) << " Pixels\n";
    return;
  }
}

StatusCode BuildLanterixSelfTest(std::ostream& report, FrameSnapshot frames, const Record& record) {
  const uint16_t firmware = FirmwareWord(record);
  WriteFirmwareWarning(report, firmware, kFirmware20_0);
  const uint8_t* status = FrameAt(frames, 0);
  const uint8_t* control = FrameAt(frames, 2);
  // The status section mixes values of both frames, so it is written as a whole or not at all. The
  // animation limit below depends on its own frame and can appear alone.
  if (status != nullptr && control != nullptr) WriteLanterixStatus(report, frames, status, control, firmware);
  if (const uint8_t* animations = FrameAt(frames, 3)) {
    WriteLine(report, "");
    report << "Maximum number of simultaneous animations: " << Decimal(animations[5]) << '\n';
  }
  return StatusCode::OK;
}

// Writes what the captured frames allow and then reports through the result whether one of the two
// main frames was missing. The order of the blocks is that of the text, which is why outputs and
// quad are tested twice.
StatusCode BuildQuilletSelfTest(std::ostream& report, FrameSnapshot frames, const Record& record) {
  WriteFirmwareWarning(report, FirmwareWord(record), 1024);
  const uint8_t* outputs = FrameAt(frames, 0);
  const uint8_t* quad = FrameAt(frames, 1);
  if (outputs != nullptr) {
    report << "Battery(V):" << FormatScaledField(0, 0, outputs[5], 0.1, 4.0, 2) << '\n';
    WriteLine(report, "");
    WriteLine(report, "LED Output");
    // Three 10-bit outputs packed end to end, split 8+2, 6+4 and 4+6 over bytes 0 to 3. The two
    // bits left in byte 3 are the ZeroQuadOnIdx flags read below.
    report << "A(%):" << LedOutputPercent(outputs[0], 2, outputs[1] >> 6) << "  |  "
           << "B(%):" << LedOutputPercent(outputs[1] & 0x3Fu, 4, outputs[2] >> 4) << "  |  "
           << "C(%):" << LedOutputPercent(outputs[2] & 0x0Fu, 6, outputs[3] >> 2) << '\n';
  }
  if (quad != nullptr) WriteQuilletQuadrature(report, quad);
  // PWM inputs 0 to 3 are at positions 2 to 5. A missing one is skipped and does not change the
  // result.
  for (int input = 0; input < 4; ++input) {
    if (const uint8_t* pwm = FrameAt(frames, 2 + static_cast<size_t>(input))) WriteQuilletPwmInput(report, pwm, input);
  }
  if (outputs != nullptr) {
    WriteLine(report, "");
    report << "ZeroQuadOnIdxPol:" << Digit(Bit(outputs, 3, 0)) << '\n';
    report << "ZeroQuadOnIdxEn:" << Digit(Bit(outputs, 3, 1)) << '\n';
  }
  if (quad != nullptr) {
    WriteLine(report, "");
    report << "ZRC Locked:" << Digit(Bit(quad, 7, 3)) << '\n';
  }
  // A caller can receive this error together with a partly filled report.
  return outputs == nullptr || quad == nullptr ? StatusCode::NormalModeMsgNotPresent : StatusCode::OK;
}

}  // namespace qorv::tarvane::diagnostics
