// The number formatters and shared text pieces of the previous-generation
// self-test reports, as golden texts.
#include "diagnostics/selftest/legacy_text_format.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

namespace {

namespace diagnostics = qorv::tarvane::diagnostics;

// Feeds the scaled-field case whose expected text is a plain zero, so a NaN scale must not reach
// the report as "nan".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(LegacyTextFormat, FixedNotationRoundsToNearestWithTheGivenDecimals) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  // Exact ties go to the even digit: 0.125 gives 0.12 and 2.5 gives 2. The double nearest to
  // -1.005 is slightly smaller in magnitude, so it gives -1.00 and not -1.01.
  const Case cases[] = {
      {3.14159, 2, "3.14"},     {1234.5678, 3, "1234.568"}, {7.0, 0, "7"},   {-0.5, 1, "-0.5"},
      {-1.005, 2, "-1.00"},     {0.125, 2, "0.12"},         {2.5, 0, "2"},   {1e20, 1, "100000000000000000000.0"},
      {1.5, -3, "2"},  // a negative count of decimals gives none
  };
  for (const Case& c : cases) {
    EXPECT_EQ(diagnostics::FormatFixed(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
  }
}

// The value is ((high << shift) | low) * scale + offset. The magnitude is padded to four places
// before the point, and a minus goes between the spaces and the digits without using up padding,
// so a negative text can be one character longer.
TEST(LegacyTextFormat, ScaledFieldsAreRightAlignedFixedPoint) {
  struct Case {
    uint32_t high;
    int shift;
    uint32_t low;
    double scale;
    double offset;
    int decimals;
    const char* text;
  };
  // Worked through: 255 * 0.05 + 4.0 is 16.75, padded to seven characters, and (2 << 8) | 255 is
  // 512 + 255 = 767. The width is a minimum, so 123456 with six decimals is printed whole. In the
  // wrap case 0x80000001 << 4 keeps only 16, and 16 | 3 gives 19.
  const Case cases[] = {
      {0, 0, 255, 0.05, 4.0, 2, "  16.75"},
      {0, 0, 0, 0.05, 4.0, 2, "   4.00"},
      {0, 0, 1234, 1.0, 0, 0, "1234"},
      {2, 8, 255, 1.0, 0, 0, " 767"},
      {0, 0, 60, 1.03258849283384, -67.8564500484966, 2, "   -5.90"},
      {0, 0, 0, 1.03258849283384, -67.8564500484966, 2, "  -67.86"},
      {0, 0, 9999, 1.0, 0, 0, "9999"},
      {0, 0, 99999, 0.001, 0, 3, "  99.999"},
      {0, 0, 123456, 1.0, 0, 6, "123456.000000"},
      // Rounded magnitudes beyond 32 bits keep their digits.
      {0xFFFFFFFF, 0, 0xFFFFFFFF, 1.0, 0, 2, "4294967295.00"},
      {0, 0, 0, 1.0, -3e9, 1, "-3000000000.0"},
      // The high part's bits past bit 31 are dropped; a shift beyond 31 drops it all.
      {0x80000001, 4, 3, 1.0, 0, 0, "  19"},
      {1, 32, 5, 1.0, 0, 0, "   5"},
      {1, -1, 5, 1.0, 0, 0, "   5"},
      // Decimals beyond 6 give 6; a NaN value prints as zero.
      {0, 0, 1, 0.5, 0, 9, "   0.500000"},
      {0, 0, 7, kNaN, 0, 2, "   0.00"},
  };
  for (const Case& c : cases) {
    // The streamed inputs identify the failing row, since all rows share this one assertion.
    EXPECT_EQ(diagnostics::FormatScaledField(c.high, c.shift, c.low, c.scale, c.offset, c.decimals), c.text)
        << c.high << " << " << c.shift << " | " << c.low << " * " << c.scale << " + " << c.offset;
  }
}

// Same padding as the scaled fields, but from a signed raw value and with no offset.
TEST(LegacyTextFormat, ScaledSignedValuesPutTheMinusAfterTheSpaces) {
  struct Case {
    int32_t raw;
    double scale;
    int decimals;
    const char* text;
  };
  // -1 * 0.001 rounds to zero at two decimals yet keeps its minus, giving -0.00. INT32_MIN has no
  // positive counterpart in 32 bits, so its magnitude has to be formed in a wider type.
  const Case cases[] = {
      {-1023, 100.0 / 1023, 2, " -100.00"},
      {1023, 100.0 / 1023, 2, " 100.00"},
      {0, 5, 2, "   0.00"},
      {-1, 0.001, 2, "   -0.00"},
      {INT32_MIN, 1, 0, "-2147483648"},
      {INT32_MAX, 1, 2, "2147483647.00"},
      {-42, 0.5, 1, "  -21.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(diagnostics::FormatScaledSigned(c.raw, c.scale, c.decimals), c.text) << c.raw << " * " << c.scale;
  }
}

// The scale changes between firmware 280 and 281, and the rows sit on both sides of that boundary.
TEST(LegacyTextFormat, ChannelCurrentsFollowTheFirmwaresScale) {
  struct Case {
    uint32_t raw;
    uint16_t firmware;
    const char* text;
  };
  // From 281 on, a count is worth 0.125: 80 gives 10.00, and 3 gives 0.375, printed as 0.38. At
  // 280, raw 3 still prints the "< 1.73" floor while raw 4 is the first row with a number.
  // Firmware 0 takes the older scale and 0xFFFF the newer one.
  const Case cases[] = {
      {0, 280, " < 1.73"},     {3, 280, " < 1.73"},      {4, 280, "    1.80"},    {80, 280, "    6.91"},
      {1023, 280, "   70.32"}, {0, 281, "    0.00"},     {3, 281, "    0.38"},    {80, 281, "   10.00"},
      {1023, 281, "  127.88"}, {8000, 281, " 1000.00"},  {0, 0, " < 1.73"},     {UINT32_MAX, 0xFFFF, " 536870911.88"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(diagnostics::FormatChannelCurrent(c.raw, c.firmware), c.text) << c.raw << " at " << c.firmware;
  }
}

TEST(LegacyTextFormat, FeedbackDeviceNamesAndUnlistedCodes) {
  struct Case {
    int code;
    const char* name;
  };
  // The listed codes have gaps at 3 and 13, so a range check alone cannot pick the name. Codes
  // without a name, negative ones included, print their number after "Type:".
  const Case cases[] = {
      {0, "Quad/MagEnc(rel)"},
      {1, "Integrated Sensor"},
      {2, "Analog Pot/Enc"},
      {3, "Type:3"},
      {4, "Tach"},
      {8, "PulseWidthPos/MagEnc(abs)"},
      {9, "SensorSum"},
      {10, "SensorDiff"},
      {11, "RemoteSensor0"},
      {12, "RemoteSensor1"},
      {13, "Type:13"},
      {14, "No Sensor Selected"},
      {15, "Virtual"},
      {16, "Type:16"},
      {-2, "Type:-2"},
      {INT_MIN, "Type:-2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(diagnostics::LegacyFeedbackDeviceName(c.code), c.name) << c.code;
}

// Each flag multiplies only its own value by 8; the unit text stays the same either way.
TEST(LegacyTextFormat, PositionAndVelocityWithTheirTimes8Flags) {
  struct Case {
    int position;
    int velocity;
    bool positionTimes8;
    bool velocityTimes8;
    const char* text;
  };
  // 0x10000000 * 8 is 0x80000000, which reads as -2147483648 when signed. The velocity in that row
  // is INT_MIN already and passes through unscaled.
  const Case cases[] = {
      {100, -5, true, false, "Pos: 800u   |   Vel: -5u/100ms"},
      {-3, 7, false, true, "Pos: -3u   |   Vel: 56u/100ms"},
      {0, 0, false, false, "Pos: 0u   |   Vel: 0u/100ms"},
      // Times 8 wraps in 32 bits instead of overflowing.
      {0x10000000, INT_MIN, true, false, "Pos: -2147483648u   |   Vel: -2147483648u/100ms"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(diagnostics::FormatPositionVelocity(c.position, c.velocity, c.positionTimes8, c.velocityTimes8),
              c.text);
  }
}

// One period count is 0.256 us, so 15625 counts make 4000.0 us. The velocity is 400000000 / period
// with the fraction dropped: 25600 for 15625, and 66666666 for 6.
TEST(LegacyTextFormat, PulsePeriodLinesPrintTheRealDigitsOfEveryPeriod) {
  struct Case {
    uint32_t period;
    const char* text;
  };
  // Period 0 must report zero speed rather than divide by zero. At UINT32_MAX the velocity
  // quotient is below one, so it prints as 0, and the RPM as 0.00.
  const Case cases[] = {
      {0, "  Period: 0.0 us\n  Velocity(if Tachometer): 0 u/100ms | 0.00 RPM\n"},
      {15625, "  Period: 4000.0 us\n  Velocity(if Tachometer): 25600 u/100ms | 15000.00 RPM\n"},
      {1, "  Period: 0.3 us\n  Velocity(if Tachometer): 400000000 u/100ms | 234375000.00 RPM\n"},
      {5, "  Period: 1.3 us\n  Velocity(if Tachometer): 80000000 u/100ms | 46875000.00 RPM\n"},
      {6, "  Period: 1.5 us\n  Velocity(if Tachometer): 66666666 u/100ms | 39062500.00 RPM\n"},
      {UINT32_MAX, "  Period: 1099511627.5 us\n  Velocity(if Tachometer): 0 u/100ms | 0.00 RPM\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream report;
    diagnostics::WritePulsePeriod(report, c.period);
    EXPECT_EQ(report.str(), c.text) << c.period;
  }
}

TEST(LegacyTextFormat, SensorPositionBlockByPowerUpModeAndMagnetHealth) {
  // The value texts are passed in with their own leading space, so the labels end right after the
  // colon.
  const std::string values =
      "  Position: 12\n"
      "  Velocity: -3\n";
  const std::string unsignedLine = "  Absolute Position (unsigned): 0.25\n";
  const std::string signedLine = "  Absolute Position (signed): 0.25\n";
  // Two spaces follow "currently:" because the sentence has one of its own and the passed text "
  // 0.25" brings another.
  const std::string sync = "  On power cycle, sensor position syncs to the \"Absolute Position\", currently:  0.25.\n";
  const std::string reset = "  On power cycle, sensor position resets to zero.\n";
  const std::string unknownMagnet = "\n  Magnet Field strength cannot be determined.\n\n";
  struct Case {
    int powerUpMode;
    bool absoluteSigned;
    int magnetHealth;
    bool showMagnet;
    std::string text;
  };
  // Mode 0 adds the reset sentence and mode 1 the sync sentence; the other modes here, -1
  // included, add neither. Health 1, 2 and 3 select the red, orange and green texts, and values
  // outside that range fall back to the undetermined text. With showMagnet false the magnet part
  // is left out even for a valid health such as 3.
  const Case cases[] = {
      {2, false, 3, false, values + unsignedLine},
      {3, true, 1, false, values + signedLine},
      {0, false, 0, false, values + unsignedLine + reset},
      {1, false, 0, false, values + unsignedLine + sync},
      {-1, false, 0, false, values + unsignedLine},
      {2, false, 1, true, values + unsignedLine + "\n  Magnet Field Strength: Too far/ too close\n  Magnet LED is red.\n"},
      {2, false, 2, true,
       values + unsignedLine +
           "\n  Magnet Field Strength: Adequate (slightly reduced accuracy)\n  Magnet LED is orange.\n"},
      {1, true, 3, true,
       values + signedLine + sync + "\n  Magnet Field Strength: Ideal\n  Magnet LED is green.\n"},
      {2, false, 0, true, values + unsignedLine + unknownMagnet},
      {2, false, 4, true, values + unsignedLine + unknownMagnet},
      {2, false, -7, true, values + unsignedLine + unknownMagnet},
  };
  for (const Case& c : cases) {
    std::ostringstream report;
    // The absolute position arrives already formatted, so absoluteSigned changes only the label
    // and not the number.
    diagnostics::WriteSensorPositionBlock(report, " 12", " -3", " 0.25", c.powerUpMode, c.absoluteSigned,
                                          c.magnetHealth, c.showMagnet);
    EXPECT_EQ(report.str(), c.text) << "mode " << c.powerUpMode << ", health " << c.magnetHealth;
  }
}

}  // namespace
