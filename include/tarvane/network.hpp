// Frame operations of the network state manager, for the features that send
// and read frames (control requests, orchestra, status signals).
//
// Periodic frames are recorded per bus name with their periods, so that a bus
// whose transmit scheduler lost its periodic table (a new or emptied per-bus
// manager) gets them registered again, one frame per bus every 10 ms. A frame
// the caller stopped, or sent once in place of its periodic transmission, is
// not registered again. Every operation reaches the bus through the platform
// bus API ("" is the default bus) and marks the bus as the robot program's.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "tarvane/can.hpp"
#include "tarvane/export.h"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::platform::can {

// Records the frame (the whole record) with its period and sends it every
// periodMs; a period of 0 or less is Network_SendTxFrame. TxFailed when the bus
// refuses it; the record keeps the new contents either way.
TARVANE_API StatusCode Network_SendPeriodicTxFrame(const std::string& bus, const canframe_t& frame, int periodMs);
// Sends the frame once, ending its periodic transmission and its record.
TARVANE_API StatusCode Network_SendTxFrame(const std::string& bus, const canframe_t& frame);
// New contents for a recorded periodic frame, at its recorded period; an id
// that is not recorded is sent once and not recorded.
TARVANE_API StatusCode Network_UpdatePeriodicTxFrame(const std::string& bus, const canframe_t& frame);
// A new period for a recorded frame (0 or less sends it once and ends the
// transmission, the record stays). False for an id that is not recorded
// (nothing sent) and when the bus refuses the frame.
TARVANE_API bool Network_ChangeTxPeriod(const std::string& bus, uint32_t arbId, int periodMs);
// Ends the periodic transmission and drops the record; 0 for an id that is
// not recorded.
TARVANE_API StatusCode Network_StopPeriodicTxFrame(const std::string& bus, uint32_t arbId);
// The recorded frame of the id; TxFailed with `frame` untouched when none.
TARVANE_API StatusCode Network_GetLastTx(const std::string& bus, uint32_t arbId, canframe_t& frame);
// The latest received frame of the id. 0; CanMessageStale (1000) when its
// system time stamp is more than maxAgeMs old; HwTimestampOutOfSync (10001)
// when its two time stamps are more than 10 whole ms apart. The frame is
// returned in all three cases. RxTimeout (-1003) with a zeroed frame when none
// was received; InvalidParamValue with `frame` untouched for a null bus.
TARVANE_API StatusCode Network_GetRxFrame(const char* bus, uint32_t arbId, canframe_t& frame, uint32_t maxAgeMs);
// Waits until a frame of every id arrives: 0, RxTimeout, or InvalidParamValue
// for an empty set.
TARVANE_API StatusCode Network_WaitForRxFrames(const char* bus, const std::set<uint32_t>& arbIds,
                                               uint16_t timeoutMs);
// Not supported on this platform: NotSupported (-10005).
TARVANE_API StatusCode Network_SetEnableSignalSchedPriority(int priority, bool realtime);

}  // namespace qorv::tarvane::platform::can
