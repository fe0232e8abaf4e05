// The diagnostic services the motor controller serves on its ISO 15765
// channels, over the shared reply pieces and user blocks
// (simulators/firmware/diagnostic_services.hpp): the dispatcher, the identity,
// reset, blink and tester present; the config services are in
// config_services.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simulators/firmware/diagnostic_services.hpp"
#include "simulators/motor/iso_channels.hpp"

namespace qorv::tarvane::simulators {

// The per-device state: the pending reset and blink, the time since the last
// tester present, and the delayed tester-present reply.
struct DiagnosticServiceBlock {
  uint16_t resetCountdownMs;
  int32_t resetMode;  // 1 reset, 3 reset into the boot loader
  uint16_t blinkCountdownMs;
  uint16_t msSinceServiceRequest;  // since the last tester present, saturating
  uint8_t delayedReplyCountdownMs;  // non-zero: a tester-present reply is pending
  uint8_t delayedReplyChannel;      // 0 channel A, 1 channel B
  uint32_t delayedReplyId;          // the reply id of the request's entry
};

// The firmware version the identity reports.
inline constexpr uint8_t kVersionMajor = 25;
inline constexpr uint8_t kVersionMinor = 1;
inline constexpr uint8_t kVersionBugfix = 0;
inline constexpr uint8_t kVersionBuild = 0;

// Runs the complete request in the channel's receive buffer and starts its
// reply to the reply id of the address entry that matched it.
void Firmware_ServiceDispatch(IsoTpChannel& channel);
// Sends the pending tester-present reply (the main pass calls it when its
// countdown ends); dropped when its channel is busy.
void Firmware_SendDelayedReply();
// Starts the tester-present reply.
void Firmware_TesterPresentReply(IsoTpChannel& channel);

}  // namespace qorv::tarvane::simulators
