// The id management of the emulated previous-generation controller: the
// bus-wide enumeration in which the device announces itself with random
// bytes, takes a new number offered for them, confirms it and answers on both
// numbers until the special-mode request commits the change. All of it works
// on CurrentDevice.
#pragma once

#include <cstdint>

#include "simulators/host/sim_device.hpp"
#include "simulators/legacy/legacy_variant.hpp"

namespace qorv::tarvane::simulators::legacy {

// Enumeration states.
inline constexpr uint8_t kEnumIdle = 0;
inline constexpr uint8_t kEnumAnnounce = 1;
inline constexpr uint8_t kEnumAnnounced = 2;
inline constexpr uint8_t kEnumOffered = 4;
inline constexpr uint8_t kEnumRequested = 5;

// Ids of the frames the device sends (with its number, or the pending one).
inline constexpr uint32_t kEnumAnnounceId = kOwnIdBase | 0xF800;
inline constexpr uint32_t kEnumRequestId = kOwnIdBase | 0xF880;
inline constexpr uint32_t kEnumQueryAnswerId = kOwnIdBase | 0xF9C0;

// The special mode's word while it is on.
inline constexpr uint16_t kSpecialModeOn = 0xEF01;
// A query answered before this many ms since boot waits kEnumReplyDelayMs.
inline constexpr uint16_t kEnumPromptAnswerAfterMs = 4000;
inline constexpr uint8_t kEnumReplyDelayMs = 100;

// The three payloads of the special-mode request the firmware knows: patterns
// 1 and 3 commit a pending number and switch the special mode on, pattern 2
// only switches the special mode on.
inline constexpr int kSpecialModePatterns = 3;
inline constexpr uint8_t kSpecialModePattern[kSpecialModePatterns][8] = {
    {0x51, 0x56, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01},
    {0x51, 0x56, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02},
    {0x51, 0x56, 0x03, 0x00, 0x00, 0x00, 0x00, 0x03},
};

// The enumeration block as the boot leaves it (the clock too) or as a
// restart leaves it (the clock kept).
void ResetEnumeration(bool keepClock);
// A broadcast frame of the device family.
void IdManagementFrame(const FirmwareRxFrame& frame);
// The state step, once per tick.
void EnumerationStep();
// One millisecond of the back-off, the clock and the reply countdown.
void EnumerationTimerMs();
bool SpecialModeActive();

}  // namespace qorv::tarvane::simulators::legacy
