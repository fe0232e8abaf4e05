// The motor controller's two ISO 15765-2 channels, A and B, over which its
// diagnostic services take requests and send replies: the channels (the shared
// IsoTpChannel), their buffers and the address entries of the requests they take.
#pragma once

#include <cstdint>

#include "simulators/firmware/iso_tp.hpp"
#include "simulators/motor/motor_variant.hpp"

namespace qorv::tarvane::simulators {

inline constexpr int kIsoAddressEntries = 4;
// Buffer sizes: channel A receives 700 bytes and sends 1040, channel B 700 each
// (570 in the Drakmor for each 700).
inline constexpr uint16_t kIsoSmallBufferBytes = kDrakmor ? 570 : 700;
inline constexpr uint16_t kIsoTxBufferBytesA = 1040;

struct IsoChannels {
  IsoTpChannel a;
  IsoTpChannel b;
  IsoAddressEntry entriesA[kIsoAddressEntries];
  IsoAddressEntry entriesB[kIsoAddressEntries];
  uint8_t rxBufferA[kIsoSmallBufferBytes];
  uint8_t txBufferA[kIsoTxBufferBytesA];
  uint8_t rxBufferB[kIsoSmallBufferBytes];
  uint8_t txBufferB[kIsoSmallBufferBytes];
};

// Sets up channel A of the current instance from its device number and, in
// enumeration state 6, its enumeration handle; its transfer state is cleared.
void Firmware_SetupIsoChannelA();
// Channel B from the device number alone.
void Firmware_SetupIsoChannelB();

}  // namespace qorv::tarvane::simulators
