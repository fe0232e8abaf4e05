/*
 * Converts gains, output fractions and ramp times between doubles and raw config words. The two
 * Q22 conversions share one rounding helper, while the 1023 and ramp conversions have their
 * inverses here as well.
 */
#include "diagnostics/config2/fixed_point.hpp"

#include <algorithm>
#include <cmath>

#include "core/convert.h"

namespace qorv::tarvane::diagnostics::config2 {
namespace {

// The magnitude in 2^-22 units rounded half up, as a 64-bit count. Magnitudes
// far beyond any 32-bit word are cut to one that still saturates every word.
int64_t RoundedQ22Magnitude(double magnitude) {
  magnitude = std::min(magnitude, 0x1p40);
  const int64_t q = SaturateTrunc<int64_t>(magnitude * 0x1p22);
  const int64_t r = SaturateTrunc<int64_t>(magnitude * 0x1p23);
  // r holds one more bit than q, and its lowest bit is the half: 1.5 units give q = 1 and r = 3,
  // so the result is 2.
  return q + (r & 1);
}

}  // namespace

int32_t ToFixedQ22(double value) {
  if (std::isnan(value)) return 0;
  const int64_t magnitude = RoundedQ22Magnitude(std::fabs(value));
  return SaturateInt<int32_t>(value < 0 ? -magnitude : magnitude);
}

uint32_t ToUnsignedFixedQ22(double value) {
  // With the test negated, NaN takes this branch too.
  if (!(value > 0)) return 0;
  return SaturateInt<uint32_t>(RoundedQ22Magnitude(value));
}

int32_t ToSigned1023(double value) {
  const double product = std::clamp(value, -1.0, 1.0) * 1023.0;
  return product < 0 ? SaturateTrunc<int32_t>(product - 0.5) : SaturateTrunc<int32_t>(product + 0.5);
}

uint32_t ToUnsigned1023(double value) {
  return SaturateTrunc<uint32_t>(std::clamp(value, 0.0, 1.0) * 1023.0 + 0.5);
}

double FromSigned1023(int32_t word) { return std::clamp(word, -1023, 1023) / 1023.0; }

double FromUnsigned1023(uint32_t word) { return std::min(word, 1023u) / 1023.0; }

uint32_t RampSecondsToRaw(double seconds) {
  if (!(seconds > 0)) return 0;
  // 0.5 s gives 1023 / 50 = 20.46, stored as 20, which reads back as 0.511 s. Times above 10.23 s
  // fall below 1 and are raised to it.
  return SaturateTrunc<uint32_t>(std::max(1023.0 / (seconds * 100.0), 1.0));
}

double RampRawToSeconds(double word) {
  if (word == 0 || std::isnan(word)) return 0.0;
  return std::trunc(1023.0 / (word * 100.0) * 1000.0) * 0.001;
}

}  // namespace qorv::tarvane::diagnostics::config2
