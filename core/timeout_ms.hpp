// The time-out of a blocking call, given in seconds, as the 16-bit count of
// milliseconds that the bus waits take.
#pragma once

#include <cmath>
#include <cstdint>

namespace qorv::tarvane6::utils {

// Whole milliseconds, truncated towards zero and held to 0..65535: NaN and
// everything up to 0 give 0, 65.535 s and more give 65535.
inline uint16_t TimeoutMs(double seconds) {
  const double ms = std::trunc(seconds * 1000.0);
  if (!(ms > 0.0)) return 0;
  if (ms >= 65535.0) return 65535;
  return static_cast<uint16_t>(ms);
}

}  // namespace qorv::tarvane6::utils
