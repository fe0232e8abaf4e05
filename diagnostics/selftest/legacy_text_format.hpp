// Number formatters and text pieces shared by the plain-text self-test reports
// of previous-generation devices. Every function is pure and locale-free: the
// digits come from std::to_chars, and lines written to a report stream end in
// one line feed.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace qorv::tarvane::diagnostics {

// The firmware version as one number: major times 256 plus minor.
constexpr uint16_t LegacyFirmwareWord(uint8_t major, uint8_t minor) {
  return static_cast<uint16_t>(major * 256 + minor);
}

// value in fixed notation with `decimals` digits after the point (rounded to
// nearest), no leading spaces; 0 decimals gives no point.
std::string FormatFixed(double value, int decimals);

// raw = (high << shift) | low as an unsigned 32-bit number, rendered as
// raw * scale + offset right-aligned with `decimals` decimals (0 to 6). A
// negative value puts "-" between the leading spaces and the digits.
std::string FormatScaledField(uint32_t high, int shift, uint32_t low, double scale, double offset,
                              int decimals);

// |raw| * scale right-aligned with `decimals` decimals; "-" between the leading
// spaces and the digits when raw is negative, also when the digits are all 0.
std::string FormatScaledSigned(int32_t raw, double scale, int decimals);

// A power-distribution channel current in amperes with 2 decimals, after one
// space; early firmware cannot measure below its floor and reports " < 1.73".
std::string FormatChannelCurrent(uint32_t raw, uint16_t firmwareWord);

// The name of the sensor a previous-generation motor controller uses as its
// feedback; unlisted codes give "Type:" and the code.
std::string LegacyFeedbackDeviceName(int code);

// "Pos: <p>u   |   Vel: <v>u/100ms", each value times 8 when its flag is set.
std::string FormatPositionVelocity(int position, int velocity, bool positionTimes8,
                                   bool velocityTimes8);

// The period line and the tachometer velocity line of a pulse input whose
// period counts units of 0.256 us.
void WritePulsePeriod(std::ostream& report, uint32_t period);

// The position block of an integrated magnetic sensor: the three value lines,
// the power-up line of modes 0 and 1, and the magnet lines when showMagnet.
void WriteSensorPositionBlock(std::ostream& report, std::string_view positionText,
                              std::string_view velocityText, std::string_view absolutePositionText,
                              int powerUpMode, bool absoluteSigned, int magnetHealth, bool showMagnet);

}  // namespace qorv::tarvane::diagnostics
