// The pending control request of a device (its primary and differential
// halves, decoded from control frames) and the ages of its request sources.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct ControlRequests {
  // Milliseconds since the last control frame on the base ids, on the
  // alternate ids, and since the last override frame; saturating, 65535 at boot.
  uint16_t baseRequestAgeMs;
  uint16_t altRequestAgeMs;
  uint16_t overrideAgeMs;
};

}  // namespace qorv::tarvane::simulators
