// The sensor's service channels: two ISO 15765-2 channels (the shared
// IsoTpChannel) over which it serves identity, reset, blink and ping, the
// config readout and apply, its commands and two text buffers of the settings
// record, and its part in the device-number claim (the shared enumeration
// exchange, under the sensor's device type).
//
// Channel 0 compares the low 16 bits of a request id: 0xFC00 + n and 0xFC3F,
// replying on T 04 FC40 + n (T the device type in bits 24-28); once claimed
// with claim number c also 0xF900 + c and 0xF93F, replying on T 04 F940 + c.
// Channel 1 compares all 29 bits: T 04 7C00 + n and T 04 7C3F, replying on
// T 04 7C40 + n.
#pragma once

#include <cstdint>

#include "simulators/firmware/enumeration.hpp"
#include "simulators/firmware/iso_tp.hpp"

namespace qorv::tarvane::simulators {

inline constexpr uint16_t kSensorServiceRxBytes = 570;
inline constexpr uint16_t kSensorServiceTxBytes0 = 1040;
inline constexpr uint16_t kSensorServiceTxBytes1 = 570;
inline constexpr int kSensorServicePairs = 4;

struct SensorServiceState {
  IsoTpChannel channels[2];
  IsoAddressEntry pairs[2][kSensorServicePairs];
  uint8_t rx0[kSensorServiceRxBytes];
  uint8_t tx0[kSensorServiceTxBytes0];
  uint8_t rx1[kSensorServiceRxBytes];
  uint8_t tx1[kSensorServiceTxBytes1];
  // The device-number claim: state 6 is claimed, its handle the claim number.
  EnumerationBlock claim;
  // A ping on a broadcast pair is answered after a short random delay: the
  // countdown (0: none pending) and the channel-0 reply id it answers on.
  uint8_t pingCountdownMs;
  uint32_t pingReplyId;
};

// The claim state and delay of firmware init: state 0, announcing after
// 300 ms whatever the device's number.
void Firmware_ResetClaim();
// Rebuilds channel 0 for the own number and claim state; channel 1 and then
// channel 0. Their transfers start afresh.
void Firmware_SetupServiceChannel0();
void Firmware_SetupServiceChannels();
// Whether the current instance is claimed under `number`.
bool Firmware_ClaimedAs(uint32_t number);
// A received record of a non-zero class: both channels take it; a broadcast
// one is also a claim command. A request a channel completed is served.
void Firmware_ServiceRxFrame(const FirmwareRxFrame& record, bool broadcast);
// The channels' transmit step of a pass, and the claim's pass step.
void Firmware_ServiceTransmitStep();
void Firmware_ClaimPassStep();
// The channels' timers and the ping delay of `n` elapsed ms.
void Firmware_ServiceMsTick(uint16_t n);
// The channel rebuild the claim asked for, then the claim's timers, for `n` ms.
void Firmware_ClaimMsTick(uint16_t n);

// The plug-in's random source (claim bytes, claim delays, ping delays): one
// generator seeded from the system's entropy on first use.
void Firmware_ServiceRandom8(uint8_t* destination);

}  // namespace qorv::tarvane::simulators
