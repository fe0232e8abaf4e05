// The one conversion of outside values into integers, shared by the libraries
// and the simulator plug-ins (header-only). A value from outside (a physics
// input, a configuration value, a frame word, a scaled device field) may be
// NaN, infinite or far beyond the field it goes into; converting such a double
// with a plain cast is undefined. Here NaN becomes 0 and every value beyond the
// target type becomes the type's nearest limit.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>
#include <utility>

namespace qorv::tarvane {

// x truncated toward zero; NaN gives 0, values beyond Int its nearest limit.
template <std::integral Int>
constexpr Int SaturateTrunc(double x) noexcept {
  using Limits = std::numeric_limits<Int>;
  if (x != x) return 0;  // NaN
  // As doubles the minimum is exact (0 or a power of two) and the maximum is
  // exact or rounds up to the next power of two, so every x strictly between
  // them truncates to a value of Int.
  if (x <= static_cast<double>(Limits::min())) return Limits::min();
  if (x >= static_cast<double>(Limits::max())) return Limits::max();
  return static_cast<Int>(x);
}

// x rounded to the nearest integer, halves away from zero, then as SaturateTrunc.
template <std::integral Int>
Int SaturateRound(double x) noexcept {
  return SaturateTrunc<Int>(std::round(x));
}

// An integer of any width into Int, saturating at Int's limits.
template <std::integral Int, std::integral From>
constexpr Int SaturateInt(From x) noexcept {
  if (std::cmp_less(x, std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (std::cmp_greater(x, std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(x);
}

// Advances a counter by one, staying at its type's maximum.
template <std::integral Int>
constexpr void SaturatingIncrement(Int& counter) noexcept {
  if (counter != std::numeric_limits<Int>::max()) ++counter;
}

}  // namespace qorv::tarvane
