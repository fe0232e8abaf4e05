// The saturating conversion of outside values into the firmware's integers:
// NaN, infinities and values beyond the target type never reach a plain cast.
#include <cmath>
#include <cstdint>
#include <limits>

#include "firmware_harness.hpp"
#include "core/convert.h"

namespace qorv::tarvane::simulators::testing {
namespace {

using Convert = FirmwareTest;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each row goes through all four conversions, so one input shows truncation against rounding and a
// narrow target against a wide one.
TEST_F(Convert, DoublesTruncateOrRoundIntoTheTargetTypeAndSaturate) {
  struct Case {
    double x;
    int32_t trunc32;
    int32_t round32;
    uint16_t truncU16;
    // Wide enough to show rounding past the 32-bit limits: 2147483647.5 becomes 2147483648 here
    // but saturates in round32.
    int64_t round64;
  };
  constexpr int32_t kMax32 = INT32_MAX;
  constexpr int32_t kMin32 = INT32_MIN;
  // NaN of either sign gives 0, and halves round away from zero (2.5 to 3, -2.5 to -3).
  // 0.49999999999999994 is the largest double below 0.5; adding 0.5 to it gives 1.0, so rounding
  // by add-and-floor would return 1 instead of 0.
  const Case cases[] = {
      {0.0, 0, 0, 0, 0},
      {-0.0, 0, 0, 0, 0},
      {kNaN, 0, 0, 0, 0},
      {-kNaN, 0, 0, 0, 0},
      {2.5, 2, 3, 2, 3},
      {-2.5, -2, -3, 0, -3},
      {0.49999999999999994, 0, 0, 0, 0},
      {-0.5, 0, -1, 0, -1},
      {65535.9, 65535, 65536, 65535, 65536},
      {65536.0, 65536, 65536, 65535, 65536},
      {2147483646.6, 2147483646, kMax32, 65535, 2147483647},
      {2147483647.0, kMax32, kMax32, 65535, 2147483647},
      {2147483647.5, kMax32, kMax32, 65535, 2147483648},
      {-2147483648.4, kMin32, kMin32, 0, -2147483648},
      {-2147483648.5, kMin32, kMin32, 0, -2147483649},
      {-2147483649.0, kMin32, kMin32, 0, -2147483649},
      {1e12, kMax32, kMax32, 65535, 1'000'000'000'000},
      {9.3e18, kMax32, kMax32, 65535, INT64_MAX},
      {-9.3e18, kMin32, kMin32, 0, INT64_MIN},
      {kInf, kMax32, kMax32, 65535, INT64_MAX},
      {-kInf, kMin32, kMin32, 0, INT64_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(SaturateTrunc<int32_t>(c.x), c.trunc32);
    EXPECT_EQ(SaturateRound<int32_t>(c.x), c.round32);
    EXPECT_EQ(SaturateTrunc<uint16_t>(c.x), c.truncU16);
    EXPECT_EQ(SaturateRound<int64_t>(c.x), c.round64);
  }
  // The largest doubles below each limit convert exactly.
  EXPECT_EQ(SaturateTrunc<int64_t>(std::nextafter(9223372036854775808.0, 0.0)), 9223372036854774784);
  // Doubles just below 2^64 are 2048 apart, so the neighbour is 2^64 - 2048.
  EXPECT_EQ(SaturateTrunc<uint64_t>(std::nextafter(18446744073709551616.0, 0.0)), 18446744073709549568u);
  // UINT64_MAX has no exact double and rounds up to 2^64, so a check for "greater than the
  // maximum" made in double would let this value through to the cast.
  EXPECT_EQ(SaturateTrunc<uint64_t>(18446744073709551616.0), UINT64_MAX);
  EXPECT_EQ(SaturateTrunc<uint8_t>(-1.0), 0);
  // Truncation comes before the range matters: -128.9 becomes -128, which still fits.
  EXPECT_EQ(SaturateTrunc<int8_t>(-128.9), -128);
}

TEST_F(Convert, IntegersSaturateIntoNarrowerTypes) {
  // The sum is formed in 64 bits, as adding two INT32_MAX in 32 bits would overflow.
  EXPECT_EQ(SaturateInt<int32_t>(int64_t{INT32_MAX} + INT32_MAX), INT32_MAX);
  EXPECT_EQ(SaturateInt<int32_t>(int64_t{INT32_MIN} - 1), INT32_MIN);
  EXPECT_EQ(SaturateInt<int32_t>(int64_t{-5}), -5);
  EXPECT_EQ(SaturateInt<uint16_t>(-1), 0);
  EXPECT_EQ(SaturateInt<uint16_t>(70000u), 65535);
  // Converted to a signed 64-bit value first, this would become -1 and miss the upper limit.
  EXPECT_EQ(SaturateInt<int16_t>(UINT64_MAX), INT16_MAX);
  // A mixed comparison would turn INT64_MIN into 2^63, so the sign has to be tested before any
  // conversion to unsigned.
  EXPECT_EQ(SaturateInt<uint64_t>(INT64_MIN), 0u);
}

}  // namespace
}  // namespace qorv::tarvane::simulators::testing
