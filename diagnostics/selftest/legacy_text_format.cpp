/*
 * Turns raw device fields into the text pieces of the legacy reports. Scaled values, channel
 * currents and pulse figures all meet in RenderRightAligned, which rounds once to a whole number
 * of last-place units and cuts both digits and padding from that number. Feedback names and magnet
 * texts come from small constant tables with a fallback for unlisted codes. The two Write
 * functions add finished lines to the caller's stream, and no state is kept between calls, so
 * their order matters only for the order of the lines.
 */
#include "diagnostics/selftest/legacy_text_format.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>

#include "core/convert.h"

namespace qorv::tarvane::diagnostics {
namespace {

// Indexed by the number of decimals; the table's size also sets the upper clamp in
// RenderRightAligned, here 6.
constexpr std::array<uint64_t, 7> kPowersOfTen = {1, 10, 100, 1000, 10000, 100000, 1000000};

// The 64-bit overloads need at most 20 characters, sign included, so the conversion cannot run out
// of room. to_chars writes no terminator, hence the append up to result.ptr.
void AppendDecimal(std::string& out, uint64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

void AppendDecimal(std::string& out, int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// A non-negative magnitude with n decimals, its integer part right-aligned in
// 4 columns (wider values push the text right), "-" after the leading spaces
// when negative. The rounded value is held in 64 bits, so every magnitude a
// device field can produce prints its real digits; NaN prints as 0 and values
// beyond 64 bits as the largest one.
std::string RenderRightAligned(double magnitude, int decimals, bool negative) {
  const int n = std::clamp(decimals, 0, static_cast<int>(kPowersOfTen.size()) - 1);
  const uint64_t power = kPowersOfTen[static_cast<size_t>(n)];
  // Half a unit is added before the floor, so halves round up: 0.375 with 2 decimals gives k = 38
  // and prints 0.38.
  const uint64_t k = SaturateTrunc<uint64_t>(std::floor(magnitude * static_cast<double>(power) + 0.5));

  // The width is judged on the rounded k, not on the magnitude. 9.996 with 2 decimals gives k =
  // 1000, which is no longer below 10 * 100, so it gets two spaces and prints as "  10.00".
  const size_t padding = k < 10 * power ? 3 : k < 100 * power ? 2 : k < 1000 * power ? 1 : 0;
  std::string out(padding, ' ');
  if (negative) out += '-';
  AppendDecimal(out, k / power);
  if (n > 0) {
    out += '.';
    const uint64_t fraction = k % power;
    // Going digit by digit keeps the zeros after the point: k = 1205 with power 100 leaves
    // fraction 5, written as "05" to give 12.05.
    for (uint64_t digit = power / 10; digit > 0; digit /= 10) {
      out += static_cast<char>('0' + (fraction / digit) % 10);
    }
  }
  return out;
}

// The result is a view into the argument, so a temporary string passed here must be used up within
// the same statement. Text of spaces only gives an empty view.
std::string_view TrimSpaces(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void WriteLine(std::ostream& report, std::string_view text) { report << text << '\n'; }

struct FeedbackName {
  int code;
  const char* name;
};

constexpr FeedbackName kFeedbackNames[] = {
    {0, "Quad/MagEnc(rel)"},
    {1, "Integrated Sensor"},
    {2, "Analog Pot/Enc"},
    {4, "Tach"},
    {8, "PulseWidthPos/MagEnc(abs)"},
    {9, "SensorSum"},
    {10, "SensorDiff"},
    {11, "RemoteSensor0"},
    {12, "RemoteSensor1"},
    {14, "No Sensor Selected"},
    {15, "Virtual"},
};

struct MagnetLines {
  int health;
  const char* fieldStrength;
  const char* led;
};

// The last row serves every health code that the rows before it do not list.
constexpr MagnetLines kMagnetLines[] = {
    {1, "  Magnet Field Strength: Too far/ too close", "  Magnet LED is red."},
    {2, "  Magnet Field Strength: Adequate (slightly reduced accuracy)", "  Magnet LED is orange."},
    {3, "  Magnet Field Strength: Ideal", "  Magnet LED is green."},
    {0, "  Magnet Field strength cannot be determined.", ""},
};

// The loop stops short of the last row, so that row must stay last; a new health code belongs
// before it.
const MagnetLines& MagnetLinesFor(int health) {
  constexpr size_t kLast = std::size(kMagnetLines) - 1;
  for (size_t i = 0; i < kLast; ++i) {
    if (kMagnetLines[i].health == health) return kMagnetLines[i];
  }
  return kMagnetLines[kLast];
}

}  // namespace

std::string FormatFixed(double value, int decimals) {
  // Room for the 309 integer digits of the largest double, a sign, the point
  // and the most decimals accepted.
  constexpr int kMaxDecimals = 150;
  char text[512];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed,
                                    std::clamp(decimals, 0, kMaxDecimals));
  return std::string(text, result.ptr);
}

// The parts are joined with OR, so low must not reach into the shifted bits. High 0x12, shift 8
// and low 0x34 give 0x1234 = 4660; with scale 0.1, offset 0 and 1 decimal the text is " 466.0".
std::string FormatScaledField(uint32_t high, int shift, uint32_t low, double scale, double offset,
                              int decimals) {
  // Bits shifted past bit 31 are gone, as in a 32-bit field; a shift outside
  // 0 to 31 leaves nothing of the high part.
  const uint32_t shifted = shift >= 0 && shift < 32 ? high << shift : 0;
  const uint32_t raw = shifted | low;
  const double x = static_cast<double>(raw) * scale + offset;
  // The sign is taken before rounding, so -0.04 with 1 decimal prints as "   -0.0".
  if (x < 0) return RenderRightAligned(-x, decimals, true);
  return RenderRightAligned(x, decimals, false);
}

std::string FormatScaledSigned(int32_t raw, double scale, int decimals) {
  // Taken in 64 bits, so the most negative value has its magnitude 2^31.
  const double magnitude = static_cast<double>(raw < 0 ? -int64_t{raw} : int64_t{raw});
  // The sign comes from raw alone, so scale must not be negative.
  return RenderRightAligned(magnitude * scale, decimals, raw < 0);
}

std::string FormatChannelCurrent(uint32_t raw, uint16_t firmwareWord) {
  constexpr uint16_t kLinearFirmware = 281;
  // 281 is version 1.25 as a firmware word (1 * 256 + 25). On the older formula raw 3 gives about
  // 1.729 A, which is where the 1.73 of the text comes from; raw 4 is the first value printed as a
  // number, 1.80.
  if (firmwareWord < kLinearFirmware && raw <= 3) return " < 1.73";
  const double amperes = firmwareWord >= kLinearFirmware ? raw * 0.125 : raw * 0.067245119 + 1.527114967;
  std::string text = " ";
  text += RenderRightAligned(amperes, 2, false);
  return text;
}

std::string LegacyFeedbackDeviceName(int code) {
  for (const FeedbackName& row : kFeedbackNames) {
    if (row.code == code) return row.name;
  }
  std::string name = "Type:";
  // The explicit int64_t selects the signed overload; a plain int would be ambiguous between the
  // two.
  AppendDecimal(name, int64_t{code});
  return name;
}

std::string FormatPositionVelocity(int position, int velocity, bool positionTimes8,
                                   bool velocityTimes8) {
  // 32-bit arithmetic that wraps instead of overflowing.
  const auto times8 = [](int value, bool flag) {
    // The multiplication is done unsigned because signed overflow is undefined: 268435456 times 8
    // becomes -2147483648.
    return flag ? static_cast<int32_t>(static_cast<uint32_t>(value) * 8u) : int32_t{value};
  };
  std::string text = "Pos: ";
  AppendDecimal(text, int64_t{times8(position, positionTimes8)});
  text += "u   |   Vel: ";
  AppendDecimal(text, int64_t{times8(velocity, velocityTimes8)});
  text += "u/100ms";
  return text;
}

void WritePulsePeriod(std::ostream& report, uint32_t period) {
  std::string line = "  Period: ";
  line += TrimSpaces(FormatScaledField(0, 0, period, 0.256, 0, 1));
  line += " us";
  WriteLine(report, line);

  // One unit is 256 ns, so this is periods per second; a period of 0 is reported as rate 0 instead
  // of dividing by zero. Period 3906 gives about 1000.06.
  const double rate = period == 0 ? 0.0 : 1e9 / (period * 256.0);
  // Both figures are cut to whole numbers before formatting: period 3906 gives 102406 u/100ms and
  // 60003 RPM, so the two RPM decimals below are always 00. The factor 102.4 per 100 ms amounts to
  // 1024 units for each period.
  const uint32_t tachometer = SaturateTrunc<uint32_t>(rate * 102.4);
  const uint32_t rpm = SaturateTrunc<uint32_t>(rate * 60);
  line = "  Velocity(if Tachometer): ";
  line += TrimSpaces(FormatScaledField(0, 0, tachometer, 1.0, 0, 0));
  line += " u/100ms | ";
  line += TrimSpaces(FormatScaledField(0, 0, rpm, 1.0, 0, 2));
  line += " RPM";
  WriteLine(report, line);
}

void WriteSensorPositionBlock(std::ostream& report, std::string_view positionText,
                              std::string_view velocityText, std::string_view absolutePositionText,
                              int powerUpMode, bool absoluteSigned, int magnetHealth, bool showMagnet) {
  report << "  Position:" << positionText << '\n';
  report << "  Velocity:" << velocityText << '\n';
  report << "  Absolute Position " << (absoluteSigned ? "(signed)" : "(unsigned)") << ':'
         << absolutePositionText << '\n';
  // Modes other than 0 and 1 get no power-up line.
  if (powerUpMode == 0) {
    WriteLine(report, "  On power cycle, sensor position resets to zero.");
  } else if (powerUpMode == 1) {
    report << "  On power cycle, sensor position syncs to the \"Absolute Position\", currently: "
           << absolutePositionText << ".\n";
  }
  if (showMagnet) {
    const MagnetLines& lines = MagnetLinesFor(magnetHealth);
    WriteLine(report, "");
    WriteLine(report, lines.fieldStrength);
    // For an unlisted health code the LED text is empty, so this writes a blank line.
    WriteLine(report, lines.led);
  }
}

}  // namespace qorv::tarvane::diagnostics
