// The fixed-point words of the previous-format motor-controller config image:
// gains with 22 fraction bits, output fractions of 1023 and ramp words. Every
// conversion into an integer saturates at the word's range; NaN gives 0.
#pragma once

#include <cstdint>

namespace qorv::tarvane::diagnostics::config2 {

// The value rounded to the nearest 2^-22, halves away from zero, in a signed
// word with 22 fraction bits.
int32_t ToFixedQ22(double value);
// As ToFixedQ22 in an unsigned word; a negative value counts as 0.
uint32_t ToUnsignedFixedQ22(double value);
// The value clamped to [-1, 1] in 1023ths, halves away from zero.
int32_t ToSigned1023(double value);
// The value clamped to [0, 1] in 1023ths, halves up.
uint32_t ToUnsigned1023(double value);
// A word of 1023ths, clamped to [-1023, 1023], as a fraction.
double FromSigned1023(int32_t word);
// A word of 1023ths, at most 1023, as a fraction.
double FromUnsigned1023(uint32_t word);
// A ramp time in seconds as the ramp word: 1023 / (seconds x 100), at least 1,
// truncated; 0 for a time of 0 or less.
uint32_t RampSecondsToRaw(double seconds);
// A ramp word as seconds, cut to whole milliseconds the way the device does.
double RampRawToSeconds(double word);

}  // namespace qorv::tarvane::diagnostics::config2
