// The device's part in the enumeration exchange: its state, timers and random
// bytes, and the handle a tool gives it. In state 6 the device also answers under
// the handle's number, and channel A of its ISO 15765 channels takes requests
// addressed to that number.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// The enumerated state: the handle is in force.
inline constexpr int32_t kEnumerated = 6;
// Flag word bit: the main pass sets ISO 15765 channel A up again.
inline constexpr uint32_t kEnumSetupChannelA = 0x01;

struct EnumerationBlock {
  int32_t state;  // 0 to 6
  uint16_t msCounter;
  uint16_t timeoutMs;
  uint16_t msSinceInit;  // saturating; kept across an enumeration reset
  uint8_t randomBytes[8];  // the first 6 identify the device in the exchange
  uint16_t handle;
  uint8_t replyCountdownMs;
  uint32_t flags;
};

}  // namespace qorv::tarvane::simulators
