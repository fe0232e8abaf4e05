// The diagnostic services' per-device state: the pending reset and blink, the
// time since the last service request, and a delayed reply.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct DiagnosticServiceBlock {
  uint16_t resetCountdownMs;
  int32_t resetMode;
  uint16_t blinkCountdownMs;
  uint16_t msSinceServiceRequest;  // saturating
  uint8_t delayedReplyCountdownMs;
  uint8_t delayedReplyChannel;
  uint32_t delayedReplyArgument;
};

}  // namespace qorv::tarvane::simulators
