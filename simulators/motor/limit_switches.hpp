// The limit switches of a device: the forward and reverse limit states (from
// the local inputs, the remote limit frames of other devices, or forced by the
// live control request), the position autoset, and the countdowns that keep
// the hard-limit faults set for 5 ms after the last block.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

struct LimitSwitchState {
  // Bit 0 the state is valid, bit 1 the limit is asserted, bit 2 the raw input.
  uint32_t forwardState;
  uint32_t reverseState;
  // Milliseconds each limit fault stays set.
  uint8_t forwardCountdown;
  uint8_t reverseCountdown;
  uint8_t missingRemoteCountdown;
};

inline constexpr uint32_t kLimitValid = 0x01;
inline constexpr uint32_t kLimitAsserted = 0x02;
inline constexpr uint32_t kLimitRaw = 0x04;

// Once per main pass with elapsed time: the limit states (a forced direction
// counts as valid, asserted and closed), the position autoset, then n
// milliseconds of the hard-limit faults.
void Firmware_LimitSwitchStep(uint16_t n, bool forcedForward, bool forcedReverse);

// Whether output of this sign must be blocked (0 never is): the direction's
// limit is enabled and asserted, or its state is not valid (a remote source
// that stopped reporting). A block holds the direction's hard-limit fault, and
// an invalid state the missing-remote fault, for 5 ms.
bool Firmware_LimitBlocks(int32_t outputSign);

}  // namespace qorv::tarvane::simulators
