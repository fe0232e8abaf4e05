// The firmware's side of the bus: the frame pump between the device's two
// rings and the plug-in (the host's SendFrame, the device's receive queue),
// the transmit queue every producer uses, and the receive dispatch that hands
// each received frame to the control frames, the diagnostic transport and the
// id management. All of it works on CurrentDevice.
//
// Arbitration ids: device type << 24 | 4 << 16 | api << 6 | number; number 63
// addresses every device.
#pragma once

#include <cstdint>

#include "simulators/legacy/legacy_variant.hpp"

namespace qorv::tarvane::simulators::legacy {

// The device type of this controller's ids (2 the Brisant, 1 the Ombrel).
inline constexpr uint32_t kDeviceType = kLegacyVariant.deviceType;
inline constexpr uint32_t kManufacturer = 4;
inline constexpr uint32_t kBroadcastNumber = 63;
// The robot-enable frames every device takes.
inline constexpr uint32_t kRobotEnableId = 0x401BF;
inline constexpr uint32_t kRobotEnableAltId = 0x4007F;
// enableAge of a device that is not enabled.
inline constexpr uint8_t kDisabledAge = 255;
// How many bytes of a pulled frame the receive ring keeps.
inline constexpr int kRxPullCapacity = 8;

// Frame fields are big-endian: the low 24 or 16 bits of a value into p[0..].
inline void Put24(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u >> 16);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u);
}
inline void Put16(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u >> 8);
  p[1] = static_cast<uint8_t>(u);
}

// Drains the transmit ring into the host's SendFrame (format 0), stopping at
// the first frame it refuses, then fills the receive ring from the device's
// queue while it has room.
void FramePump();

// Appends a frame of up to 8 bytes to the transmit ring: 1, or 0 with nothing
// queued when the ring is full.
int QueueFrame(uint32_t arbId, const uint8_t* data, int length);
// The enumeration frames' form: the six random bytes of the enumeration
// block, then `value` big-endian; 8 bytes.
int QueueEnumerationFrame(uint32_t arbId, uint16_t value);

// Takes every record of the receive ring, oldest first, through the
// classification and hand-offs, serving a complete diagnostic request after each.
void ReceiveDispatch();

}  // namespace qorv::tarvane::simulators::legacy
