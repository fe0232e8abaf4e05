// The fixed-point words of the motor-controller config image, in and out of range.
#include "diagnostics/config2/fixed_point.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using namespace qorv::tarvane::diagnostics::config2;

// NaN compares false with every bound, so a plain range check lets it through; the table expects 0
// for it from the conversions that make words.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ConfigFixedPoint, ConversionsGiveTheDeviceWords) {
  // Results are held as double, which represents each 32-bit integer exactly, so one table can
  // serve signed words, unsigned words and fractions.
  struct Case {
    const char* what;
    double got;
    double want;
  };
  // Q22 scales by 2^22 and rounds: -0.1 gives -419430.4, stored as -419430. The signed word
  // therefore ends near 512 and the unsigned one near 1024, so 600 and 2000 saturate. The 1023
  // scale rounds too: 0.04 * 1023 = 40.92 gives 41. Ramps are reciprocal, seconds = 10.23 / raw:
  // 0.5 s gives 20.46, cut to 20, and 20 s would give 0, which is raised to 1. Zero stands for
  // zero both ways and is never divided by.
  const Case cases[] = {
      {"ToFixedQ22(1.0)", double(ToFixedQ22(1.0)), 4194304},
      {"ToFixedQ22(-0.1)", double(ToFixedQ22(-0.1)), -419430},
      {"ToFixedQ22(3 x 2^-23), the half rounds up in magnitude", double(ToFixedQ22(3 * 0x1p-23)), 2},
      {"ToFixedQ22(-3 x 2^-23)", double(ToFixedQ22(-3 * 0x1p-23)), -2},
      {"ToFixedQ22(-600) saturates", double(ToFixedQ22(-600)), double(std::numeric_limits<int32_t>::min())},
      {"ToFixedQ22(600) saturates", double(ToFixedQ22(600)), double(std::numeric_limits<int32_t>::max())},
      {"ToFixedQ22(NaN)", double(ToFixedQ22(kNaN)), 0},
      {"ToUnsignedFixedQ22(1.0)", double(ToUnsignedFixedQ22(1.0)), 4194304},
      {"ToUnsignedFixedQ22(3 x 2^-23)", double(ToUnsignedFixedQ22(3 * 0x1p-23)), 2},
      {"ToUnsignedFixedQ22(-1) counts as 0", double(ToUnsignedFixedQ22(-1)), 0},
      {"ToUnsignedFixedQ22(2000) saturates", double(ToUnsignedFixedQ22(2000)), 4294967295.0},
      {"ToUnsignedFixedQ22(1e300) saturates", double(ToUnsignedFixedQ22(1e300)), 4294967295.0},
      {"ToUnsignedFixedQ22(NaN)", double(ToUnsignedFixedQ22(kNaN)), 0},
      {"ToSigned1023(0.04)", double(ToSigned1023(0.04)), 41},
      {"ToSigned1023(-0.04)", double(ToSigned1023(-0.04)), -41},
      {"ToSigned1023(1.5) clamps", double(ToSigned1023(1.5)), 1023},
      {"ToSigned1023(-7) clamps", double(ToSigned1023(-7)), -1023},
      {"ToSigned1023(NaN)", double(ToSigned1023(kNaN)), 0},
      {"ToUnsigned1023(-0.04) clamps", double(ToUnsigned1023(-0.04)), 0},
      {"ToUnsigned1023(0.5)", double(ToUnsigned1023(0.5)), 512},
      {"ToUnsigned1023(2) clamps", double(ToUnsigned1023(2)), 1023},
      {"ToUnsigned1023(NaN)", double(ToUnsigned1023(kNaN)), 0},
      {"FromSigned1023(2000) clamps", double(FromSigned1023(2000)), 1.0},
      {"FromSigned1023(-5000) clamps", double(FromSigned1023(-5000)), -1.0},
      {"FromSigned1023(512)", double(FromSigned1023(512)), 512 / 1023.0},
      {"FromUnsigned1023(4000000000) clamps", double(FromUnsigned1023(4000000000u)), 1.0},
      {"FromUnsigned1023(41)", double(FromUnsigned1023(41)), 41 / 1023.0},
      {"RampRawToSeconds(1)", double(RampRawToSeconds(1)), 10.23},
      {"RampRawToSeconds(3)", double(RampRawToSeconds(3)), 3.41},
      {"RampRawToSeconds(10), cut to whole milliseconds", double(RampRawToSeconds(10)), 1.022},
      {"RampRawToSeconds(1023)", double(RampRawToSeconds(1023)), 0.01},
      {"RampRawToSeconds(0)", double(RampRawToSeconds(0)), 0},
      {"RampSecondsToRaw(0.01)", double(RampSecondsToRaw(0.01)), 1023},
      {"RampSecondsToRaw(0.5)", double(RampSecondsToRaw(0.5)), 20},
      {"RampSecondsToRaw(10.23)", double(RampSecondsToRaw(10.23)), 1},
      {"RampSecondsToRaw(20), at least 1", double(RampSecondsToRaw(20)), 1},
      {"RampSecondsToRaw(0)", double(RampSecondsToRaw(0)), 0},
      {"RampSecondsToRaw(-1)", double(RampSecondsToRaw(-1)), 0},
      {"RampSecondsToRaw(NaN)", double(RampSecondsToRaw(kNaN)), 0},
      {"RampSecondsToRaw(1e-12) saturates", double(RampSecondsToRaw(1e-12)), 4294967295.0},
  };
  // EXPECT_DOUBLE_EQ allows a few units in the last place, which the divided values need; whole
  // numbers must in effect match. The label is printed because the failing line is the same for
  // all rows.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.got, c.want) << c.what;
}

}  // namespace
