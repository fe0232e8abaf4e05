// The Encorix's own status frames: their keys and the position frame.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// Frame keys.
inline constexpr uint32_t kEncorixPositionFrame = 71;  // 32 bytes, on the device clock
inline constexpr uint32_t kEncorixAlignedFrame = 75;   // classic only, never sent
inline constexpr uint32_t kEncorixVersionIdFrame = 283;
inline constexpr uint32_t kEncorixZeroFrames[2] = {196, 197};
inline constexpr uint16_t kEncorixPositionBytes = 32;

// The position frame's fields, limited to their widths (the position's
// limiting is reported through `positionLimited`).
int32_t Encorix_LimitedVelocity();
int32_t Encorix_LimitedPosition(bool* positionLimited = nullptr);
// The 32-byte position frame at a time of the device clock (µs).
void Encorix_PositionFrame(uint8_t* data, uint64_t nowUs);

}  // namespace qorv::tarvane::simulators
